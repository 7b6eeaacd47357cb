// The pass, on one thread and on several, against a plain model of the text
// rules on the same inputs: read as a file, at offsets, and as a stream
// from a pipe, through blocks of many sizes. Then the rules that the result
// depends on, each on purpose, and the shapes that end a pass early.
#include "fieldext/extract.h"
#include "fieldsum/field_value.h"
#include "fieldsum/sum.h"
#include "format/block_cut.h"
#include "pass/pass.h"
#include "pass_run.h"
#include "platform/platform.h"
#include "test_input.h"
#include "text_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

namespace {

pass_end end_of(model::ending end) {
  return end == model::TOO_LARGE        ? PASS_RECORD_TOO_LARGE
         : end == model::TOO_FEW_FIELDS ? PASS_TOO_FEW_FIELDS
                                        : PASS_COMPLETE;
}

// The model's sum, each value converted by the full converter.
sum_result model_sum(const std::string& bytes, std::int16_t field) {
  model::sum got = model::sum_of(bytes, field, parse_field_value);
  return {end_of(got.end), bits_of(got.value)};
}

struct extract_result {
  pass_end end;
  std::string extract;
  bool operator==(const extract_result&) const = default;
};

extract_result extract_of(const std::string& bytes, std::vector<int> fields,
                          int threads, std::size_t block_size, bool stream) {
  input_source in(bytes, stream);
  std::vector<std::string> texts;
  for (int f : fields) texts.push_back(std::to_string(f));
  std::vector<char*> arguments;
  for (std::string& t : texts) arguments.push_back(t.data());
  field_table table;
  fill_field_table(arguments.data(), static_cast<int>(arguments.size()), table);
  scratch_file out;
  extract_file file{open(out.path.c_str(), O_WRONLY)};
  pass_end end = extract_input(in.fd(), table, file, threads, block_size);
  EXPECT_TRUE(close_extract(file));
  return {end, out.read()};
}

extract_result model_extract(const std::string& bytes,
                             const std::vector<int>& fields) {
  model::extract got = model::extract_of(bytes, fields);
  return {end_of(got.end), got.lines};
}

// Records of every kind the text rules know, at random: numbers and words,
// empty fields and lines, CR LF and lone CRs, zero bytes, and now and then
// a line too long for a record or a Ctrl-Z, as rare as `rare` makes them.
const std::string MARK = "\xEF\xBB\xBF";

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
  std::string bytes = random() % 4 == 0 ? MARK : "";
  while (bytes.size() < size) {
    if (rare > 0 && random() % static_cast<unsigned>(rare) == 0) bytes += MARK;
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

// Runs every input through its block sizes with 1, 2, 3 and 8 threads, as
// a file and as a stream, and compares what run gives with what the model
// gives: run(bytes, round, threads, block size, stream), expect(bytes,
// round).
template <typename Run, typename Expect>
void compare_with_model(unsigned seed, Run run, Expect expect) {
  std::mt19937 random(seed);
  for (const shape& s : shapes) {
    for (int round = 0; round < 12; ++round) {
      std::string bytes = random_input(random, s.size, round % 3 == 0 ? 0 : 40);
      auto expected = expect(bytes, round);
      for (bool stream : {false, true}) {
        for (std::size_t block : s.block_sizes) {
          for (int threads : {1, 2, 3, 8}) {
            SCOPED_TRACE("size " + std::to_string(s.size) + " round " +
                         std::to_string(round) + " block " +
                         std::to_string(block) + " threads " +
                         std::to_string(threads) +
                         (stream ? " stream" : " file"));
            EXPECT_EQ(run(bytes, round, threads, block, stream), expected);
          }
        }
      }
    }
  }
}

TEST(Pass, SumIsTheModelsSum) {
  auto field = [](int round) { return static_cast<std::int16_t>(round % 5); };
  compare_with_model(
      7,
      [&](const std::string& bytes, int round, int threads, std::size_t block,
          bool stream) {
        return sum_of(bytes, field(round), threads, block, stream);
      },
      [&](const std::string& bytes, int round) {
        return model_sum(bytes, field(round));
      });
}

const std::vector<std::vector<int>> extract_choices = {
    {1}, {3, 1}, {2, 2, 9}, {499}, {70, 5, 64}, {0, 600, 2}};

TEST(Pass, ExtractIsTheModelsExtract) {
  auto fields = [](int round) -> const std::vector<int>& {
    return extract_choices[static_cast<std::size_t>(round) %
                           extract_choices.size()];
  };
  compare_with_model(
      8,
      [&](const std::string& bytes, int round, int threads, std::size_t block,
          bool stream) {
        return extract_of(bytes, fields(round), threads, block, stream);
      },
      [&](const std::string& bytes, int round) {
        return model_extract(bytes, fields(round));
      });
}

// Inputs whose every record is a short whole number, in blocks that give
// the slots of the sum more values than fit, and the sum added at once.
TEST(Pass, ManyShortRecordsAndWholeNumbers) {
  std::string ones;
  std::string mixed;
  for (int i = 0; i < 200000; ++i) {
    ones += "1\n";
    mixed += i % 1000 == 999 ? "0.1\n" : std::to_string(i % 7) + "\n";
  }
  std::string newlines(300000, '\n');
  for (const std::string* bytes : {&ones, &mixed, &newlines}) {
    for (bool stream : {false, true}) {
      for (int threads : {1, 4}) {
        EXPECT_EQ(sum_of(*bytes, 1, threads, PASS_BLOCK_SIZE, stream),
                  model_sum(*bytes, 1));
        EXPECT_EQ(sum_of(*bytes, 2, threads, PASS_BLOCK_SIZE, stream),
                  model_sum(*bytes, 2));
      }
    }
  }
}

// Blocks of whole numbers behind a sum that is not whole, or that is near
// 2^53: added at once, they would round once where one by one they round
// at every step, and the bits would differ.
TEST(Pass, WholeBlocksBehindARoundingSum) {
  auto repeated = [](const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += line;
    return text;
  };
  const std::string rows[] = {
      "0.5\n" + repeated("35184372088831\n", 400), // 2^45 - 1
      repeated("35184372088831\n", 300) + repeated("1\n", 300),
      "-0.25\n" + repeated("-35184372088831\n", 400),
      // The largest that the quick rule takes whole, past 2^53 in a few.
      repeated("999999999999999\n", 400),
  };
  for (const std::string& bytes : rows) {
    const sum_result expected = model_sum(bytes, 1);
    for (bool stream : {false, true}) {
      for (int threads : {1, 3, 8}) {
        for (std::size_t block_size : {64, 1000}) {
          SCOPED_TRACE(testing::Message() << bytes.substr(0, 20) << " threads "
                                          << threads << " block " << block_size
                                          << (stream ? " stream" : " file"));
          EXPECT_EQ(sum_of(bytes, 1, threads, block_size, stream), expected);
        }
      }
    }
    // The row shows something only where adding at once gives other bits.
    double one_by_one = 0.0;
    double first = 0.0;
    std::int64_t rest = 0;
    for (std::size_t at = 0, line = 0; at < bytes.size(); ++line) {
      std::size_t nl = bytes.find('\n', at);
      double value = parse_field_value(bytes.data() + at, bytes.data() + nl);
      one_by_one += value;
      if (line == 0)
        first = value;
      else
        rest += static_cast<std::int64_t>(value);
      at = nl + 1;
    }
    EXPECT_EQ(bits_of(one_by_one), expected.bits);
    EXPECT_NE(bits_of(first + static_cast<double>(rest)), expected.bits);
  }
}

// The characters carried over go on in the next block: across a stream
// block's end, a line of 497 characters and its newline is a record, one of
// 498 is too large.
TEST(BlockCut, CarriedLinesThroughThePass) {
  for (std::size_t n : {496u, 497u, 498u, 499u}) {
    std::string bytes;
    for (int i = 0; i < 130823; ++i) bytes += "1\n";
    bytes += std::string(n, 'x') + "\n5\n";
    for (std::size_t block : {std::size_t{700}, PASS_BLOCK_SIZE}) {
      for (int threads : {1, 2}) {
        SCOPED_TRACE(std::to_string(n) + " " + std::to_string(block) + " " +
                     std::to_string(threads));
        EXPECT_EQ(sum_of(bytes, 1, threads, block, true), model_sum(bytes, 1));
        EXPECT_EQ(sum_of(bytes, 1, threads, block, false), model_sum(bytes, 1));
      }
    }
  }
}

// Holds this thread, and the threads it starts, to two processors while it
// lives, where the system can.
class two_processors {
public:
  two_processors() {
#ifdef __linux__
    held_ =
        sched_getaffinity(0, sizeof old_, &old_) == 0 && CPU_COUNT(&old_) > 2;
    if (!held_) return;
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; ++cpu)
      if (CPU_ISSET(cpu, &old_)) {
        CPU_SET(cpu, &two);
        ++n;
      }
    sched_setaffinity(0, sizeof two, &two);
#endif
  }
  ~two_processors() {
#ifdef __linux__
    if (held_) sched_setaffinity(0, sizeof old_, &old_);
#endif
  }
  two_processors(const two_processors&) = delete;
  two_processors& operator=(const two_processors&) = delete;

private:
#ifdef __linux__
  cpu_set_t old_{};
  bool held_ = false;
#endif
};

// Shapes that end the pass in one block while the blocks behind it fill
// their slots before they end: nothing behind the stop may be consumed.
// Run many times, on all processors and on two; under the schedule stress
// build every run takes another order of events.
TEST(Pass, StopsAheadOfFullSlots) {
  std::string fill;
  for (int i = 0; i < 600000; ++i) fill += "1\n";
  struct stop {
    const char* name;
    std::string bytes;
    std::int16_t field;
  };
  std::vector<stop> stops;
  for (const std::string& in_front : {std::string(), fill.substr(0, 280000)}) {
    stops.push_back({"Ctrl-Z", in_front + "1\x1A\n" + fill, 1});
    stops.push_back({"too large",
                     in_front + "1\n" + std::string(499, 'x') + "\n" + fill,
                     1});
    stops.push_back({"too few fields", in_front + "1,1\n" + fill, 2});
  }
  const int rounds = 6;
  for (bool held : {false, true}) {
    std::unique_ptr<two_processors> hold;
    if (held) hold = std::make_unique<two_processors>();
    for (int round = 0; round < rounds; ++round) {
      for (const stop& s : stops) {
        sum_result sum = model_sum(s.bytes, s.field);
        extract_result extract = model_extract(s.bytes, {s.field, 1});
        for (bool stream : {false, true}) {
          for (int threads : {2, 16}) {
            SCOPED_TRACE(std::string(s.name) + (held ? " on two" : "") +
                         (stream ? " stream " : " file ") +
                         std::to_string(threads));
            EXPECT_EQ(
                sum_of(s.bytes, s.field, threads, PASS_BLOCK_SIZE, stream),
                sum);
            EXPECT_EQ(extract_of(s.bytes, {s.field, 1}, threads,
                                 PASS_BLOCK_SIZE, stream),
                      extract);
          }
        }
      }
    }
  }
}

#ifdef __linux__
// A pass with a thread for every processor holds the thread that runs it
// on one, and lets it go again.
TEST(Pass, ThePassLetsItsThreadGo) {
  const cpu_set_t before = processors_of_this_thread();
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes += "1,2\n";
  EXPECT_EQ(sum_of(bytes, 2, CPU_COUNT(&before), PASS_BLOCK_SIZE, false),
            (sum_result{PASS_COMPLETE, bits_of(400000.0)}));
  cpu_set_t after = processors_of_this_thread();
  EXPECT_TRUE(CPU_EQUAL(&before, &after));
}
#endif

TEST(Pass, ThreadCount) {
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
