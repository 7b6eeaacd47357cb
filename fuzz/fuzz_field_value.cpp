// parse_field_value against strtod on the number that a pattern finds.
#include "fieldsum/field_value.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

// Expects the value of the longest number at the very start of the text, after optional white
// space, and 0.0 where there is none. The text is passed as a pair of pointers, so it may hold
// zero bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size > 498) return 0; // no field is longer
  std::string text(reinterpret_cast<const char*>(data), size);
  static const std::regex number(
      "[ "
      "\t\n\v\f\r]*([+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eEdD][+-]?[0-9]+)?)");
  std::smatch m;
  double expected = 0.0;
  if (std::regex_search(text, m, number,
                        std::regex_constants::match_continuous)) {
    std::string found = m[1].str();
    // strtod does not read d as an exponent letter: "1d2" would stop at 1.
    for (char& c : found)
      if (c == 'd' || c == 'D') c = 'e';
    expected = std::strtod(found.c_str(), nullptr);
  }
  double got = parse_field_value(text.data(), text.data() + text.size());
  // Comparing bytes tells -0.0 from 0.0, which == would not.
  if (std::memcmp(&got, &expected, sizeof got) != 0) std::abort();
  return 0;
}
