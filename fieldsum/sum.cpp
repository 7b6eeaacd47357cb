#include "sum.h"

#include "field_value.h"

#include <cmath>

void exact_sum::add(double value) {
  // Also false for an infinity or a nan.
  if (std::fabs(value) <= EXACT_LIMIT) {
    auto as_whole = static_cast<std::int64_t>(value);
    if (static_cast<double>(as_whole) == value) {
      add_whole(as_whole);
      return;
    }
  }
  other = true;
}

exact_sum exact_sum_of(const double* values, std::size_t count) {
  exact_sum exact;
  for (std::size_t i = 0; i < count; ++i) exact.add(values[i]);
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
  if (exact.whole() && std::trunc(sum) == sum &&
      std::fabs(sum) <= EXACT_LIMIT - static_cast<double>(exact.bound)) {
    sum += static_cast<double>(exact.sum());
    return;
  }
  add_values(sum, values, count);
}

namespace {

// The workers convert the values, and the turn's holder adds them up in
// record order.
struct summing {
  struct slot {
    exact_sum exact{};
    std::size_t count = 0;
    double values[VALUES_PER_SLOT];
  };

  std::int16_t field_number;
  double& sum;

  pass_end run(input_file& block, record& rec, slot& s) const {
    // The exact sum is kept as the values are taken, in registers for the
    // run: most fields are whole numbers, read without a double.
    exact_sum exact = s.exact;
    std::size_t count = s.count;
    double* const values = s.values;
    auto put = [&](const char* begin, const char* end) {
      std::int64_t whole;
      double value;
      if (whole_field_value(begin, end, whole)) {
        value = static_cast<double>(whole);
        exact.add_whole(whole);
      } else {
        value = field_value(begin, end);
        exact.add(value);
      }
      values[count++] = value;
      return count < VALUES_PER_SLOT ? PASS_COMPLETE : PASS_SLOT_FULL;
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
    s.exact = exact;
    s.count = count;
    return end;
  }

  bool consume(slot& s, bool) const {
    add_values(sum, s.values, s.count, s.exact);
    s.count = 0;
    s.exact = exact_sum{};
    return true;
  }
};

} // namespace

pass_end sum_input(int fd, std::int16_t field_number, double& sum, int threads,
                   std::size_t block_size) {
  summing program{field_number, sum};
  return run_pass(fd, program, threads, block_size);
}
