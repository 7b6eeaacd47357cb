#include "field_value.h"

#include "record.h"

// The build says which converter: fast_float, or with
// FIELDTOOLS_STANDARD_CONVERTER the standard library.
#ifdef FIELDTOOLS_FAST_FLOAT
#include <fast_float/fast_float.h>
#else
#define FIELDTOOLS_FAST_FLOAT 0
#endif

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

static bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

static bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// The end of the digits that start at p; their value, wrapping around, is
// added to mantissa.
static const char* take_digits(const char* p, const char* end,
                               std::uint64_t& mantissa) {
  for (; p < end && is_digit(*p); ++p)
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
  return p;
}

// Converts the number text [number, end) that the form check accepted, in
// the general way: a plus sign dropped and a D exponent made an E for the
// converter, and strtod for values beyond a double's range, where from_chars
// gives no result. The fast_float library is the same algorithm as
// libstdc++'s from_chars, for every standard library; where a build goes
// without it and its library lacks from_chars, strtod converts all: the
// form check has let no text through that they read differently, and the
// programs keep the C locale.
static double convert(const char* number, const char* end,
                      const char* exponent) {
  // A field is never longer than a record, so its number fits the copy; a
  // longer text is only cut short to keep within it.
  char text[MAX_RECORD_LENGTH + 2];
  std::size_t length = static_cast<std::size_t>(end - number);
  if (length >= sizeof text) length = sizeof text - 1;
  std::memcpy(text, number, length);
  text[length] = '\0';
  if (exponent && static_cast<std::size_t>(exponent - number) < length)
    text[exponent - number] = 'e';
#if FIELDTOOLS_FAST_FLOAT || defined(__cpp_lib_to_chars)
  const char* from = text[0] == '+' ? text + 1 : text;
  double value = 0.0;
#if FIELDTOOLS_FAST_FLOAT
  auto [ptr, ec] = fast_float::from_chars(from, text + length, value);
#else
  auto [ptr, ec] = std::from_chars(from, text + length, value);
#endif
  if (ec == std::errc()) return value;
#endif
  return std::strtod(text, nullptr);
}

// Powers of ten that a double holds exactly.
static constexpr double EXACT_POWERS[] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

double parse_field_value(const char* begin, const char* end) {
  const char* p = begin;
  while (p < end && is_space(*p)) ++p;
  const char* number = p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  std::uint64_t mantissa = 0;
  const char* digits = p;
  p = take_digits(p, end, mantissa);
  int whole_digits = static_cast<int>(p - digits);
  int fraction_digits = 0;
  if (p < end && *p == '.') {
    std::uint64_t with_fraction = mantissa;
    const char* fraction_end = take_digits(p + 1, end, with_fraction);
    fraction_digits = static_cast<int>(fraction_end - (p + 1));
    if (whole_digits + fraction_digits > 0) {
      p = fraction_end;
      mantissa = with_fraction;
    }
  }
  if (whole_digits + fraction_digits == 0) return 0.0;

  const char* exponent = nullptr;
  int exponent_value = 0;
  if (p < end && (*p == 'e' || *p == 'E' || *p == 'd' || *p == 'D')) {
    const char* q = p + 1;
    bool exponent_negative = false;
    if (q < end && (*q == '+' || *q == '-')) exponent_negative = *q++ == '-';
    const char* exponent_digits = q;
    for (; q < end && is_digit(*q); ++q)
      if (exponent_value < 100000)
        exponent_value = exponent_value * 10 + (*q - '0');
    if (q > exponent_digits) {
      exponent = p;
      p = q;
      if (exponent_negative) exponent_value = -exponent_value;
    } else {
      exponent_value = 0;
    }
  }

  // Most fields hold few digits: when both the digits and the power of ten
  // are exact doubles, one multiplication or division rounds correctly.
  int power = exponent_value - fraction_digits;
  if (whole_digits + fraction_digits <= 19 && mantissa <= (1ull << 53) &&
      power >= -22 && power <= 22) {
    double value = static_cast<double>(mantissa);
    value =
        power < 0 ? value / EXACT_POWERS[-power] : value * EXACT_POWERS[power];
    return negative ? -value : value;
  }
  bool letter_d = exponent && (*exponent == 'd' || *exponent == 'D');
  return convert(number, p, letter_d ? exponent : nullptr);
}
