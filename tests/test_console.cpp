// Formatting of the sum, field numbers and time stamps.
#include "console/console.h"
#include "console/field_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// Compares the formatters and the field number parser with fixed expected results. Each formatter
// fills storage the caller owns, a char array or the text of a time_stamp; sum_text copies its
// array into a string before the array goes out of scope, so that EXPECT_EQ compares characters,
// not pointers.
std::string sum_text(double sum) {
  char text[SUM_TEXT_SIZE];
  format_sum(sum, text);
  return text;
}

// A tie such as 0.0078125 is exact in binary, 7812.5 millionths, and goes to 7813 where rounding
// to even gives 7812. A negative sum that rounds to zero keeps its sign; a NaN never shows one.
TEST(SumFormat, SixDecimalsRoundedHalfAwayFromZero) {
  struct {
    double sum;
    const char* text;
  } const cases[] = {
      {0.0, "0.000000"},
      {7.0, "7.000000"},
      {3.25, "3.250000"},
      {-2.5, "-2.500000"},
      // Exact ties, which printf would send to even.
      {0.0078125, "0.007813"},
      {-0.0078125, "-0.007813"},
      {0.5078125, "0.507813"},
      {2.0000005000000000, "2.000001"}, // just above the tie
      {1.0000004999999999, "1.000000"}, // just below it
      {123.4564999999, "123.456500"},
      {0.0000004999999, "0.000000"},
      {-0.0000001, "-0.000000"},
      {9.9999999, "10.000000"},
      {-999.9999999, "-1000.000000"},
      {1e22, "10000000000000000000000.000000"},
      {std::numeric_limits<double>::denorm_min(), "0.000000"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sum_text(c.sum), c.text);
  }
}

TEST(SumFormat, LargestDoubleHasEveryDigit) {
  std::string text = sum_text(-std::numeric_limits<double>::max());
  // The sign, 309 digits in front of the point, the point and six decimals make 317 characters.
  EXPECT_EQ(text.size(), 1 + 309 + 1 + 6u);
  EXPECT_EQ(text.substr(0, 18), "-17976931348623157");
  EXPECT_EQ(text.substr(text.size() - 14), "4858368.000000");
}

TEST(FieldNumberFormat, SixteenBitRange) {
  // The ends of the range matter most: -32768 has the longest text, and its negation does not fit
  // sixteen bits.
  for (auto [number, text] : {std::pair<std::int16_t, const char*>{4, "4"},
                              {0, "0"},
                              {-3, "-3"},
                              {-32768, "-32768"},
                              {32767, "32767"}}) {
    char got[FIELD_NUMBER_TEXT_SIZE];
    format_field_number(number, got);
    EXPECT_STREQ(got, text);
  }
}

TEST(TimeStamp, TwoDigitsEach) {
  time_stamp stamp;
  format_time_stamp(9, 5, 7, stamp);
  EXPECT_STREQ(stamp.text, "09:05:07");
  format_time_stamp(23, 59, 0, stamp);
  EXPECT_STREQ(stamp.text, "23:59:00");
  take_time_stamp(stamp);
  EXPECT_EQ(std::string(stamp.text).size(), 8u);
}

TEST(FieldNumber, Conversion) {
  struct {
    const char* text;
    // The low sixteen bits of the number, read as signed: 40000 gives 40000 - 65536 = -25536.
    // Blanks and tabs in front are skipped, a line feed is not, and text without a leading number
    // gives 0.
    int number;
  } const cases[] = {
      {"3", 3},
      {" 7", 7},
      {"\t 7", 7},
      {"+2", 2},
      {"-2", -2},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"- 5", 0},
      {"\n5", 0},
      {"65537", 1},
      {"32767", 32767},
      {"32768", -32768},
      {"40000", -25536},
      {"-65536", 0},
      {"4294967297", 1},
      {"99999999999", -6145},
      {"007", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_field_number(c.text), c.number);
  }
}

} // namespace
