// The pass of the field summer.
#pragma once

#include "parallel.h"
#include "pass.h"
#include "record.h"

#include <cstddef>
#include <cstdint>

// Up to this many values of a block are kept at once. A block of records of
// four characters or more fits, with the record that runs into its trail
// and the characters a stream carries in front of it, and room for one
// more, so that its last record does not fill the slot: a worker whose slot
// is full must wait for its turn to empty it. Shorter records fill the slot
// first, and its values are added up before the block's run goes on.
inline constexpr std::size_t VALUES_PER_SLOT =
    (PASS_BLOCK_SIZE + 2 * std::size_t{MAX_RECORD_LENGTH}) / 4 + 1;

// Values that a double adds up exactly, in any order: whole numbers whose
// magnitudes add up to at most 2^53.
struct exact_sum {
  bool whole;          // every value is such a number
  std::int64_t total;  // their sum
  std::uint64_t bound; // the sum of their magnitudes
};

exact_sum exact_sum_of(const double* values, std::size_t count);

// Adds the values to sum one by one, in order, as doubles. When both the sum
// and the values are whole numbers that stay within 2^53, no addition
// rounds, and their total is added at once.
void add_values(double& sum, const double* values, std::size_t count,
                const exact_sum& exact);
void add_values(double& sum, const double* values, std::size_t count);

// Adds the value of field field_number of every record of the input fd to
// sum, in record order, with up to threads workers reading block_size bytes
// at a time. When a record stops the pass, the sum holds the records before
// it.
pass_end sum_input(int fd, std::int16_t field_number, double& sum, int threads,
                   std::size_t block_size = PASS_BLOCK_SIZE);
