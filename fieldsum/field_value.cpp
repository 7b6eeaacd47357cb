#include "field_value.h"

#include "record.h"

#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>

static bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

static bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// The end of the digits that start at p.
static const char* skip_digits(const char* p, const char* end) {
  while (p < end && is_digit(*p)) ++p;
  return p;
}

double parse_field_value(const char* begin, const char* end) {
  const char* p = begin;
  while (p < end && is_space(*p)) ++p;
  const char* number = p;
  if (p < end && (*p == '+' || *p == '-')) ++p;
  const char* digits = p;
  p = skip_digits(p, end);
  bool whole = p > digits;
  if (p < end && *p == '.') {
    const char* fraction = skip_digits(p + 1, end);
    if (whole || fraction > p + 1) {
      p = fraction;
      whole = true;
    }
  }
  if (!whole) return 0.0;
  const char* exponent = nullptr;
  if (p < end && (*p == 'e' || *p == 'E' || *p == 'd' || *p == 'D')) {
    const char* q = p + 1;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    const char* exponent_end = skip_digits(q, end);
    if (exponent_end > q) {
      exponent = p;
      p = exponent_end;
    }
  }

  // The number's text goes to the converter as it stands when it can; a
  // plus sign it does not take and a D exponent it does not know are mended
  // in a copy.
  bool plus = *number == '+';
  bool letter_d = exponent && (*exponent == 'd' || *exponent == 'D');
  double value = 0.0;
  if (!plus && !letter_d) {
    auto [ptr, ec] = std::from_chars(number, p, value);
    if (ec == std::errc()) return value;
  }
  // A field is never longer than a record, so its number fits the copy; a
  // longer text is only cut short to keep within it.
  char text[RECORD_BUFFER_SIZE];
  std::size_t length = static_cast<std::size_t>(p - number);
  if (length >= sizeof text) length = sizeof text - 1;
  std::memcpy(text, number, length);
  text[length] = '\0';
  if (letter_d && exponent - number < static_cast<long>(length))
    text[exponent - number] = 'e';
  const char* from = plus ? text + 1 : text;
  auto [ptr, ec] = std::from_chars(from, text + length, value);
  if (ec == std::errc()) return value;
  // Beyond a double's range: strtod gives the infinity, zero or subnormal
  // that from_chars leaves out.
  return std::strtod(text, nullptr);
}
