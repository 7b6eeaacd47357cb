// The pass on several threads against the pass on one and against a plain
// model of the rules, on any bytes: the sum bit for bit, the exact sum's
// text and the extract byte for byte, with how each pass ended. The first bytes
// choose the block size, the thread count, the field numbers and whether the
// input is a file or a pipe.
#include "fieldext/extract.h"
#include "fieldsum/decimal_sum.h"
#include "fieldsum/field_value.h"
#include "fieldsum/sum.h"
#include "pass/pass.h"
#include "test_input.h"
#include "text_model.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Any ending but the two named failures counts as a complete pass.
pass_end ending_of(model::ending end) {
  return end == model::TOO_LARGE        ? PASS_RECORD_TOO_LARGE
         : end == model::TOO_FEW_FIELDS ? PASS_TOO_FEW_FIELDS
                                        : PASS_COMPLETE;
}

// The sum is held as its bits, so that comparing two runs tells -0.0 from 0.0 and lets identical
// NaNs match, which == on doubles would not.
struct sum_run {
  pass_end end;
  std::uint64_t bits;
};

sum_run run_sum(const std::string& bytes, bool pipe_it, std::int16_t field,
                int threads, std::size_t block) {
  input_source in(bytes, pipe_it);
  double sum = 0.0;
  pass_end end = sum_input(in.fd(), field, sum, threads, block);
  sum_run got{end, 0};
  std::memcpy(&got.bits, &sum, sizeof sum);
  return got;
}

struct exact_run {
  pass_end end;
  std::string text;
};

exact_run run_exact_sum(const std::string& bytes, bool pipe_it,
                        std::int16_t field, int threads, std::size_t block) {
  input_source in(bytes, pipe_it);
  decimal_sum total;
  pass_end end = sum_input_exactly(in.fd(), field, total, threads, block);
  char text[SUM_TEXT_SIZE];
  total.format(text);
  return {end, text};
}

std::string run_extract(const std::string& bytes, bool pipe_it,
                        const field_table& table, int threads,
                        std::size_t block, pass_end& end) {
  input_source in(bytes, pipe_it);
  scratch_file out;
  extract_file extract{open(out.path.c_str(), O_WRONLY)};
  end = extract_input(in.fd(), table, extract, threads, block);
  // The extract must close without an error before its file is read back for comparison.
  check(close_extract(extract));
  return out.read();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 4) return 0;
  static const std::size_t blocks[] = {1, 2, 3, 5, 8, 64, 100, 499, 500, 4096};
  std::size_t block = blocks[data[0] % std::size(blocks)];
  int threads = 2 + data[1] % 7;
  bool pipe_it = data[1] & 0x80;
  auto field = static_cast<std::int16_t>(data[2] % 12);
  const int chosen[3] = {data[3] % 9, 1 + data[3] / 9 % 7,
                         data[3] >= 128 ? 70 : 2};
  char numbers[3][4];
  for (int i = 0; i < 3; ++i)
    std::snprintf(numbers[i], sizeof numbers[i], "%d", chosen[i]);
  char* arguments[3] = {numbers[0], numbers[1], numbers[2]};
  field_table table;
  fill_field_table(arguments, 3, table);
  std::string bytes(reinterpret_cast<const char*>(data) + 4, size - 4);

  sum_run one = run_sum(bytes, false, field, 1, block);
  sum_run many = run_sum(bytes, pipe_it, field, threads, block);
  check(one.end == many.end);
  check(one.bits == many.bits);
  model::sum expected = model::sum_of(bytes, field, parse_field_value);
  std::uint64_t expected_bits;
  std::memcpy(&expected_bits, &expected.value, sizeof expected_bits);
  check(one.end == ending_of(expected.end));
  check(one.bits == expected_bits);

  // The exact sum in any order against the fields of the model's records
  // added one by one.
  exact_run exact_one = run_exact_sum(bytes, false, field, 1, block);
  exact_run exact_many = run_exact_sum(bytes, pipe_it, field, threads, block);
  decimal_sum by_record;
  model::sum_of(bytes, field, [&](const char* begin, const char* end) {
    by_record.add(begin, end);
    return 0.0;
  });
  char by_record_text[SUM_TEXT_SIZE];
  by_record.format(by_record_text);
  check(exact_one.end == one.end && exact_many.end == one.end);
  check(exact_one.text == by_record_text && exact_many.text == by_record_text);

  pass_end one_end;
  pass_end many_end;
  std::string one_extract = run_extract(bytes, false, table, 1, block, one_end);
  std::string many_extract =
      run_extract(bytes, pipe_it, table, threads, block, many_end);
  check(one_end == many_end);
  check(one_extract == many_extract);
  model::extract lines =
      model::extract_of(bytes, {chosen[0], chosen[1], chosen[2]});
  check(one_end == ending_of(lines.end));
  check(one_extract == lines.lines);
  return 0;
}
