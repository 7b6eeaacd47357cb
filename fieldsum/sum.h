// The pass of the field summer.
#pragma once

#include "fieldsum/decimal_sum.h"
#include "format/record.h"
#include "pass/pass.h"
#include "pass/program.h"

#include <cstddef>
#include <cstdint>

// Up to this many values of a block are kept at once. A block of records of
// four characters or more fits, with the record that runs into its trail
// and the characters a stream carries in front of it, and room for one
// more, so that its last record does not fill the slot: a worker whose slot
// is full must wait for its turn to empty it. Shorter records fill the slot
// first, and its values are added up before the block's run goes on.
inline constexpr std::size_t VALUES_PER_SLOT = BLOCK_RECORDS_SPAN / 4 + 1;

inline constexpr double EXACT_LIMIT = 9007199254740992.0; // 2^53

// Values that a double adds up exactly, in any order: whole numbers whose
// magnitudes add up to at most 2^53. Kept as the values are taken, with
// nothing in the way of the next value but three additions.
struct whole_sum {
  std::uint64_t total = 0;  // their sum, in two's complement
  std::uint64_t bound = 0;  // the sum of their magnitudes
  std::uint64_t larger = 0; // their magnitudes, or-ed together
  bool other = false;       // a value that is no whole number was taken

  // Magnitudes below 2^46, fewer than 2^18 of them, cannot wrap the bound;
  // a larger one makes the values be added one by one, as are values that
  // are not whole.
  static constexpr std::uint64_t LARGE = std::uint64_t{1} << 46;

  // A whole number of magnitude at most 2^53.
  void add_whole(std::int64_t value) {
    auto magnitude = static_cast<std::uint64_t>(value < 0 ? -value : value);
    total += static_cast<std::uint64_t>(value);
    bound += magnitude;
    larger |= magnitude;
  }
  void add(double value);
  bool all_whole() const {
    return !other && larger < LARGE &&
           bound <= static_cast<std::uint64_t>(EXACT_LIMIT);
  }
  std::int64_t sum() const { return static_cast<std::int64_t>(total); }
};

static_assert(VALUES_PER_SLOT < std::size_t{1} << 18);

// The whole_sum of up to 2^18 values.
whole_sum whole_sum_of(const double* values, std::size_t count);

// Whether adding the values of exact to sum at once gives the bits that
// adding them one by one in order gives: where both the sum and the values
// are whole numbers that stay within 2^53, no addition rounds.
bool adds_at_once(double sum, const whole_sum& exact);
// The same for whole numbers whose magnitudes add up to bound.
bool adds_at_once(double sum, std::uint64_t bound);

// Adds the values to sum one by one, in order, as doubles; their total at
// once where that gives the same.
void add_values(double& sum, const double* values, std::size_t count,
                const whole_sum& exact);
void add_values(double& sum, const double* values, std::size_t count);

// Adds the value of field field_number of every record of the input fd to
// sum, in record order, with up to threads workers reading block_size bytes
// at a time. When a record stops the pass, the sum holds the records before
// it.
pass_end sum_input(int fd, std::int16_t field_number, double& sum, int threads,
                   std::size_t block_size = PASS_BLOCK_SIZE);

// The same, adding the values exactly as they are written, to total.
pass_end sum_input_exactly(int fd, std::int16_t field_number,
                           decimal_sum& total, int threads,
                           std::size_t block_size = PASS_BLOCK_SIZE);
