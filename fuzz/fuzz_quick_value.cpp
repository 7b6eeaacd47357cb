// The quick rules for a field's value against the full converter, bit for
// bit: on the input as a field, and on a decimal that the input spells out.
#include "fieldsum/field_value.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::uint64_t bits_of(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

void check(const std::string& text) {
  // As the pass lays a field out: its comma, then bytes that may be read.
  std::string field = text + ',' + std::string(FIELD_VALUE_READS, '5');
  const char* begin = field.data();
  const char* end = begin + text.size();
  const std::uint64_t converted = bits_of(convert_field_value(begin, end));
  if (bits_of(field_value(begin, end)) != converted) std::abort();
  if (bits_of(parse_field_value(begin, end)) != converted) std::abort();
  std::int64_t whole = 0;
  double value = 0.0;
  const quick_form form = quick_field_value(begin, end, whole, value);
  if (form == WHOLE_FORM && bits_of(static_cast<double>(whole)) != converted)
    std::abort();
  if (form == DECIMAL_FORM && bits_of(value) != converted) std::abort();
  std::int64_t first_whole = 0;
  double first_value = 0.0;
  if (quick_whole_first(begin, end, first_whole, first_value) != form)
    std::abort();
  if (form == WHOLE_FORM && first_whole != whole) std::abort();
  if (form == DECIMAL_FORM && bits_of(first_value) != bits_of(value))
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size > 64) return 0;
  check(std::string(reinterpret_cast<const char*>(data), size));
  // A decimal: the first byte gives the sign and where the point goes, the
  // others one digit each.
  if (size < 2) return 0;
  std::string decimal = data[0] & 1 ? "-" : "";
  for (std::size_t i = 1; i < size; ++i)
    decimal += static_cast<char>('0' + data[i] % 10);
  const std::size_t point = (data[0] >> 1) % (size + 1);
  if (point < size) decimal.insert(decimal.size() - point, 1, '.');
  check(decimal);
  return 0;
}
