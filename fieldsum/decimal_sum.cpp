#include "fieldsum/decimal_sum.h"

#include "fieldsum/field_value.h"

#include <cmath>
#include <cstring>

void decimal_sum::add_at(magnitude& to, int index, std::uint64_t value) {
  for (; value != 0 && index < LIMBS; ++index) {
    value += to.limbs[index];
    to.limbs[index] = static_cast<std::uint32_t>(value % LIMB_BASE);
    value /= LIMB_BASE;
  }
}

void decimal_sum::add_scaled(magnitude& to, int power, std::uint64_t value) {
  static constexpr std::uint32_t POWERS[LIMB_DIGITS] = {
      1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  const int place = power - LOWEST;
  // value is below 10^9, and so is what goes to each of the two limbs.
  const std::uint64_t scaled = value * POWERS[place % LIMB_DIGITS];
  add_at(to, place / LIMB_DIGITS, scaled % LIMB_BASE);
  add_at(to, place / LIMB_DIGITS + 1, scaled / LIMB_BASE);
}

void decimal_sum::add_quick(magnitude& to, const quick_total& total,
                            int decimals) {
  // The 128 bits as four words of 32, the highest first, divided by 10^9
  // again and again: the remainders are the digits, nine at a time.
  std::uint32_t words[4] = {static_cast<std::uint32_t>(total.high >> 32),
                            static_cast<std::uint32_t>(total.high),
                            static_cast<std::uint32_t>(total.low >> 32),
                            static_cast<std::uint32_t>(total.low)};
  for (int power = -decimals; words[0] | words[1] | words[2] | words[3];
       power += LIMB_DIGITS) {
    std::uint64_t rest = 0;
    for (std::uint32_t& word : words) {
      const std::uint64_t part = rest << 32 | word;
      word = static_cast<std::uint32_t>(part / LIMB_BASE);
      rest = part % LIMB_BASE;
    }
    add_scaled(to, power, rest);
  }
}

void decimal_sum::add_other(const char* begin, const char* end) {
  number_parts parts;
  if (!number_parts_of(begin, end, parts)) return;
  if (std::isinf(parse_field_value(begin, end))) {
    infinite_[parts.negative] = true;
    return;
  }
  // A finite value has no digit other than 0 at 10^309 or above.
  magnitude& to = parts.negative ? minus_ : plus_;
  others_ = true;
  int power = parts.exponent + static_cast<int>(parts.whole_end - parts.whole);
  auto add_digits = [&](const char* p, const char* last) {
    for (; p != last; ++p) {
      --power;
      if (*p != '0' && power >= LOWEST)
        add_scaled(to, power, static_cast<std::uint64_t>(*p - '0'));
    }
  };
  add_digits(parts.whole, parts.whole_end);
  add_digits(parts.fraction, parts.fraction_end);
}

void decimal_sum::add(const decimal_sum& other) {
  for (int sign = 0; sign < 2; ++sign) {
    magnitude& to = sign ? minus_ : plus_;
    for (int decimals = 0; decimals <= QUICK; ++decimals) {
      const quick_total& total = other.quick_[sign][decimals];
      if (total.low | total.high) add_quick(to, total, decimals);
    }
    if (other.others_) {
      const magnitude& from = sign ? other.minus_ : other.plus_;
      for (int i = 0; i < LIMBS; ++i) add_at(to, i, from.limbs[i]);
    }
    infinite_[sign] = infinite_[sign] || other.infinite_[sign];
  }
  others_ = true;
}

bool decimal_sum::difference(magnitude& result) const {
  // The quick totals that are not yet in the magnitudes go in first.
  decimal_sum whole{};
  whole.add(*this);
  const magnitude& plus = whole.plus_;
  const magnitude& minus = whole.minus_;
  int top = LIMBS - 1;
  while (top > 0 && plus.limbs[top] == minus.limbs[top]) --top;
  const bool negative = minus.limbs[top] > plus.limbs[top];
  const magnitude& larger = negative ? minus : plus;
  const magnitude& smaller = negative ? plus : minus;
  std::uint32_t borrow = 0;
  for (int i = 0; i < LIMBS; ++i) {
    std::uint64_t taken = std::uint64_t{smaller.limbs[i]} + borrow;
    borrow = larger.limbs[i] < taken;
    result.limbs[i] = static_cast<std::uint32_t>(
        larger.limbs[i] + (borrow ? LIMB_BASE : 0) - taken);
  }
  return negative;
}

// The nine digits of a limb.
static char* put_limb(char* out, std::uint32_t limb) {
  for (int i = 8; i >= 0; --i) {
    out[i] = static_cast<char>('0' + limb % 10);
    limb /= 10;
  }
  return out + 9;
}

bool decimal_sum::format(char (&text)[SUM_TEXT_SIZE]) const {
  if (infinite_[0] || infinite_[1]) {
    std::strcpy(text, !infinite_[1] ? "inf" : !infinite_[0] ? "-inf" : "nan");
    return false;
  }
  magnitude sum;
  const bool negative = difference(sum);
  // The limb of 10^0 to 10^8 and those above it, then the one below.
  constexpr int units = -LOWEST / LIMB_DIGITS;
  static_assert(-LOWEST % LIMB_DIGITS == 0);
  // Every digit of the integer part, a point and the nine decimals of the
  // limb below, of which the first seven are kept.
  char digits[(LIMBS - units) * LIMB_DIGITS + 1 + LIMB_DIGITS];
  char* out = digits;
  for (int i = LIMBS - 1; i >= units; --i) out = put_limb(out, sum.limbs[i]);
  char* integer_end = out;
  *out++ = '.';
  out = put_limb(out, sum.limbs[units - 1]) - 2;
  *out = '\0';
  char* first = digits;
  while (first < integer_end - 1 && *first == '0') ++first;
  // Out of range where the integer part as a double is an infinity.
  *integer_end = '\0';
  const bool finite = std::isfinite(parse_field_value(first, integer_end));
  *integer_end = '.';
  if (!finite) {
    std::strcpy(text, negative ? "-inf" : "inf");
    return false;
  }
  format_decimal(negative, first, out, text);
  return true;
}
