#include "fieldsum/sum.h"

#include "fieldsum/decimal_sum.h"
#include "fieldsum/field_value.h"
#include "format/fields.h"
#include "pass/ledger.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <new>

void whole_sum::add(double value) {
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

whole_sum whole_sum_of(const double* values, std::size_t count) {
  whole_sum exact;
  for (std::size_t i = 0; i < count; ++i) exact.add(values[i]);
  return exact;
}

void add_values(double& sum, const double* values, std::size_t count) {
  double s = sum;
  for (std::size_t i = 0; i < count; ++i) s += values[i];
  sum = s;
}

bool adds_at_once(double sum, std::uint64_t bound) {
  // Every partial sum is then a whole number of magnitude at most 2^53,
  // which a double holds exactly. A bound past 2^53 may not convert exactly.
  return bound <= static_cast<std::uint64_t>(EXACT_LIMIT) &&
         std::trunc(sum) == sum &&
         std::fabs(sum) <= EXACT_LIMIT - static_cast<double>(bound);
}

bool adds_at_once(double sum, const whole_sum& exact) {
  return exact.all_whole() && adds_at_once(sum, exact.bound);
}

void add_values(double& sum, const double* values, std::size_t count,
                const whole_sum& exact) {
  if (adds_at_once(sum, exact))
    sum += static_cast<double>(exact.sum());
  else
    add_values(sum, values, count);
}

namespace {

// A field lies in its block, which has SCAN_SLACK bytes behind it.
static_assert(FIELD_VALUE_READS <= SCAN_SLACK &&
                  QUICK_WHOLE_READS <= SCAN_SLACK,
              "field_value and quick_whole_first read within the block and "
              "its slack");

// The total of a block's prefix cannot wrap around. Its values are below
// 10^15, and each takes its digits and a comma or newline of the bytes
// that the block's records span: values of 15 digits, and one shorter one,
// make the most.
constexpr std::size_t MOST_PREFIX_WHOLE_VALUES =
    BLOCK_RECORDS_SPAN / (QUICK_DIGITS + 1) + 1;
static_assert(QUICK_DIGITS == 15 && MOST_PREFIX_WHOLE_VALUES <=
                                        UINT64_MAX / 1'000'000'000'000'000,
              "a block's prefix total fits 64 bits");

// What a sum reads of each record.
fields_read one_field(std::int16_t number) {
  fields_read read;
  read.add(number);
  return read;
}

// Runs the records of the block that are still ahead, giving put the text
// of field field_number of each; as take_records. Skip is field_number - 1,
// or ANY_SKIP.
inline constexpr int ANY_SKIP = -1;
template <int Skip, typename Put>
run_end take_fields_skipping(block_buffer& block, std::int16_t field_number,
                             Put put) {
  const int skip = Skip == ANY_SKIP ? field_number - 1 : Skip;
  // A field number of 0 or below names no field, and is refused by the
  // skips too.
  return take_records(block.in, block.rec, [&](const auto& line) {
    auto field = first_field(line);
    if (!skip_fields(field, skip)) return STOP_TOO_FEW_FIELDS;
    return put(field_begin(field), field_end(field));
  });
}

// Where records are short enough that the steps of each record take most
// of the time, they have few fields, and the field is one of the first. For
// those fields the loop is built with the fields to skip as a constant,
// which takes a tenth of the steps of each record away.
template <typename Put>
run_end take_fields(block_buffer& block, std::int16_t field_number, Put put) {
  switch (field_number) {
  case 1:
    return take_fields_skipping<0>(block, field_number, put);
  case 2:
    return take_fields_skipping<1>(block, field_number, put);
  case 3:
    return take_fields_skipping<2>(block, field_number, put);
  default:
    return take_fields_skipping<ANY_SKIP>(block, field_number, put);
  }
}

// The workers convert the values, and the turn's holder adds them up in
// record order.
//
// Most blocks hold whole numbers alone, and those need not be kept one by
// one: their exact sum is added at once, where the sum they go to is whole
// too and stays within 2^53. So the first run of a file's block keeps only
// the exact sum of its first values, the prefix, as long as they are small
// whole numbers; from the first other value on, it keeps the values. Where
// the sum turns out not to take the prefix at once, the turn's holder reads
// the block again, into a buffer of its own, and adds the prefix's values
// one by one. That is rare, since once a value ends a prefix, or the sum is
// past 2^52 or not whole, the runs that start keep every value.
//
// What the slots cost: VALUES_PER_SLOT doubles, 514 KiB, of which a block
// of whole numbers touches none, and 2 slots and a bit for each worker.
struct summing {
  static constexpr ledger::program_room ROOM = ledger::SUMMER;

  struct slot {
    // The sum of the values not kept, ahead of those kept: whole numbers of
    // at most QUICK_DIGITS digits and no sign; and where they were read.
    std::uint64_t prefix_total = 0;
    std::size_t prefix_count = 0;
    const file_input* file = nullptr;
    std::size_t block = 0;
    whole_sum exact{}; // of the values kept
    std::size_t count = 0;
    bool resumed = false; // the block's run goes on behind a full slot
    double values[VALUES_PER_SLOT];
  };

  std::int16_t field_number;
  double& sum;
  // Where a prefix is read again; without it, every value is kept.
  std::unique_ptr<block_buffer> again;
  std::atomic<bool> keep_values{false}; // runs that start keep every value

  // The pass has one slot: a run starts with everything in front of it
  // added up, and adds its values to the sum itself, each addition waiting
  // for the one before while the next records are read.
  bool in_order = false;

  fields_read fields() const { return one_field(field_number); }

  void slots_made(std::size_t count) { in_order = count == 1; }

  run_end run(block_buffer& block, slot& s) {
    if (!s.resumed && block.file && again &&
        !keep_values.load(std::memory_order_relaxed)) {
      s.file = block.file;
      s.block = block.sequence;
      run_end end = run_prefix(block, s);
      if (!end.paused) return end;
    }
    if (in_order && s.count == 0 && s.prefix_count == 0)
      return run_in_order(block);
    // Kept in registers for the run.
    whole_sum exact = s.exact;
    std::size_t count = s.count;
    double* const values = s.values;
    run_end end = take_fields(
        block, field_number, [&](const char* begin, const char* end) {
          std::int64_t whole = 0;
          double value = 0.0;
          // Until a value is not whole, the word is tried first.
          const quick_form form =
              exact.other ? quick_field_value(begin, end, whole, value)
                          : quick_whole_first(begin, end, whole, value);
          return keep(form, whole, value, begin, end, exact, values, count);
        });
    s.exact = exact;
    s.count = count;
    s.resumed = end.paused;
    return end;
  }

  run_end run_in_order(block_buffer& block) {
    double total = sum;
    bool wholes = true; // the word is tried first while values are whole
    run_end end = take_fields(
        block, field_number, [&](const char* begin, const char* end) {
          std::int64_t whole = 0;
          double value = 0.0;
          const quick_form form =
              wholes ? quick_whole_first(begin, end, whole, value)
                     : quick_field_value(begin, end, whole, value);
          wholes = form == WHOLE_FORM;
          if (form == WHOLE_FORM)
            value = static_cast<double>(whole);
          else if (form == OTHER_FORM)
            value = field_value(begin, end);
          total += value;
          return NEXT_RECORD;
        });
    sum = total;
    return end;
  }

  // The first run of a block: the prefix, in a loop of its own, so that its
  // two variables stay in registers. The loop is built into this function,
  // flattened: a record loop left out of line was given their addresses,
  // and added to them in memory on every record. The value that ends the
  // prefix is kept, and the run pauses behind it, to go on keeping the
  // values.
  [[gnu::flatten]] run_end run_prefix(block_buffer& block, slot& s) {
    std::uint64_t total = 0;
    std::size_t count = 0;
    run_end end = take_fields(
        block, field_number, [&](const char* begin, const char* end) {
          std::int64_t whole = 0;
          double value = 0.0;
          const quick_form form = quick_whole_first(begin, end, whole, value);
          if (form == WHOLE_FORM) {
            total += static_cast<std::uint64_t>(whole);
            ++count;
            return NEXT_RECORD;
          }
          keep_values.store(true, std::memory_order_relaxed);
          keep(form, whole, value, begin, end, s.exact, s.values, s.count);
          // Not full with one value.
          return PAUSE_BEHIND;
        });
    s.prefix_total = total;
    s.prefix_count = count;
    // A total past 2^53 is added again one by one, and the runs that start
    // from now on keep their values.
    if (total > static_cast<std::uint64_t>(EXACT_LIMIT))
      keep_values.store(true, std::memory_order_relaxed);
    return end;
  }

  // Keeps a field's value, of the form that quick_field_value found.
  static record_step keep(quick_form form, std::int64_t whole, double value,
                          const char* begin, const char* end, whole_sum& exact,
                          double* values, std::size_t& count) {
    if (form == WHOLE_FORM) {
      value = static_cast<double>(whole);
      exact.add_whole(whole);
    } else {
      if (form == OTHER_FORM) value = field_value(begin, end);
      // Once a value is not whole, the others need no look.
      if (!exact.other) exact.add(value);
    }
    values[count++] = value;
    return count < VALUES_PER_SLOT ? NEXT_RECORD : PAUSE_BEHIND;
  }

  pass_end consume(slot& s) {
    pass_end got = PASS_COMPLETE;
    if (s.prefix_count > 0) {
      if (adds_at_once(sum, s.prefix_total))
        sum += static_cast<double>(s.prefix_total);
      else
        got = add_prefix_again(s);
    }
    if (got == PASS_COMPLETE) add_values(sum, s.values, s.count, s.exact);
    // A sum that could not take 2^52 more at once is not whole, or past
    // 2^52: prefixes would seldom be added at once.
    if (!adds_at_once(sum, std::uint64_t{1} << 52))
      keep_values.store(true, std::memory_order_relaxed);
    s.prefix_total = 0;
    s.prefix_count = 0;
    s.exact = whole_sum{};
    s.count = 0;
    return got;
  }

  // Adds the prefix of the slot's block one by one, read again. The second
  // read must give what the first gave: as many values, each a whole
  // number of the prefix's form, with the same total. A file that no longer
  // holds them changed between the reads, and can no longer be read as it
  // was.
  pass_end add_prefix_again(const slot& s) {
    read_file_block(*s.file, *again, s.block);
    double total = sum;
    std::uint64_t whole_total = 0;
    std::size_t left = s.prefix_count;
    bool same_form = true;
    take_fields(*again, field_number, [&](const char* begin, const char* end) {
      std::int64_t whole = 0;
      double value = 0.0;
      if (quick_field_value(begin, end, whole, value) != WHOLE_FORM) {
        same_form = false;
        return PAUSE_BEHIND;
      }
      whole_total += static_cast<std::uint64_t>(whole);
      total += static_cast<double>(whole);
      return --left > 0 ? NEXT_RECORD : PAUSE_BEHIND;
    });
    if (!same_form || left > 0 || whole_total != s.prefix_total)
      return PASS_READ_ERROR;
    sum = total;
    return PASS_COMPLETE;
  }
};

static_assert(pass_program<summing>);

// The exact sum needs no order: each block's values are added up in its
// slot, and the slots into the total as they come.
struct summing_exactly {
  static constexpr ledger::program_room ROOM = ledger::SUMMER;

  struct slot {
    decimal_sum part;
  };

  std::int16_t field_number;
  decimal_sum& total;

  fields_read fields() const { return one_field(field_number); }

  run_end run(block_buffer& block, slot& s) {
    decimal_sum& part = s.part;
    decimal_sum::quick_total whole;
    run_end end = take_fields(block, field_number,
                              [&](const char* begin, const char* end) {
                                part.add(begin, end, whole);
                                return NEXT_RECORD;
                              });
    part.add_whole(whole);
    return end;
  }

  pass_end consume(slot& s) {
    total.add(s.part);
    s.part = decimal_sum{};
    return PASS_COMPLETE;
  }
};

static_assert(pass_program<summing_exactly>);
static_assert(sizeof(summing_exactly::slot) <= ledger::SUMMER.slot);
static_assert(sizeof(summing::slot) <= ledger::SUMMER.slot &&
                  ledger::WORKER <= ledger::SUMMER.own,
              "the summer's slots and its block read again keep the ledger");

} // namespace

pass_end sum_input(int fd, std::int16_t field_number, double& sum, int threads,
                   std::size_t block_size) {
  summing program{field_number, sum, nullptr};
  try {
    program.again = std::make_unique<block_buffer>();
  } catch (const std::bad_alloc&) {
  }
  return run_pass(fd, program, threads, block_size);
}

pass_end sum_input_exactly(int fd, std::int16_t field_number,
                           decimal_sum& total, int threads,
                           std::size_t block_size) {
  summing_exactly program{field_number, total};
  return run_pass(fd, program, threads, block_size);
}
