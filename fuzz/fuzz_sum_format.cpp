// format_sum against the C library's exact expansion of the double, rounded
// half away from zero by hand.
#include "console/console.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Reads the input as one double, builds its six-decimal text from the absolute value, puts the
// sign back last, and aborts where format_sum differs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size != sizeof(double)) return 0;
  double sum;
  std::memcpy(&sum, data, sizeof sum);
  char got[SUM_TEXT_SIZE];
  format_sum(sum, got);
  std::string expected;
  if (std::isnan(sum)) {
    expected = "nan";
  } else if (std::isinf(sum)) {
    expected = sum < 0 ? "-inf" : "inf";
  } else {
    // No double has more than 1074 decimals or 309 digits before the point, so nothing is rounded
    // here and the text fits.
    static char exact[1500];
    std::snprintf(exact, sizeof exact, "%.1100f", std::fabs(sum));
    std::string digits = exact;
    std::size_t point = digits.find('.');
    bool up = digits[point + 7] >= '5';
    digits.resize(point + 7);
    for (std::size_t i = digits.size(); up && i-- > 0;) {
      if (digits[i] == '.') continue;
      if (digits[i] == '9') {
        digits[i] = '0';
      } else {
        ++digits[i];
        up = false;
      }
    }
    // A carry out of the first digit: 9.9999996 is cut to 9.999999, turns into 0.000000, and
    // becomes 10.000000.
    if (up) digits.insert(0, "1");
    // signbit also keeps the minus of -0.0.
    expected = (std::signbit(sum) ? "-" : "") + digits;
  }
  if (expected != got) std::abort();
  return 0;
}
