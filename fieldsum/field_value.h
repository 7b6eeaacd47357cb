// The numeric value of a field's text.
#pragma once

// The double that the text [begin, end) stands for. Leading white space is
// skipped; the number is an optional sign touching either digits with an
// optional decimal point and further digits, or a decimal point and digits,
// then an optional exponent of E, e, D or d, an optional sign and digits.
// Whatever follows it is ignored. A text that holds no such number, inf, nan
// and hexadecimal numbers included, gives +0.0. An exponent beyond a
// double's range gives an infinity with the number's sign, or zero.
double parse_field_value(const char* begin, const char* end);

// parse_field_value, with the commonest field of all, a few digits and
// nothing else, converted in line.
inline double field_value(const char* begin, const char* end) {
  if (begin != end && end - begin <= 15) {
    double whole = 0.0;
    const char* p = begin;
    for (; p != end && *p >= '0' && *p <= '9'; ++p)
      whole = whole * 10.0 + (*p - '0');
    if (p == end) return whole;
  }
  return parse_field_value(begin, end);
}
