// The numeric value of a field's text.
#pragma once

#include <cstddef>
#include <cstdint>

// The double that the text [begin, end) stands for. Leading white space is
// skipped; the number is an optional sign touching either digits with an
// optional decimal point and further digits, or a decimal point and digits,
// then an optional exponent of E, e, D or d, an optional sign and digits.
// Whatever follows it is ignored. A text that holds no such number, inf, nan
// and hexadecimal numbers included, gives +0.0. An exponent beyond a
// double's range gives an infinity with the number's sign, or zero.
double parse_field_value(const char* begin, const char* end);

// parse_field_value without its quick conversion: every number goes to the
// general converter. The quick ways are checked against it.
double convert_field_value(const char* begin, const char* end);

// parse_field_value, with the commonest fields converted without a copy
// and with eight characters at a time: an optional minus sign, digits, and
// an optional decimal point with further digits, 15 digits at most, and
// nothing else. It reads up to FIELD_VALUE_READS bytes from begin, whatever
// the field's length: they must be there to be read.
double field_value(const char* begin, const char* end);
inline constexpr std::size_t FIELD_VALUE_READS = 32;

// Whole numbers of up to this many digits are below 2^53, and so is every
// number of this many digits without its decimal point.
inline constexpr int QUICK_DIGITS = 15;

// A field of 1 to 15 digits and nothing else: true, with its value.
inline bool whole_field_value(const char* begin, const char* end,
                              std::int64_t& value) {
  if (begin == end || end - begin > QUICK_DIGITS) return false;
  std::int64_t digits = 0;
  for (const char* p = begin; p != end; ++p) {
    auto digit = static_cast<unsigned char>(*p - '0');
    if (digit > 9) return false;
    digits = digits * 10 + digit;
  }
  value = digits;
  return true;
}
