#include "sum.h"

#include "field_value.h"

#include "parallel.h"

#include <bit>
#include <cmath>
#include <memory>

// Takes the short records ahead in bulk: field field_number is found off the
// record's comma mask. Gives false when the pass stops, with why.
static bool sum_short_records(input_file& in, int field_number,
                              value_sink& sink, pass_end& why) {
  return take_short_records(in, [&](short_record rec) {
    // One field for each comma, the terminator included: the last comma
    // left ends the field.
    std::uint64_t commas = rec.commas;
    const char* begin = rec.text;
    for (int k = 1; k < field_number; ++k) {
      begin = rec.text + std::countr_zero(commas) + 1;
      commas &= commas - 1;
      if (commas == 0) {
        why = PASS_TOO_FEW_FIELDS;
        return false;
      }
    }
    if (sink.put(field_value(begin, rec.text + std::countr_zero(commas))))
      return true;
    why = PASS_WRITE_ERROR;
    return false;
  });
}

pass_end sum_field(input_file& in, record& rec, std::int16_t field_number,
                   value_sink& sink) {
  bool bulk = field_number >= 1;
  for (;;) {
    pass_end why = PASS_COMPLETE;
    if (bulk && !sum_short_records(in, field_number, sink, why)) return why;
    record_result got = read_record(in, rec);
    if (got == RECORD_END) return PASS_COMPLETE;
    if (got == RECORD_READ_ERROR) return PASS_READ_ERROR;
    if (got == RECORD_TOO_LARGE) return PASS_RECORD_TOO_LARGE;
    // A field number of 0 or below names no field and is never found.
    if (field_number < 1) return PASS_TOO_FEW_FIELDS;
    field_cursor field;
    first_field(field, rec);
    if (!skip_fields(field, field_number - 1)) return PASS_TOO_FEW_FIELDS;
    if (!sink.put(field_value(field.begin, field.end))) return PASS_WRITE_ERROR;
  }
}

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

// On one thread the values are added up as soon as the sink is full.
class adding_sink final : public value_sink {
public:
  // The store is filled before it is read.
  // cppcheck-suppress uninitMemberVar
  explicit adding_sink(double& sum) : value_sink(store_, 4096), sum_(sum) {}
  bool hand_on() override {
    add_values(sum_, values, count);
    count = 0;
    return true;
  }

private:
  double store_[4096];
  double& sum_;
};

// A block of records of four characters or more fits. Shorter records fill
// the slot before the block ends, and it is handed on early.
constexpr std::size_t VALUES_PER_SLOT =
    (PASS_BLOCK_SIZE + 2 * std::size_t{MAX_RECORD_LENGTH}) / 4 + 1;

// The values of one block, with what makes adding them up quick. A full
// slot is handed on early.
class sum_slot final : public value_sink {
public:
  // The store is filled before it is read.
  // cppcheck-suppress uninitMemberVar
  sum_slot() : value_sink(store_, VALUES_PER_SLOT) {}
  bool hand_on() override {
    exact = exact_sum_of(values, count);
    return turn->hand_on_early();
  }

  exact_sum exact{};
  block_turn* turn = nullptr;

private:
  double store_[VALUES_PER_SLOT];
};

// The workers convert the values; they are added up in record order.
class parallel_sum final : public block_pass {
public:
  parallel_sum(std::int16_t field_number, double& sum, int threads)
      : field_number_(field_number), sum_(sum),
        slots_(new sum_slot[static_cast<std::size_t>(pass_slots(threads))]) {}

  pass_end run_block(input_file& block, record& rec,
                     block_turn& turn) override {
    sum_slot& slot = slots_[static_cast<std::size_t>(turn.slot())];
    slot.count = 0;
    slot.turn = &turn;
    pass_end end = sum_field(block, rec, field_number_, slot);
    slot.exact = exact_sum_of(slot.values, slot.count);
    return end;
  }

  bool hand_on(int index) override {
    sum_slot& slot = slots_[static_cast<std::size_t>(index)];
    add_values(sum_, slot.values, slot.count, slot.exact);
    slot.count = 0;
    return true;
  }

private:
  std::int16_t field_number_;
  double& sum_;
  std::unique_ptr<sum_slot[]> slots_;
};

} // namespace

pass_end sum_input(int fd, std::int16_t field_number, double& sum) {
  auto buffer = std::make_unique<input_buffer<INPUT_BLOCK_SIZE>>();
  auto rec = std::make_unique<record>();
  input_file in;
  attach_input(in, fd, *buffer);
  adding_sink sink(sum);
  pass_end end = sum_field(in, *rec, field_number, sink);
  sink.hand_on();
  return end;
}

pass_end sum_input_in_parallel(int fd, std::int16_t field_number, double& sum,
                               int threads, std::size_t block_size) {
  parallel_sum program(field_number, sum, threads);
  return run_parallel_pass(fd, program, threads, block_size);
}
