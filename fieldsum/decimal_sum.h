// The exact sum of fields' values as they are written in decimal.
#pragma once

#include "console/console.h"

#include <cstddef>
#include <cstdint>

// Adds the values that parse_field_value reads, without rounding: every
// digit from the one of 10^341 down to the one of 10^-504, which covers
// each digit that a record can hold without an exponent. Digits below
// that, which only an exponent reaches, are left out. A value beyond a
// double's range counts as an infinity, as parse_field_value gives it.
// The sum is the same whatever the order of the additions, so sums of
// parts of the input can be added up in any order.
class decimal_sum {
public:
  // A 128-bit total of mantissas.
  struct quick_total {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    void add(std::uint64_t mantissa) {
      low += mantissa;
      high += low < mantissa;
    }
  };

  // Adds the value of the field [begin, end). The commonest, whole numbers
  // of 1 to 19 digits without a sign, go to whole, which a run of
  // additions keeps apart, where it can stay in registers, and adds in
  // with add_whole at its end.
  void add(const char* begin, const char* end, quick_total& whole) {
    const char* p = begin;
    if (end - p <= QUICK + 1) {
      std::uint64_t mantissa = 0;
      for (; p != end && static_cast<unsigned char>(*p - '0') <= 9; ++p)
        mantissa = mantissa * 10 + static_cast<unsigned char>(*p - '0');
      if (p == end) {
        if (p != begin && end - begin <= QUICK) [[likely]] {
          whole.add(mantissa);
          return;
        }
      } else if (*p == '.' && p != begin) {
        const char* const point = p;
        for (++p; p != end && static_cast<unsigned char>(*p - '0') <= 9; ++p)
          mantissa = mantissa * 10 + static_cast<unsigned char>(*p - '0');
        if (p == end) {
          quick_[0][end - point - 1].add(mantissa);
          return;
        }
      }
    }
    add_decimal(begin, end);
  }

  // The other common fields in one go: an optional minus sign, digits and
  // an optional point with further digits, 19 digits in all. They are
  // added up by their count of decimals.
  void add_decimal(const char* begin, const char* end) {
    if (end - begin > QUICK + 2 || begin == end) {
      add_other(begin, end);
      return;
    }
    const bool negative = *begin == '-';
    const char* p = begin + negative;
    const char* const digits = p;
    std::uint64_t mantissa = 0;
    for (; p != end && static_cast<unsigned char>(*p - '0') <= 9; ++p)
      mantissa = mantissa * 10 + static_cast<unsigned char>(*p - '0');
    const char* point = p;
    if (p != end && *p == '.')
      for (++p; p != end && static_cast<unsigned char>(*p - '0') <= 9; ++p)
        mantissa = mantissa * 10 + static_cast<unsigned char>(*p - '0');
    const auto decimals = p == point ? 0 : p - point - 1;
    if (p != end || point == digits || p - digits - (p != point) > QUICK) {
      add_other(begin, end);
      return;
    }
    quick_[negative][decimals].add(mantissa);
  }

  void add(const char* begin, const char* end) {
    quick_total whole;
    add(begin, end, whole);
    add_whole(whole);
  }

  void add_whole(const quick_total& whole) {
    quick_total& to = quick_[0][0];
    to.low += whole.low;
    to.high += whole.high + (to.low < whole.low);
  }

  void add(const decimal_sum& other);

  // %lf of the sum, as format_sum gives it for a double: the exact sum
  // rounded half away from zero to six decimals. Gives whether the sum is
  // in range: a double holds it, up to rounding, and no value was an
  // infinity. Where it is not, the text is inf, -inf or nan, as a double
  // sum would have it.
  bool format(char (&text)[SUM_TEXT_SIZE]) const;

private:
  static constexpr int QUICK = 19; // digits, which 64 bits hold
  static constexpr int LIMB_DIGITS = 9;
  static constexpr std::uint32_t LIMB_BASE = 1'000'000'000;
  // The limb of 10^-504 is the first, and the limb of 10^341 the last: a
  // finite value is below 10^309, and no more than 2^64 of them make less
  // than 10^329.
  static constexpr int LOWEST = -504;
  static constexpr int LIMBS = 94;

  // A magnitude in limbs of nine decimal digits, the lowest first.
  struct magnitude {
    std::uint32_t limbs[LIMBS];
  };

  void add_other(const char* begin, const char* end);
  // Adds value, below 2^63, in units of the limb at index.
  static void add_at(magnitude& to, int index, std::uint64_t value);
  // Adds value times 10^power, where 10^power is within the limbs.
  static void add_scaled(magnitude& to, int power, std::uint64_t value);
  static void add_quick(magnitude& to, const quick_total& total, int decimals);
  // The sum's magnitude and whether it is negative.
  bool difference(magnitude& result) const;

  // The mantissas of the common fields, by sign (minus second) and by
  // count of decimals.
  quick_total quick_[2][QUICK + 1]{};
  magnitude plus_{}, minus_{};        // of the other values
  bool others_ = false;               // plus_ or minus_ may not be zero
  bool infinite_[2] = {false, false}; // a value was an infinity of the sign
};
