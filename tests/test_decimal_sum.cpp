// The exact sum: a table of values and their sums, and random values in
// random parts against the model.
#include "decimal_model.h"
#include "fieldsum/decimal_sum.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Adds decimal texts to a decimal_sum and compares the formatted sum, and whether it is in a
// double's range, with a fixed table and then with the model. The table's fields go through a
// quick_total that is joined to the sum at the end; the random values are added directly, once to
// a single sum and once to parts that are then added together. The model holds its digits lowest
// place first, so text_of walks them from the back.
std::string text_of(const model::digits& d) {
  std::string s;
  for (std::size_t i = d.size(); i-- > 0;) s += static_cast<char>('0' + d[i]);
  return s;
}

// What format gives: the text, and false where that text is an infinity or nan.
struct summed {
  std::string text;
  bool in_range;
};

// The fields added as a pass's run adds them.
summed sum_of(const std::vector<std::string>& fields) {
  decimal_sum total;
  decimal_sum::quick_total whole;
  for (const std::string& f : fields)
    total.add(f.data(), f.data() + f.size(), whole);
  // An add may leave its value in whole, and format sees only total, so the two are joined first.
  total.add_whole(whole);
  char text[SUM_TEXT_SIZE];
  bool in_range = total.format(text);
  return {text, in_range};
}

TEST(DecimalSum, Table) {
  // 2^1024 - 2^970, from which a double is an infinity.
  const std::string bound = text_of(model::infinite_from());
  model::digits below_bound = model::infinite_from();
  // Subtracts with a borrow from the lowest digit up: a 0 becomes 9 and the borrow moves on, any
  // other digit drops by one and ends the loop. Digits 0, 2 for 20 would become 9, 1 for 19.
  for (int& d : below_bound) { // minus one: its last digit is not 0
    if (d-- != 0) break;
    d = 9;
  }
  struct row {
    const char* name;
    std::vector<std::string> fields;
    std::string sum;
    // Rows that leave this out expect a sum within a double's range.
    bool in_range = true;
  };
  // The row of number forms adds 150 + 0.25 + 30 + 4 + 0.5 + 5 + 1.5 + 12 = 203.25, its other
  // fields counting as 0. Taking 1E-504 from a tie puts it just below, so it rounds down; 1E-505
  // is dropped and the tie stands. A single value at the bound counts as infinite at once, so the
  // -1 after it cannot bring it back, while finite values may pass the bound on the way and
  // cancel.
  const row rows[] = {
      {"19.99 a million times", std::vector<std::string>(1000000, "19.99"),
       "19990000.000000"},
      {"a tie rounds away from zero", {"0.0000005"}, "0.000001"},
      {"a negative tie", {"-0.0000005"}, "-0.000001"},
      {"just below a tie", {"0.00000049999999999999999999"}, "0.000000"},
      {"a negative sum rounded to zero keeps its sign",
       {"-0.0000001"},
       "-0.000000"},
      {"a sum of zero", {"1.5", "-1.5", "-0"}, "0.000000"},
      {"a carry through every digit", {"999999.9999995"}, "1000000.000000"},
      {"nineteen digits, past 64 bits",
       std::vector<std::string>(20, "9999999999999999999"),
       "199999999999999999980.000000"},
      {"nineteen digits with a point, past 64 bits",
       std::vector<std::string>(20, "9.999999999999999999"), "200.000000"},
      {"twenty digits",
       {"99999999999999999999", "1"},
       "100000000000000000000.000000"},
      {"eighteen decimals",
       {"0.999999999999999999", "0.000000000000000001"},
       "1.000000"},
      {"long strings of digits",
       {"123456789012345678901234567890.123456789012345678901234567890",
        "-123456789012345678901234567889.1234560"},
       "1.000001"},
      {"a small value between large ones",
       {"1E300", "1", "-1E300"},
       "1.000000"},
      {"the largest doubles cancel",
       {"1e308", "1e308", "-1e308"},
       "1" + std::string(308, '0') + ".000000"},
      {"the forms of the number rule",
       {"1.5D2", "2.5d-1", "+3E+1", " 4e0 kg", ".5", "5.", "1.5e", "12abc",
        "- 5", "inf", "0x10", "", " ", "-", "."},
       "203.250000"},
      {"the lowest place is added", {"0.0000005", "-1E-504"}, "0.000000"},
      {"places below it are not", {"0.0000005", "-1E-505"}, "0.000001"},
      {"a value beyond a double", {"1", "98E743"}, "inf", false},
      {"a negative value beyond a double", {"-98E743", "1"}, "-inf", false},
      {"values beyond a double of both signs",
       {"98E743", "-98E743"},
       "nan",
       false},
      {"a sum beyond a double", {"1e308", "1e308"}, "inf", false},
      {"a negative sum beyond a double", {"-1e308", "-1e308"}, "-inf", false},
      {"a sum just below the bound",
       {text_of(below_bound)},
       text_of(below_bound) + ".000000"},
      {"a sum at the bound", {text_of(below_bound), "1"}, "inf", false},
      {"a value at the bound is beyond a double", {bound, "-1"}, "inf", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    summed got = sum_of(r.fields);
    EXPECT_EQ(got.text, r.sum);
    EXPECT_EQ(got.in_range, r.in_range);
  }
}

// Random values added to one sum, and in parts of random sizes added up in
// random order, give the model's sum.
TEST(DecimalSum, RandomValuesMatchTheModel) {
  // The fixed seed gives the generator the same sequence in each run, so a failing round can be
  // repeated.
  std::mt19937_64 random(20270102);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::vector<model::written> values;
    const int count = 1 + static_cast<int>(random() % 400);
    for (int i = 0; i < count; ++i) {
      values.push_back(model::random_number(random));
      // Values near a double's largest, mostly taken back later on.
      if (random() % 50 == 0) {
        model::written huge = model::random_number(random, true);
        values.push_back(huge);
        // Every tenth round keeps its huge values, so its sum may leave a double's range. In the
        // others the negated value joins before the shuffle and may even be added ahead of the
        // value it cancels.
        if (round % 10 != 0) values.push_back(model::negated(huge));
      }
    }
    std::shuffle(values.begin(), values.end(), random);
    model::decimal_total expected;
    decimal_sum whole;
    // One to eight parts; with few values some stay empty, and adding an empty part must change
    // nothing.
    std::vector<decimal_sum> parts(1 + random() % 8);
    for (const model::written& w : values) {
      expected.add(w.value);
      const char* text = w.text.data();
      whole.add(text, text + w.text.size());
      // Each value goes to one part only, so the parts together hold exactly what whole holds.
      parts[random() % parts.size()].add(text, text + w.text.size());
    }
    decimal_sum from_parts;
    std::shuffle(parts.begin(), parts.end(), random);
    for (const decimal_sum& part : parts) from_parts.add(part);
    bool in_range = false;
    const std::string sum = expected.text(&in_range);
    char text[SUM_TEXT_SIZE];
    EXPECT_EQ(whole.format(text), in_range);
    EXPECT_EQ(text, sum);
    // This format overwrites text, so the result of whole has to be compared before it.
    EXPECT_EQ(from_parts.format(text), in_range);
    EXPECT_EQ(text, sum);
  }
}

} // namespace
