// The summer: a block's values added at once only where that gives the
// bits of adding them one by one.
#include "fieldsum/sum.h"
#include "pass_run.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A block's values are added at once only when that gives the bits that
// adding them one by one in order gives.
TEST(WholeSum, AddsAsInOrder) {
  const double limit = 9007199254740992.0; // 2^53
  const double inf = std::numeric_limits<double>::infinity();
  struct row {
    const char* name;
    double start;
    std::vector<double> values;
  };
  std::vector<double> ones_behind_zeros(140000, 0.0);
  ones_behind_zeros.insert(ones_behind_zeros.end(), 1000, 1.0);
  const row rows[] = {
      {"a sum at 2^53", limit, ones_behind_zeros},
      {"a sum just below 2^53", limit - 4, {1, 1, 1, 1, 1, 1}},
      {"the bound exactly at the limit", limit - 10, {4, -3, 3}},
      {"the bound one past the limit", limit - 10, {4, -3, 4}},
      {"values of 2^53", 0, {limit, -limit, limit}},
      {"a value past 2^53", 0, {limit + 2, -1}},
      {"a non-whole value", 3, {1, 0.5, 2}},
      {"a non-whole sum", 0.1, {1, 2}},
      {"a non-whole sum that passes 2^52", limit / 2 - 0.5, {1, 1}},
      {"negatives", -5, {-1, -2, 7}},
      {"minus zero", 0, {-0.0, -0.0}},
      {"infinity", 1, {inf, 2}},
      {"infinities", 1, {inf, -inf}},
      {"nan", 1, {std::nan(""), 2}},
      {"no values", 7, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    double in_order = r.start;
    for (double v : r.values) in_order += v;
    double sum = r.start;
    add_values(sum, r.values.data(), r.values.size(),
               whole_sum_of(r.values.data(), r.values.size()));
    EXPECT_EQ(bits_of(sum), bits_of(in_order));
  }
}

} // namespace
