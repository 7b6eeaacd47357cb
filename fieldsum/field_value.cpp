#include "fieldsum/field_value.h"

#include "format/record.h"

// The build says which converter: fast_float, or with
// FIELDTOOLS_STANDARD_CONVERTER the standard library.
#ifdef FIELDTOOLS_FAST_FLOAT
#include <fast_float/fast_float.h>
#else
#define FIELDTOOLS_FAST_FLOAT 0
#endif

#include <bit>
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

bool number_parts_of(const char* begin, const char* end, number_parts& parts) {
  const char* p = begin;
  while (p < end && is_space(*p)) ++p;
  parts.number = p;
  parts.negative = false;
  if (p < end && (*p == '+' || *p == '-')) parts.negative = *p++ == '-';
  parts.whole = p;
  while (p < end && is_digit(*p)) ++p;
  parts.whole_end = p;
  parts.fraction = p;
  parts.fraction_end = p;
  if (p < end && *p == '.') {
    const char* q = p + 1;
    while (q < end && is_digit(*q)) ++q;
    if (parts.whole_end > parts.whole || q > p + 1) {
      parts.fraction = p + 1;
      parts.fraction_end = q;
      p = q;
    }
  }
  if (parts.whole_end == parts.whole && parts.fraction_end == parts.fraction)
    return false;

  parts.exponent = 0;
  parts.exponent_letter = nullptr;
  if (p < end && (*p == 'e' || *p == 'E' || *p == 'd' || *p == 'D')) {
    const char* q = p + 1;
    bool exponent_negative = false;
    if (q < end && (*q == '+' || *q == '-')) exponent_negative = *q++ == '-';
    const char* exponent_digits = q;
    int value = 0;
    for (; q < end && is_digit(*q); ++q)
      if (value < 100000) value = value * 10 + (*q - '0');
    if (q > exponent_digits) {
      parts.exponent_letter = p;
      parts.exponent = exponent_negative ? -value : value;
      p = q;
    }
  }
  parts.end = p;
  return true;
}

namespace {

// What the form check finds of a number.
struct number_form {
  number_parts parts;
  bool digits;            // false: no number at all
  bool quick;             // mantissa and power make exact doubles
  std::uint64_t mantissa; // the digits without the point
  int power;              // of ten, for the mantissa
};

number_form form_of(const char* begin, const char* end) {
  number_form form{};
  form.digits = number_parts_of(begin, end, form.parts);
  if (!form.digits) return form;
  const number_parts& parts = form.parts;
  std::uint64_t mantissa = 0;
  take_digits(parts.whole, parts.whole_end, mantissa);
  take_digits(parts.fraction, parts.fraction_end, mantissa);
  const auto whole_digits = parts.whole_end - parts.whole;
  const auto fraction_digits = parts.fraction_end - parts.fraction;
  form.mantissa = mantissa;
  form.power = parts.exponent - static_cast<int>(fraction_digits);
  form.quick = whole_digits + fraction_digits <= 19 &&
               mantissa <= (1ull << 53) && form.power >= -22 &&
               form.power <= 22;
  return form;
}

double convert_form(const number_form& form) {
  const char* exponent = form.parts.exponent_letter;
  bool letter_d = exponent && (*exponent == 'd' || *exponent == 'D');
  return convert(form.parts.number, form.parts.end,
                 letter_d ? exponent : nullptr);
}

} // namespace

double parse_field_value(const char* begin, const char* end) {
  number_form form = form_of(begin, end);
  if (!form.digits) return 0.0;
  // Most fields hold few digits: when both the digits and the power of ten
  // are exact doubles, one multiplication or division rounds correctly.
  if (form.quick) {
    auto value = static_cast<double>(form.mantissa);
    value = form.power < 0 ? value / EXACT_POWERS[-form.power]
                           : value * EXACT_POWERS[form.power];
    return form.parts.negative ? -value : value;
  }
  return convert_form(form);
}

double convert_field_value(const char* begin, const char* end) {
  number_form form = form_of(begin, end);
  return form.digits ? convert_form(form) : 0.0;
}

// How many of the eight characters are digits before the first that is not.
static int leading_digits(std::uint64_t word) {
  return std::countr_zero(not_digits(word)) / 8;
}

// The value of the first count digits of word, 1 to 8 of them: moved to
// the top, behind zeros.
static std::uint64_t digits_value(std::uint64_t word, int count) {
  return eight_digits_value(word << 8 * (8 - count));
}

// The powers of ten up to 10^15.
constexpr std::uint64_t POWERS_OF_TEN[] = {1,
                                           10,
                                           100,
                                           1000,
                                           10000,
                                           100000,
                                           1000000,
                                           10000000,
                                           100000000,
                                           1000000000,
                                           10000000000,
                                           100000000000,
                                           1000000000000,
                                           10000000000000,
                                           100000000000000,
                                           1000000000000000};
static_assert(sizeof POWERS_OF_TEN / sizeof POWERS_OF_TEN[0] ==
              QUICK_DIGITS + 1);

// Counts the digits at p, up to 16 and up to end, and gives their value.
static int quick_digits(const char* p, const char* end, std::uint64_t& value) {
  const auto room = end - p;
  // Short fields are quicker a byte at a time: read eight at a time,
  // records of a few characters took a third longer.
  if (room < 8) {
    int n = 0;
    std::uint64_t v = 0;
    for (; n < room && static_cast<unsigned>(p[n] - '0') <= 9; ++n)
      v = v * 10 + static_cast<unsigned>(p[n] - '0');
    value = v;
    return n;
  }
  const std::uint64_t word = eight_characters(p);
  int count = leading_digits(word);
  if (count > room) count = static_cast<int>(room);
  if (count == 0) return 0;
  value = digits_value(word, count);
  if (count < 8 || room == 8) return count;
  const std::uint64_t rest = eight_characters(p + 8);
  int more = leading_digits(rest);
  if (more > room - 8) more = static_cast<int>(room - 8);
  if (more == 0) return 8;
  value = value * POWERS_OF_TEN[more] + digits_value(rest, more);
  return 8 + more;
}

// The digits of such a field without its point make an exact double, and
// so does the power of ten, so that one division rounds correctly.
double field_value(const char* begin, const char* end) {
  const bool negative = begin < end && *begin == '-';
  const char* p = begin + negative;
  std::uint64_t mantissa = 0;
  const int digits = quick_digits(p, end, mantissa);
  p += digits;
  int fraction = 0;
  if (digits > 0 && digits < QUICK_DIGITS && p < end && *p == '.') {
    std::uint64_t rest = 0;
    fraction = quick_digits(p + 1, end, rest);
    if (fraction <= QUICK_DIGITS - digits) {
      mantissa = mantissa * POWERS_OF_TEN[fraction] + rest;
      p += 1 + fraction;
    }
  }
  if (digits == 0 || digits + fraction > QUICK_DIGITS || p != end)
    return parse_field_value(begin, end);
  auto value = static_cast<double>(mantissa);
  if (fraction > 0) value /= EXACT_POWERS[fraction];
  return negative ? -value : value;
}
