// The parallel pass against the pass on one thread, on the same inputs:
// read as a file, at offsets, and as a stream from a pipe, through blocks
// of many sizes and with several thread counts.
#include "extract.h"
#include "parallel.h"
#include "sum.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A scratch file, removed when done with.
struct scratch_file {
  std::string path;
  scratch_file() {
    path = testing::TempDir() + "fieldtools-parallel-XXXXXX";
    int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    close(fd);
  }
  ~scratch_file() { unlink(path.c_str()); }
  scratch_file(const scratch_file&) = delete;
  scratch_file& operator=(const scratch_file&) = delete;

  void write(const std::string& bytes) const {
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  std::string read() const {
    std::string bytes;
    int fd = open(path.c_str(), O_RDONLY);
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
      bytes.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return bytes;
  }
};

// The input as the pass reads it: a file, or a pipe that a thread fills.
class input_source {
public:
  input_source(const std::string& bytes, bool stream) {
    if (!stream) {
      file_.write(bytes);
      fd_ = open(file_.path.c_str(), O_RDONLY);
      return;
    }
    // The pass may stop before the pipe is drained, which is no failure of
    // the writer's.
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    fd_ = ends[0];
    writer_ = std::thread([bytes, out = ends[1]] {
      // Written in uneven pieces, so that reads come back short.
      std::size_t at = 0;
      for (std::size_t piece = 1; at < bytes.size(); piece = piece * 3 % 7919) {
        std::size_t n = std::min(piece, bytes.size() - at);
        ssize_t written = ::write(out, bytes.data() + at, n);
        if (written <= 0) break;
        at += static_cast<std::size_t>(written);
      }
      close(out);
    });
  }
  ~input_source() {
    close(fd_);
    if (writer_.joinable()) writer_.join();
  }
  input_source(const input_source&) = delete;
  input_source& operator=(const input_source&) = delete;
  int fd() const { return fd_; }

private:
  scratch_file file_;
  int fd_ = -1;
  std::thread writer_;
};

struct sum_result {
  pass_end end;
  std::uint64_t bits;
  bool operator==(const sum_result&) const = default;
};

sum_result sum_of(const std::string& bytes, std::int16_t field, int threads,
                  std::size_t block_size, bool stream) {
  input_source in(bytes, stream);
  double sum = 0.0;
  pass_end end = threads == 0 ? sum_input(in.fd(), field, sum)
                              : sum_input_in_parallel(in.fd(), field, sum,
                                                      threads, block_size);
  std::uint64_t bits;
  std::memcpy(&bits, &sum, sizeof bits);
  return {end, bits};
}

struct extract_result {
  pass_end end;
  std::string extract;
  bool operator==(const extract_result&) const = default;
};

extract_result extract_of(const std::string& bytes,
                          std::vector<std::string> fields, int threads,
                          std::size_t block_size, bool stream) {
  input_source in(bytes, stream);
  std::vector<char*> arguments;
  for (std::string& f : fields) arguments.push_back(f.data());
  field_table table;
  fill_field_table(arguments.data(), static_cast<int>(arguments.size()), table);
  scratch_file out;
  extract_file file{open(out.path.c_str(), O_WRONLY)};
  pass_end end = threads == 0 ? extract_input(in.fd(), table, file)
                              : extract_input_in_parallel(in.fd(), table, file,
                                                          threads, block_size);
  EXPECT_TRUE(close_extract(file));
  return {end, out.read()};
}

// Records of every kind the text rules know, at random: numbers and words,
// empty fields and lines, CR LF and lone CRs, zero bytes, and now and then
// a line too long for a record or a Ctrl-Z, as rare as `rare` makes them.
std::string random_input(std::mt19937& random, std::size_t size, int rare) {
  static const char* const fields[] = {"1",
                                       "-2.5",
                                       "3e2",
                                       "12abc",
                                       "",
                                       " 7 ",
                                       "0.1",
                                       "x",
                                       "1e400",
                                       "inf",
                                       "9007199254740993",
                                       "4.25",
                                       "\"a",
                                       "b\"",
                                       "-0",
                                       ".5"};
  std::string bytes;
  while (bytes.size() < size) {
    int n = 1 + static_cast<int>(random() % 9);
    if (random() % 50 == 0) n = 60 + static_cast<int>(random() % 60);
    for (int i = 0; i < n; ++i) {
      if (i > 0) bytes += ',';
      bytes += fields[random() % std::size(fields)];
      if (random() % 40 == 0) bytes += '\0';
      if (random() % 60 == 0) bytes += '\r';
    }
    if (rare > 0 && random() % static_cast<unsigned>(rare) == 0)
      bytes += std::string(450 + random() % 100, 'y');
    if (rare > 0 && random() % static_cast<unsigned>(4 * rare) == 0)
      bytes += '\x1A';
    bytes += random() % 3 == 0 ? "\r\n" : "\n";
  }
  if (random() % 2) bytes.pop_back(); // a last line without its newline
  return bytes;
}

struct shape {
  std::size_t size;
  std::vector<std::size_t> block_sizes;
};

// Small inputs through tiny blocks, larger ones through larger blocks.
const shape shapes[] = {
    {300, {1, 2, 3, 7}},
    {3000, {13, 64, 499, 500, 501}},
    {60000, {1000, 4096, 16384}},
};

// Runs every input, each through its block sizes with 2, 3 and 8 threads,
// as a file and as a stream, and compares what run gives with what it
// gives on one thread: run(bytes, round, threads, block size, stream), 0
// threads for the pass on one thread.
template <typename Run> void compare_with_one_thread(unsigned seed, Run run) {
  std::mt19937 random(seed);
  for (const shape& s : shapes) {
    for (int round = 0; round < 12; ++round) {
      std::string bytes = random_input(random, s.size, round % 3 == 0 ? 0 : 40);
      for (bool stream : {false, true}) {
        auto one = run(bytes, round, 0, 0, stream);
        for (std::size_t block : s.block_sizes) {
          for (int threads : {2, 3, 8}) {
            SCOPED_TRACE("size " + std::to_string(s.size) + " round " +
                         std::to_string(round) + " block " +
                         std::to_string(block) + " threads " +
                         std::to_string(threads) +
                         (stream ? " stream" : " file"));
            EXPECT_EQ(run(bytes, round, threads, block, stream), one);
          }
        }
      }
    }
  }
}

TEST(ParallelPass, SumIsTheSumOnOneThread) {
  compare_with_one_thread(7, [](const std::string& bytes, int round,
                                int threads, std::size_t block, bool stream) {
    auto field = static_cast<std::int16_t>(1 + round % 4);
    return sum_of(bytes, field, threads, block, stream);
  });
}

TEST(ParallelPass, ExtractIsTheExtractOnOneThread) {
  const std::vector<std::vector<std::string>> choices = {
      {"1"}, {"3", "1"}, {"2", "2", "9"}, {"499"}, {"70", "5", "64"}};
  compare_with_one_thread(8, [&](const std::string& bytes, int round,
                                 int threads, std::size_t block, bool stream) {
    const auto& fields =
        choices[static_cast<std::size_t>(round) % choices.size()];
    return extract_of(bytes, fields, threads, block, stream);
  });
}

// Inputs whose every record is a short whole number, in blocks that give
// the slots of the sum more values than fit, and the sum added at once.
TEST(ParallelPass, ManyShortRecordsAndWholeNumbers) {
  std::string ones;
  std::string mixed;
  for (int i = 0; i < 200000; ++i) {
    ones += "1\n";
    mixed += i % 1000 == 999 ? "0.1\n" : std::to_string(i % 7) + "\n";
  }
  std::string newlines(300000, '\n');
  for (const std::string* bytes : {&ones, &mixed, &newlines}) {
    for (bool stream : {false, true}) {
      sum_result one = sum_of(*bytes, 1, 0, 0, stream);
      EXPECT_EQ(sum_of(*bytes, 1, 4, PASS_BLOCK_SIZE, stream), one);
      EXPECT_EQ(sum_of(*bytes, 2, 4, PASS_BLOCK_SIZE, stream),
                sum_of(*bytes, 2, 0, 0, stream));
    }
  }
}

TEST(ParallelPass, ThreadCount) {
  struct {
    const char* setting;
    int processors;
    int threads;
  } const cases[] = {
      {nullptr, 6, 6}, {"", 6, 6},
      {"3", 6, 3},     {"1", 6, 1},
      {"0", 6, 6},     {"-2", 6, 6},
      {"2x", 6, 6},    {" 2", 6, 6},
      {"1.5", 6, 6},   {"99999999999", 6, MAX_PASS_THREADS},
      {nullptr, 0, 1}, {nullptr, 400, MAX_PASS_THREADS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    EXPECT_EQ(pass_threads(c.setting, c.processors), c.threads);
  }
}

} // namespace
