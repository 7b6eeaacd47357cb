// Runs of the pass for the unit tests: the sum of an input, as its bits,
// and the processors that a thread may run on.
#pragma once

#include "fieldsum/sum.h"
#include "pass/program.h"
#include "test_input.h"

#include <cstdint>
#include <cstring>
#include <string>

#ifdef __linux__
#include <sched.h>
#endif

struct sum_result {
  pass_end end;
  std::uint64_t bits;
  bool operator==(const sum_result&) const = default;
};

inline std::uint64_t bits_of(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline sum_result sum_of(const std::string& bytes, std::int16_t field,
                         int threads, std::size_t block_size, bool stream) {
  input_source in(bytes, stream);
  double sum = 0.0;
  pass_end end = sum_input(in.fd(), field, sum, threads, block_size);
  return {end, bits_of(sum)};
}

#ifdef __linux__
inline cpu_set_t processors_of_this_thread() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  return set;
}

#endif
