// The record reader and the field rule on any bytes of a block, against a
// plain model of the text rules.
#include "format/block_cut.h"
#include "format/fields.h"
#include "format/record.h"
#include "text_model.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using model::fields_of;

// The comma mask of a short record's text: a bit for every comma and one
// for the terminator behind the text.
std::uint64_t commas_of(const std::string& text) {
  std::uint64_t mask = std::uint64_t{1} << text.size();
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == ',') mask |= std::uint64_t{1} << i;
  return mask;
}

constexpr std::size_t MOST = 65536;
alignas(SCAN_CHUNK) char block[MOST + 1 + SCAN_SLACK];
block_marks<MOST> marks;

void check(bool ok) {
  if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1 || size > MOST) return 0;
  // Short records are taken in bulk in runs of up to this many, 0 for none.
  std::size_t run = data[0] % 8;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  model::input expected_input = model::records_of(bytes);
  const std::vector<model::line>& expected = expected_input.lines;
  bool too_large = expected_input.too_large;

  // The whole input as one block, the first, cut by the text rules.
  std::memcpy(block, bytes.data(), bytes.size());
  block_cut cut{behind_byte_order_mark(block, 0, bytes.size()), bytes.size(),
                true, NO_FAULT};
  apply_text_rules(block, cut);
  block_cursor in;
  attach_marks(in, marks);
  attach_block(in, block, cut.from, cut.end);
  record rec;
  std::size_t n = 0;
  record_result got;
  auto take = [&](short_record line) {
    check(n < expected.size());
    const std::string& text = expected[n].text;
    check(text.size() < SHORT_RECORD_LIMIT);
    check(line.commas == commas_of(text));
    check(std::string(line.text, text.size()) == text);
    check(line.text[text.size()] == '\n' || line.text[text.size()] == '\r');
    ++n;
    return n % run != 0;
  };
  for (;;) {
    if (run > 0) take_short_records(in, take);
    got = read_record(in, rec);
    if (got != RECORD_OK) break;
    check(n < expected.size());
    std::string text(rec.text, static_cast<std::size_t>(rec.fields_length));
    check(text == expected[n].text);
    check(rec.length == expected[n].length);
    check(rec.text[rec.fields_length] == ',');
    if (text.size() < SHORT_RECORD_LIMIT)
      check(short_record_of(rec).commas == commas_of(text));
    // Walking field by field and skipping ahead agree with splitting.
    std::vector<std::string> fields = fields_of(text);
    field_cursor field = first_field(rec);
    for (std::size_t k = 0;; ++k) {
      check(std::string(field.begin, field.end) == fields[k]);
      if (!next_field(field)) {
        check(k + 1 == fields.size());
        break;
      }
    }
    int skip = static_cast<int>(n % 40);
    field = first_field(rec);
    bool found = skip_fields(field, skip);
    check(found == (static_cast<std::size_t>(skip) < fields.size()));
    if (found)
      check(std::string(field.begin, field.end) ==
            fields[static_cast<std::size_t>(skip)]);
    ++n;
  }
  check(n == expected.size());
  check(got == (too_large ? RECORD_TOO_LARGE : RECORD_END));
  return 0;
}
