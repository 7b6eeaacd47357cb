// The pass of the field summer.
#pragma once

#include "parallel.h"
#include "pass.h"
#include "record.h"

#include <cstddef>
#include <cstdint>

// The values of the chosen field, in record order, gathered to be added up.
class value_sink {
public:
  double* values;
  std::size_t count = 0;
  std::size_t capacity;

  value_sink(double* values, std::size_t capacity)
      : values(values), capacity(capacity) {}
  virtual ~value_sink() = default;

  // Takes the values gathered, in order, and empties the sink; false stops
  // the pass.
  virtual bool hand_on() = 0;

  bool put(double value) {
    values[count++] = value;
    return count < capacity || hand_on();
  }

protected:
  value_sink(const value_sink&) = default;
  value_sink& operator=(const value_sink&) = default;
};

// Puts the value of field field_number of every record into the sink, in
// record order, until the input ends or a record stops the pass. The values
// of the records before the one that stopped it are in the sink or handed
// on; the rest of the sink is left to the caller.
pass_end sum_field(input_file& in, record& rec, std::int16_t field_number,
                   value_sink& sink);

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
// sum, in record order, on this thread alone. When a record stops the pass,
// the sum holds the records before it.
pass_end sum_input(int fd, std::int16_t field_number, double& sum);

// sum_input with up to threads workers: the same sum, bit for bit.
pass_end sum_input_in_parallel(int fd, std::int16_t field_number, double& sum,
                               int threads,
                               std::size_t block_size = PASS_BLOCK_SIZE);
