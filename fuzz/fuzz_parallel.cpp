// The pass on several threads against the pass on one and against a plain
// model of the rules, on any bytes: the sum bit for bit and the extract
// byte for byte, with how each pass ended. The first bytes choose the block
// size, the thread count, the field numbers and whether the input is a
// file or a pipe.
#include "extract.h"
#include "field_value.h"
#include "parallel.h"
#include "sum.h"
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

// A scratch file holding bytes.
struct scratch {
  char path[32] = "/tmp/fieldtools-fuzz-XXXXXX";
  explicit scratch(const std::string& bytes) {
    int fd = mkstemp(path);
    check(fd >= 0);
    check(write(fd, bytes.data(), bytes.size()) ==
          static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  ~scratch() { unlink(path); }
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;
  std::string read_back() const {
    std::string bytes;
    int fd = open(path, O_RDONLY);
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
      bytes.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return bytes;
  }
};

// Opens the input as a file, or as a pipe that a thread fills.
int open_input(const scratch& file, bool pipe_it, std::thread& writer,
               const std::string& bytes) {
  if (!pipe_it) return open(file.path, O_RDONLY);
  int ends[2];
  check(pipe(ends) == 0);
  writer = std::thread([&bytes, out = ends[1]] {
    for (std::size_t at = 0; at < bytes.size();) {
      ssize_t n = write(out, bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    close(out);
  });
  return ends[0];
}

pass_end ending_of(model::ending end) {
  return end == model::TOO_LARGE        ? PASS_RECORD_TOO_LARGE
         : end == model::TOO_FEW_FIELDS ? PASS_TOO_FEW_FIELDS
                                        : PASS_COMPLETE;
}

struct sum_run {
  pass_end end;
  std::uint64_t bits;
};

sum_run run_sum(const scratch& file, const std::string& bytes, bool pipe_it,
                std::int16_t field, int threads, std::size_t block) {
  std::thread writer;
  int fd = open_input(file, pipe_it, writer, bytes);
  double sum = 0.0;
  pass_end end = sum_input(fd, field, sum, threads, block);
  close(fd);
  if (writer.joinable()) writer.join();
  sum_run got{end, 0};
  std::memcpy(&got.bits, &sum, sizeof sum);
  return got;
}

std::string run_extract(const scratch& file, const std::string& bytes,
                        bool pipe_it, const field_table& table, int threads,
                        std::size_t block, pass_end& end) {
  std::thread writer;
  int fd = open_input(file, pipe_it, writer, bytes);
  scratch out("");
  extract_file extract{open(out.path, O_WRONLY)};
  end = extract_input(fd, table, extract, threads, block);
  check(close_extract(extract));
  close(fd);
  if (writer.joinable()) writer.join();
  return out.read_back();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 4) return 0;
  std::signal(SIGPIPE, SIG_IGN);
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
  scratch file(bytes);

  sum_run one = run_sum(file, bytes, false, field, 1, block);
  sum_run many = run_sum(file, bytes, pipe_it, field, threads, block);
  check(one.end == many.end);
  check(one.bits == many.bits);
  model::sum expected = model::sum_of(bytes, field, parse_field_value);
  std::uint64_t expected_bits;
  std::memcpy(&expected_bits, &expected.value, sizeof expected_bits);
  check(one.end == ending_of(expected.end));
  check(one.bits == expected_bits);

  pass_end one_end;
  pass_end many_end;
  std::string one_extract =
      run_extract(file, bytes, false, table, 1, block, one_end);
  std::string many_extract =
      run_extract(file, bytes, pipe_it, table, threads, block, many_end);
  check(one_end == many_end);
  check(one_extract == many_extract);
  model::extract lines =
      model::extract_of(bytes, {chosen[0], chosen[1], chosen[2]});
  check(one_end == ending_of(lines.end));
  check(one_extract == lines.lines);
  return 0;
}
