// parse_field_number against the value of the number modulo 2 to the 16th.
#include "console/field_number.h"

#include <cstdint>
#include <cstdlib>
#include <string>

// Works out the expected result in plain arithmetic: blanks, one optional sign, then digits up to
// the first other byte, reduced at each step so that long inputs cannot overflow. Text without
// digits expects 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  std::size_t p = text.find_first_not_of(" \t");
  long long value = 0; // the number modulo 65536
  if (p != std::string::npos) {
    bool negative = text[p] == '-';
    if (text[p] == '+' || text[p] == '-') ++p;
    for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p)
      value = (value * 10 + (text[p] - '0')) % 65536;
    if (negative) value = (65536 - value) % 65536;
  }
  // The upper half wraps to negative: 40000 becomes -25536, and "-1" goes through 65535 back to
  // -1.
  long long expected = value >= 32768 ? value - 65536 : value;
  if (parse_field_number(text.c_str()) != expected) std::abort();
  return 0;
}
