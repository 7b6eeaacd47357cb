// The numeric value of a field's text.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The double that the text [begin, end) stands for. Leading white space is
// skipped; the number is an optional sign touching either digits with an
// optional decimal point and further digits, or a decimal point and digits,
// then an optional exponent of E, e, D or d, an optional sign and digits.
// Whatever follows it is ignored. A text that holds no such number, inf, nan
// and hexadecimal numbers included, gives +0.0. An exponent beyond a
// double's range gives an infinity with the number's sign, or zero.
double parse_field_value(const char* begin, const char* end);

// The parts of the number that parse_field_value reads from the text.
struct number_parts {
  const char* number; // its sign, or its first digit or point
  const char* end;    // behind its last digit
  bool negative;
  const char* whole; // the digits in front of the point: [whole, whole_end)
  const char* whole_end;
  const char* fraction; // the digits behind it: [fraction, fraction_end)
  const char* fraction_end;
  const char* exponent_letter; // or null, where there is no exponent
  int exponent;                // at most 999999 either way
};

// The number's parts; false where the text holds no number.
bool number_parts_of(const char* begin, const char* end, number_parts& parts);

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

// The powers of ten that a double holds exactly, 10^0 to 10^22.
inline constexpr double EXACT_POWERS[] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

enum quick_form { OTHER_FORM, WHOLE_FORM, DECIMAL_FORM };

// Eight characters, the first in the lowest byte, on any machine.
inline std::uint64_t eight_characters(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big)
    word = __builtin_bswap64(word);
  return word;
}

// A byte set to something other than 0 for each of the eight characters
// that is no digit: a byte of 0x30 to 0x39 has 3 in its high half, and so
// has the byte with 6 added. A byte of 0xfa or more carries into the next
// one; it is no digit, and the bytes below it are marked right.
inline std::uint64_t not_digits(std::uint64_t word) {
  const std::uint64_t highs = 0xf0f0f0f0f0f0f0f0;
  const std::uint64_t threes = 0x3030303030303030;
  return ((word & highs) ^ threes) |
         (((word + 0x0606060606060606) & highs) ^ threes);
}

inline bool all_digits(std::uint64_t word) {
  return not_digits(word) == 0;
}

// The value of eight digits, the first in the lowest byte: added up in
// pairs, fours and the eight.
inline std::uint64_t eight_digits_value(std::uint64_t word) {
  word = (word & 0x0f0f0f0f0f0f0f0f) * 2561 >> 8;
  word = (word & 0x00ff00ff00ff00ff) * 6553601 >> 16;
  return (word & 0x0000ffff0000ffff) * 42949672960001 >> 32;
}

// quick_field_value's rule on a field of at most QUICK_DIGITS + 1
// characters, a byte at a time. The first character is a digit; a sign or
// a point there, and blanks, are for the general rule. An empty field's is
// the comma behind it.
inline quick_form quick_field_bytes(const char* begin, const char* end,
                                    std::int64_t& whole, double& value) {
  auto first = static_cast<unsigned char>(*begin - '0');
  if (first > 9) return OTHER_FORM;
  std::int64_t digits = first;
  const char* p = begin + 1;
  for (; p != end; ++p) {
    auto digit = static_cast<unsigned char>(*p - '0');
    if (digit > 9) break;
    digits = digits * 10 + digit;
  }
  if (p == end) {
    if (end - begin > QUICK_DIGITS) return OTHER_FORM;
    whole = digits;
    return WHOLE_FORM;
  }
  if (*p != '.') return OTHER_FORM;
  const char* const point = p;
  for (++p; p != end; ++p) {
    auto digit = static_cast<unsigned char>(*p - '0');
    if (digit > 9) return OTHER_FORM;
    digits = digits * 10 + digit;
  }
  value = static_cast<double>(digits) / EXACT_POWERS[end - point - 1];
  return DECIMAL_FORM;
}

// The commonest fields, read a byte at a time in one go: 1 to 15 digits
// and nothing else (WHOLE_FORM, with whole set), or with a decimal point
// among or behind the digits, 15 digits in all (DECIMAL_FORM, with value
// set: the digits make an exact double, and so does the power of ten, so
// that one division rounds correctly); OTHER_FORM for every other field. A
// minus sign in front made the commonest fields a sixth slower. The
// character at end, the field's comma, is read too.
inline quick_form quick_field_value(const char* begin, const char* end,
                                    std::int64_t& whole, double& value) {
  if (end - begin > QUICK_DIGITS + 1) return OTHER_FORM;
  return quick_field_bytes(begin, end, whole, value);
}

// quick_whole_first reads this many bytes from the field's start, whatever
// its length.
inline constexpr std::size_t QUICK_WHOLE_READS = 8;

// quick_field_value, for fields that are mostly whole numbers: one of 4 to
// 8 digits is taken as a word, the field at its top behind zeros, without a
// branch on its characters. Decimals were slower for the word's try, and so
// were shorter fields, which keep to the bytes.
inline quick_form quick_whole_first(const char* begin, const char* end,
                                    std::int64_t& whole, double& value) {
  const auto length = static_cast<std::size_t>(end - begin);
  if (length > 3) {
    if (length <= 8) {
      const auto shift = static_cast<unsigned>(8 * (8 - length));
      const std::uint64_t word =
          eight_characters(begin) << shift |
          (0x3030303030303030 & ((std::uint64_t{1} << shift) - 1));
      if (all_digits(word)) {
        whole = static_cast<std::int64_t>(eight_digits_value(word));
        return WHOLE_FORM;
      }
    } else if (length > QUICK_DIGITS + 1) {
      return OTHER_FORM;
    }
  }
  return quick_field_bytes(begin, end, whole, value);
}
