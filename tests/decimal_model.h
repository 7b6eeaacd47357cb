// A plain model of the exact sum, written from its description and sharing
// no code with the programs: numbers given by their parts, added one
// decimal place at a time, and the sum's text as fieldsum prints it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace model {

struct number {
  bool negative = false;
  std::string whole;    // the digits in front of the point
  std::string fraction; // the digits behind it
  int exponent = 0;
};

// Decimal digits, the lowest place first.
using digits = std::vector<int>;

inline digits times_two_to(int power) {
  digits d{1};
  for (int i = 0; i < power; ++i) {
    int carry = 0;
    for (int& digit : d) {
      digit = digit * 2 + carry;
      carry = digit / 10;
      digit %= 10;
    }
    if (carry) d.push_back(carry);
  }
  return d;
}

// a - b, where a >= b.
inline digits minus(digits a, const digits& b) {
  int borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    int d = a[i] - borrow - (i < b.size() ? b[i] : 0);
    borrow = d < 0;
    a[i] = d + (borrow ? 10 : 0);
  }
  while (a.size() > 1 && a.back() == 0) a.pop_back();
  return a;
}

// Compares whole numbers without leading zeros: <0, 0 or >0.
inline int compare(const digits& a, const digits& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// The magnitudes from which a double rounds to an infinity: 2^1024 - 2^970,
// halfway between the largest double and the next power of two.
inline const digits& infinite_from() {
  static const digits bound = minus(times_two_to(1024), times_two_to(970));
  return bound;
}

class decimal_total {
public:
  // Places from 10^-LOW to 10^(HIGH - 1).
  static constexpr int LOW = 504;
  static constexpr int HIGH = 400;

  void add(const number& n) {
    // Each digit and its place, the lowest place first.
    std::vector<std::pair<int, int>> placed;
    int place = n.exponent - static_cast<int>(n.fraction.size());
    std::string all = n.whole + n.fraction;
    for (std::size_t i = all.size(); i-- > 0; ++place)
      if (all[i] != '0') placed.push_back({place, all[i] - '0'});
    if (placed.empty()) return;
    const int top = placed.back().first;
    bool infinite = top > 308;
    if (top == 308) {
      digits integer(309, 0);
      for (auto [p, d] : placed)
        if (p >= 0) integer[p] = d;
      infinite = compare(integer, infinite_from()) >= 0;
    }
    if (infinite) {
      infinite_[n.negative] = true;
      return;
    }
    digits& to = n.negative ? minus_ : plus_;
    for (auto [p, d] : placed)
      if (p >= -LOW) to[p + LOW] += d;
  }

  // The sum as fieldsum prints it, and whether it is in range.
  std::string text(bool* in_range = nullptr) const {
    if (in_range) *in_range = false;
    if (infinite_[0] && infinite_[1]) return "nan";
    if (infinite_[0]) return "inf";
    if (infinite_[1]) return "-inf";
    digits plus = normal(plus_);
    digits minus_part = normal(minus_);
    bool negative = compare(minus_part, plus) > 0;
    digits sum = negative ? minus(minus_part, plus) : minus(plus, minus_part);
    // sum is in units of 10^-LOW.
    digits integer(sum.begin() + std::min<std::size_t>(LOW, sum.size()),
                   sum.end());
    if (integer.empty()) integer.push_back(0);
    if (compare(integer, infinite_from()) >= 0)
      return negative ? "-inf" : "inf";
    if (in_range) *in_range = true;
    // Six decimals and the integer part, rounded on the seventh.
    auto at = [&](int place) {
      std::size_t i = static_cast<std::size_t>(place + LOW);
      return i < sum.size() ? sum[i] : 0;
    };
    digits kept;
    for (int p = -6; p < 0; ++p) kept.push_back(at(p));
    kept.insert(kept.end(), integer.begin(), integer.end());
    if (at(-7) >= 5) {
      std::size_t i = 0;
      for (; i < kept.size() && kept[i] == 9; ++i) kept[i] = 0;
      if (i == kept.size())
        kept.push_back(1);
      else
        ++kept[i];
    }
    std::string out = negative ? "-" : "";
    for (std::size_t i = kept.size(); i-- > 6;)
      out += static_cast<char>('0' + kept[i]);
    out += '.';
    for (std::size_t i = 6; i-- > 0;) out += static_cast<char>('0' + kept[i]);
    return out;
  }

private:
  static digits normal(digits d) {
    long long carry = 0;
    for (int& digit : d) {
      long long v = digit + carry;
      digit = static_cast<int>(v % 10);
      carry = v / 10;
    }
    while (carry) {
      d.push_back(static_cast<int>(carry % 10));
      carry /= 10;
    }
    while (d.size() > 1 && d.back() == 0) d.pop_back();
    return d;
  }

  digits plus_ = digits(LOW + HIGH, 0);
  digits minus_ = digits(LOW + HIGH, 0);
  bool infinite_[2] = {false, false};
};

// A random number of the kinds that matter: mostly short, some long
// strings of digits, some exponents near the lowest place or, with huge,
// near a double's largest; and the text that writes it in one of the forms
// the number rule reads.
struct written {
  number value;
  std::string text;
};

inline written random_number(std::mt19937_64& random, bool huge = false) {
  auto pick = [&](int n) { return static_cast<int>(random() % n); };
  auto some_digits = [&](int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += static_cast<char>('0' + pick(10));
    return s;
  };
  written w;
  number& n = w.value;
  n.negative = pick(3) == 0;
  const int kind = huge ? 7 : pick(10);
  if (kind < 5) {
    n.whole = some_digits(1 + pick(8));
    if (pick(2)) n.fraction = some_digits(1 + pick(6));
  } else if (kind < 7) {
    n.whole = some_digits(pick(30));
    n.fraction = some_digits(pick(60));
  } else if (kind < 8) {
    n.whole = some_digits(1 + pick(3));
    n.fraction = some_digits(pick(3));
    const int highs[] = {300, 306, 308, 309, 310};
    const int lows[] = {-300, -480, -500, -504, -505};
    n.exponent = (huge ? highs : lows)[pick(5)] - pick(3);
  } else {
    n.whole = some_digits(1 + pick(12));
    n.fraction = some_digits(pick(12));
    n.exponent = pick(41) - 20;
  }
  if (n.whole.empty() && n.fraction.empty()) n.whole = "0";
  std::string& t = w.text;
  if (pick(8) == 0) t += "  ";
  t += n.negative ? "-" : pick(6) == 0 ? "+" : "";
  t += n.whole;
  if (!n.fraction.empty() || pick(8) == 0) t += "." + n.fraction;
  if (n.exponent != 0 || pick(8) == 0) {
    t += "eEdD"[pick(4)];
    if (n.exponent < 0)
      t += '-';
    else if (pick(4) == 0)
      t += '+';
    t += std::string(static_cast<std::size_t>(pick(2)), '0') +
         std::to_string(n.exponent < 0 ? -n.exponent : n.exponent);
  }
  if (pick(10) == 0) t += " kg";
  return w;
}

// The same number with the other sign.
inline written negated(written w) {
  w.value.negative = !w.value.negative;
  const std::size_t sign = w.text.find_first_not_of(' ');
  const bool signed_text = w.text[sign] == '-' || w.text[sign] == '+';
  w.text = w.text.substr(0, sign) + (w.value.negative ? "-" : "") +
           w.text.substr(sign + signed_text);
  return w;
}

} // namespace model
