// Conversion of a field's text to its value.
#include "fieldsum/field_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

// The length comes from the string itself, so an empty text becomes a range whose begin and end
// are equal, and a byte of any value can stand in the field.
double value_of(const std::string& text) {
  return parse_field_value(text.data(), text.data() + text.size());
}

// The conversion takes the longest number at the start of the field and ignores what follows:
// "12abc" gives 12 and "1.2.3" gives 1.2. An exponent may be marked by e or d in either case, and
// one without digits is dropped whole, so "1.5e+" is 1.5. White space in front, line ends
// included, is skipped.
TEST(FieldValue, NumberForms) {
  struct {
    const char* text;
    double value;
  } const cases[] = {
      {"3.25", 3.25},
      {"1e3", 1000},
      {"1.5D2", 150},
      {"1.5d2", 150},
      {"+1.5D+2", 150},
      {"2E-2", 0.02},
      {".5", 0.5},
      {"-.5", -0.5},
      {"+.5", 0.5},
      {"5.", 5},
      {"1.5e", 1.5},
      {"1.5e+", 1.5},
      {"1.5d-x", 1.5},
      {"12abc", 12},
      {" 12.5 ", 12.5},
      {"\t\n\v\f\r 3", 3},
      {"-5", -5},
      {"+5", 5},
      {"007", 7},
      {"1.2.3", 1.2},
      {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The comparison is exact, with no tolerance: a result one bit away from the literal fails.
    EXPECT_EQ(value_of(c.text), c.value);
  }
}

// Values either side of the limits of the quick conversion, where one
// multiplication or division by an exact power of ten rounds correctly, and
// values that come out wrong when a product is rounded twice, first to the
// 64 bits of an x87 register and then to a double. The expected values are
// the compiler's own, correctly rounded.
TEST(FieldValue, LimitsOfTheQuickConversion) {
  // Ties go to the even neighbour: 9007199254740993 lies halfway between ...992 and ...994 and
  // becomes ...992, while ...995 lies between ...994 and ...996 and becomes ...996. 1e22 is the
  // largest power of ten that a double holds exactly, hence the rows on both sides of it. 2^64 + 1
  // would wrap to 1 in a 64-bit integer.
  struct {
    const char* text;
    double value;
  } const cases[] = {
      {"24711E+22", 24711E+22},
      {"2699367.801805272", 2699367.801805272},
      {"45.17849422006908", 45.17849422006908},
      {"9007199254740992", 9007199254740992.0}, // 2^53
      {"9007199254740993", 9007199254740993.0}, // 2^53 + 1, a tie
      {"9007199254740995", 9007199254740995.0},
      {"1e22", 1e22},
      {"3e22", 3e22},
      {"3e23", 3e23},
      {"1e-22", 1e-22},
      {"7e-23", 7e-23},
      {"18446744073709551617", 18446744073709551617.0}, // 2^64 + 1
      {"1234567890123456789", 1234567890123456789.0},   // 19 digits
      {"0.1234567890123456789", 0.1234567890123456789},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(value_of(c.text), c.value);
  }
}

TEST(FieldValue, NoNumberGivesZero) {
  // A sign counts only directly in front of the number, and the words for infinity and NaN, which
  // strtod accepts, are no numbers here. The literal "\xa0" "5" is split because the hex escape
  // would otherwise take in the 5 as another digit.
  for (const char* text : {"", " ", "abc", ".", "-", "+", "- 5", "+-5", "e5",
                           ".e5", "inf", "-inf", "nan", "infinity",
                           "\xa0"
                           "5",
                           "\n"}) {
    SCOPED_TRACE(text);
    double v = value_of(text);
    EXPECT_EQ(v, 0.0);
    // -0.0 compares equal to 0.0, so the sign needs a check of its own: "-" and "-inf" must not
    // leave a negative zero.
    EXPECT_FALSE(std::signbit(v));
  }
  // Hexadecimal is not read: the number ends at the x, which leaves the 0 in front of it, where
  // strtod would give 16 for both texts.
  EXPECT_EQ(value_of("0x10"), 0.0);
  EXPECT_EQ(value_of("0x1p4"), 0.0);
}

TEST(FieldValue, StopsAtTheEndOfTheField) {
  const std::string text = "12,34";
  // The end pointer alone bounds the field: the 2 behind it is a digit too, yet the value is 1 and
  // not 12.
  EXPECT_EQ(parse_field_value(text.data(), text.data() + 1), 1.0);
  EXPECT_EQ(parse_field_value(text.data(), text.data()), 0.0);
}

TEST(FieldValue, BeyondTheRangeOfADouble) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(value_of("1e400"), inf);
  EXPECT_EQ(value_of("1D400"), inf);
  EXPECT_EQ(value_of("+1e400"), inf);
  EXPECT_EQ(value_of("-1e400"), -inf);
  // This lies past the midpoint between the largest double and 2^1024, so it rounds to infinity;
  // the next case, two units lower in its last digit, is the largest double itself.
  EXPECT_EQ(value_of("1.7976931348623159e308"), inf);
  EXPECT_EQ(value_of("1.7976931348623157e308"),
            std::numeric_limits<double>::max());
  EXPECT_EQ(value_of("1e-400"), 0.0);
  // A negative number too small for a double keeps its sign as -0.0, unlike a field that holds no
  // number.
  EXPECT_TRUE(std::signbit(value_of("-1e-400")));
  EXPECT_EQ(value_of("4.9e-324"), std::numeric_limits<double>::denorm_min());
  // The smallest positive double is about 4.94e-324. 3e-324 is more than half of it and rounds up
  // to it; 2e-324 is less than half and rounds to zero.
  EXPECT_EQ(value_of("3e-324"), std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(value_of("2e-324"), 0.0);
  EXPECT_EQ(value_of("2.5d-320"), 2.5e-320);
}

// Comparing bits tells -0.0 from 0.0, which == does not.
std::uint64_t bits_of(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The three ways to a field's value on one text, as the pass lays a field
// out: behind it its comma, and bytes that the quick rule may read.
void expect_same_value(const std::string& text) {
  SCOPED_TRACE(text);
  // The sevens keep reads past the field inside the string, and being digits they would change the
  // value if a rule took them as part of it.
  std::string field = text + ',' + std::string(FIELD_VALUE_READS, '7');
  const char* begin = field.data();
  const char* end = begin + text.size();
  const std::uint64_t converted = bits_of(convert_field_value(begin, end));
  EXPECT_EQ(bits_of(field_value(begin, end)), converted);
  EXPECT_EQ(bits_of(parse_field_value(begin, end)), converted);
  std::int64_t whole = 0;
  double value = 0.0;
  const quick_form form = quick_field_value(begin, end, whole, value);
  // For OTHER_FORM neither result is compared, since the quick rule has then declined the text;
  // the calls above have already checked its value.
  if (form == WHOLE_FORM) {
    EXPECT_EQ(bits_of(static_cast<double>(whole)), converted);
  }
  if (form == DECIMAL_FORM) {
    EXPECT_EQ(bits_of(value), converted);
  }
  // The rule that tries a word first finds the same.
  std::int64_t first_whole = 0;
  double first_value = 0.0;
  EXPECT_EQ(quick_whole_first(begin, end, first_whole, first_value), form);
  if (form == WHOLE_FORM) {
    EXPECT_EQ(first_whole, whole);
  }
  if (form == DECIMAL_FORM) {
    EXPECT_EQ(bits_of(first_value), bits_of(value));
  }
}

// The quick rules give the full converter's bits: at the edges of their
// forms, and on random decimals of every length up to past what they take.
TEST(FieldValue, QuickRulesAreTheConverters) {
  for (const char* text : {"0",
                           "-0",
                           "0.0",
                           "-0.0",
                           "5.",
                           "-5.",
                           ".5",
                           "-.5",
                           "1.5",
                           "007",
                           "12345678",
                           "123456789",
                           "1234567.8",
                           "12345678.9",
                           "0.12345678",
                           "0.123456789",
                           "123456789012345",
                           "1234567890123456",
                           "99999999.9999999",
                           "999999999999999",
                           "9999999999999999",
                           "0.000000000000001",
                           "1.00000000000000",
                           "-123456789.012345",
                           "8.5,",
                           "1.5.5",
                           "1.5e3",
                           "15e",
                           "+15",
                           " 15",
                           "15 ",
                           "1-",
                           "--1",
                           "-",
                           "",
                           ".",
                           "1e",
                           "\x95"}) {
    expect_same_value(text);
  }
  // The fixed seed, with plain remainders in place of a library distribution, gives the same texts
  // on every run, so a failure can be repeated.
  std::mt19937_64 random(19);
  for (int length = 1; length <= 20; ++length) {
    for (int i = 0; i < 2000; ++i) {
      std::string text;
      if (random() % 2) text += '-';
      for (int d = 0; d < length; ++d)
        text += static_cast<char>('0' + random() % 10);
      // The point is counted from the end of the text. For "-123", 0 gives "-123.", 3 gives
      // "-.123", and 4, which is length + 1, leaves the text without a point.
      const auto point = random() % (length + 2);
      if (point <= static_cast<unsigned>(length))
        text.insert(text.size() - point, 1, '.');
      expect_same_value(text);
    }
  }
}

// Both quick forms take at most 15 digits, not counting the point, and must begin with a digit: a
// sign, a space, a point in front, a second point or an exponent makes the text OTHER_FORM. The
// characters / and : stand directly before 0 and after 9 in ASCII, so a digit test that is off by
// one would let them in.
TEST(FieldValue, QuickFormsAreTheCommonest) {
  struct {
    const char* text;
    quick_form form;
    // Compared only in rows of WHOLE_FORM; the zeros in the other rows are never looked at.
    std::int64_t whole;
  } const cases[] = {
      {"0", WHOLE_FORM, 0},
      {"007", WHOLE_FORM, 7},
      {"12345678", WHOLE_FORM, 12345678},
      {"99999999", WHOLE_FORM, 99999999},
      {"123456789", WHOLE_FORM, 123456789},
      {"123456789012345", WHOLE_FORM, 123456789012345},
      {"1234", WHOLE_FORM, 1234},
      {"12:4", OTHER_FORM, 0},
      {"123/", OTHER_FORM, 0},
      {"1234\xfa", OTHER_FORM, 0},
      {"12.4", DECIMAL_FORM, 0},
      {"1234567890123456", OTHER_FORM, 0},
      {"1.0", DECIMAL_FORM, 0},
      {"5.", DECIMAL_FORM, 0},
      {"12345678901234.5", DECIMAL_FORM, 0},
      {"123456789012345.6", OTHER_FORM, 0},
      {".5", OTHER_FORM, 0},
      {"1.2.3", OTHER_FORM, 0},
      {"-1", OTHER_FORM, 0},
      {"+1", OTHER_FORM, 0},
      {" 1", OTHER_FORM, 0},
      {"1e3", OTHER_FORM, 0},
      {"", OTHER_FORM, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Behind the field, its comma and digits that the word read takes in.
    const std::size_t length = std::strlen(c.text);
    std::string text = c.text + std::string(",12345678");
    std::int64_t whole = 0;
    double value = 0.0;
    EXPECT_EQ(
        quick_field_value(text.data(), text.data() + length, whole, value),
        c.form);
    if (c.form == WHOLE_FORM) {
      EXPECT_EQ(whole, c.whole);
    }
    // No row expects -1, so the result of the call before cannot pass for one that
    // quick_whole_first failed to store.
    whole = -1;
    EXPECT_EQ(
        quick_whole_first(text.data(), text.data() + length, whole, value),
        c.form);
    if (c.form == WHOLE_FORM) {
      EXPECT_EQ(whole, c.whole);
    }
  }
}

} // namespace
