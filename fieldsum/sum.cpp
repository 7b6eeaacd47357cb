#include "sum.h"

#include "field_value.h"

#include <cmath>

static constexpr double EXACT_LIMIT = 9007199254740992.0; // 2^53

exact_sum exact_sum_of(const double* values, std::size_t count) {
  exact_sum exact{true, 0, 0};
  for (std::size_t i = 0; i < count; ++i) {
    double v = values[i];
    // Also false for an infinity or a nan.
    if (!(std::fabs(v) <= EXACT_LIMIT)) return {false, 0, 0};
    auto whole = static_cast<std::int64_t>(v);
    if (static_cast<double>(whole) != v) return {false, 0, 0};
    exact.total += whole;
    exact.bound += static_cast<std::uint64_t>(whole < 0 ? -whole : whole);
    if (exact.bound > static_cast<std::uint64_t>(EXACT_LIMIT))
      return {false, 0, 0};
  }
  return exact;
}

void add_values(double& sum, const double* values, std::size_t count) {
  double s = sum;
  for (std::size_t i = 0; i < count; ++i) s += values[i];
  sum = s;
}

void add_values(double& sum, const double* values, std::size_t count,
                const exact_sum& exact) {
  // Every partial sum is then a whole number of magnitude at most 2^53,
  // which a double holds exactly.
  if (exact.whole && std::trunc(sum) == sum &&
      std::fabs(sum) <= EXACT_LIMIT - static_cast<double>(exact.bound)) {
    sum += static_cast<double>(exact.total);
    return;
  }
  add_values(sum, values, count);
}

namespace {

// The workers convert the values, and the turn's holder adds them up in
// record order.
struct summing {
  struct slot {
    exact_sum exact;
    std::size_t count = 0;
    double values[VALUES_PER_SLOT];
  };

  std::int16_t field_number;
  double& sum;

  pass_end run(input_file& block, record& rec, slot& s) const {
    auto put = [&](const char* begin, const char* end) {
      s.values[s.count++] = field_value(begin, end);
      return s.count < VALUES_PER_SLOT ? PASS_COMPLETE : PASS_SLOT_FULL;
    };
    pass_end end = take_records(
        block, rec,
        [&](short_record line) {
          // A field number of 0 or below names no field and is never found.
          if (field_number < 1) return PASS_TOO_FEW_FIELDS;
          short_field field = first_short_field(line);
          if (!skip_short_fields(field, field_number - 1))
            return PASS_TOO_FEW_FIELDS;
          return put(field.begin, field_end(field));
        },
        [&](const record& line) {
          if (field_number < 1) return PASS_TOO_FEW_FIELDS;
          field_cursor field;
          first_field(field, line);
          if (!skip_fields(field, field_number - 1)) return PASS_TOO_FEW_FIELDS;
          return put(field.begin, field.end);
        });
    s.exact = exact_sum_of(s.values, s.count);
    return end;
  }

  bool consume(slot& s, bool) const {
    add_values(sum, s.values, s.count, s.exact);
    s.count = 0;
    return true;
  }
};

} // namespace

pass_end sum_input(int fd, std::int16_t field_number, double& sum, int threads,
                   std::size_t block_size) {
  summing program{field_number, sum};
  return run_pass(fd, program, threads, block_size);
}
