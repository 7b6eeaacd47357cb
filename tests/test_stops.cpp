// Where a run stops early, it stops there on every thread count: nothing
// behind the stop reaches the sum or the extract, a stream is read no
// further than its end for the run, and the messages and status are those
// of the first event in record order.
#include "program_run.h"

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Stops : public ProgramTest {};

const std::string TOO_LARGE = "\n* Record too large *\n";

std::string many_ones() {
  std::string ones;
  for (int i = 0; i < 600000; ++i) ones += "1\n";
  return ones;
}

// A stop in the first block, and one in the second, with short records
// behind it that fill their slots before their blocks end.
TEST_F(Stops, NothingBehindAStopIsTaken) {
  const std::string ones = many_ones();
  const std::string in_front = ones.substr(0, 280000);
  const std::string x499(499, 'x');
  struct shape {
    const char* name;
    std::string input;
    const char* field;
    std::string sum_output;
    int status;
    bool extract; // fieldext stops there too
  } const shapes[] = {
      {"Ctrl-Z", "1\x1A\n" + ones, "1", BANNER + sum_report("1.000000"), 0,
       true},
      {"late Ctrl-Z", in_front + "1\x1A\n" + ones, "1",
       BANNER + sum_report("140001.000000"), 0, true},
      {"too large", "1\n" + x499 + "\n" + ones, "1",
       BANNER + TOO_LARGE + sum_report("1.000000"), 2, true},
      {"late too large", in_front + "1\n" + x499 + "\n" + ones, "1",
       BANNER + TOO_LARGE + sum_report("140001.000000"), 2, true},
      {"too few fields", "1,1\n" + ones, "2",
       BANNER + "\n* Number of fields in file is less than 2 *\n" +
           sum_report("1.000000"),
       2, false},
  };
  for (const shape& s : shapes) {
    // The extract of field 1 is the records before the stop.
    std::string before = s.input.substr(0, s.input.find_first_of("\x1Ax,"));
    before = before.substr(0, before.rfind('\n') + 1);
    if (s.input.find('\x1A') != std::string::npos) before += "1\n";
    for (const char* threads : {"1", "16"}) {
      for (bool pipe : {false, true}) {
        for (int round = 0; round < (WINDOWS ? 1 : 5); ++round) {
          SCOPED_TRACE(std::string(s.name) + ", threads " + threads +
                       (pipe ? ", pipe" : ""));
          pass_variant v{"", threads, false, pipe};
          run_result r = run(FIELDSUM, {place_input(v, s.input), s.field});
          TearDownPipe();
          EXPECT_EQ(r.output, s.sum_output);
          EXPECT_EQ(r.status, s.status);
          if (!s.extract) continue;
          r = run(FIELDEXT, {place_input(v, s.input), "out.csv", "1"});
          TearDownPipe();
          EXPECT_EQ(r.status, s.status);
          EXPECT_TRUE(same_bytes(read_file("out.csv"), lines_of(before)));
        }
      }
    }
  }
}

// A writer that writes its pieces a moment apart, and then leaves its end
// of the pipe open: a run whose input ended at a Ctrl-Z or a line too large
// for a record ends there all the same, on one thread and on many, and a
// line that is not too large is waited for.
TEST_F(Stops, AStreamIsReadNoFurtherThanItsEnd) {
  std::string ones;
  for (int i = 0; i < 150000; ++i) ones += "1,2\n"; // past two blocks
  const std::string x600(600, 'x');
  const std::string mark = "\xEF\xBB\xBF";
  struct shape {
    const char* name;
    std::vector<std::string> pieces;
    std::string sum; // of field 2
    int status;
    std::string extract; // of field 1
  } const shapes[] = {
      {"Ctrl-Z",
       {"1,2\n\x1A"
        "3,4\n"},
       "2.000000",
       0,
       "1\n"},
      {"Ctrl-Z that starts a read",
       {"1,2\n", "\x1A"
                 "3,4\n"},
       "2.000000",
       0,
       "1\n"},
      {"Ctrl-Z that starts a read",
       {"1,2\n", "\x1A"
                 "3,4\n"},
       "2.000000",
       0,
       "1\n"},
      {"late Ctrl-Z",
       {ones + "\x1A"
               "3,4\n"},
       "300000.000000",
       0,
       ""},
      {"too large", {"1,2\n" + x600}, "2.000000", 2, "1\n"},
      {"too large, late", {ones, x600}, "300000.000000", 2, ""},
      // 497 characters behind the mark, and then their newline: a record.
      {"long line behind a mark",
       {mark + "1," + std::string(495, '0'), "\n"},
       "0.000000",
       0,
       mark + "1\n"},
  };
  for (const shape& s : shapes) {
    std::string whole;
    for (const std::string& piece : s.pieces) whole += piece;
    // The run ends before the writer: at a Ctrl-Z, or in a line that no
    // newline ends.
    const bool ends =
        whole.find('\x1A') != std::string::npos || whole.back() != '\n';
    std::string extract = s.extract;
    if (extract.empty())
      for (int i = 0; i < 150000; ++i) extract += "1\n";
    for (const char* threads : {"1", "4", "8"}) {
      for (const std::string& program : {FIELDSUM, FIELDEXT}) {
        SCOPED_TRACE(std::string(s.name) + ", threads " + threads + ", " +
                     shown_name(program));
        std::filesystem::remove(path("pipe"));
        ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
        bool waited_out = false;
        std::thread writer;
        start_beside([&] {
          writer = std::thread([&] {
            int fd = open(path("pipe").c_str(), O_WRONLY);
            for (const std::string& piece : s.pieces) {
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
              EXPECT_EQ(write(fd, piece.data(), piece.size()),
                        static_cast<ssize_t>(piece.size()));
            }
            std::unique_lock<std::mutex> held(lock);
            // Only a run that waits for the end of the pipe ever sees it.
            if (ends)
              waited_out = !ended.wait_for(held, std::chrono::seconds(5),
                                           [&] { return done; });
            close(fd);
          });
        });
        use_threads(threads);
        const bool sum = program == FIELDSUM;
        run_result r = sum ? run(FIELDSUM, {"pipe", "2"})
                           : run(FIELDEXT, {"pipe", "out.csv", "1"});
        {
          std::lock_guard<std::mutex> held(lock);
          done = true;
        }
        ended.notify_all();
        writer.join();
        EXPECT_FALSE(waited_out) << "the run waited for the writer to close";
        EXPECT_EQ(r.status, s.status);
        if (sum)
          EXPECT_EQ(r.output,
                    BANNER + (s.status ? TOO_LARGE : "") + sum_report(s.sum));
        else
          EXPECT_TRUE(same_bytes(read_file("out.csv"), lines_of(extract)));
      }
    }
  }
}

// The extract cannot be written before the record too large is reached:
// only the write failure is reported, as the first event.
TEST_F(Stops, AWriteFailureComesBeforeALaterStop) {
  SKIP_ON_WINDOWS("file size limits are POSIX");
  limits_ = {{RLIMIT_FSIZE, 100000}};
  // The record too large in the block whose lines cannot be written, and
  // in a later one.
  for (int lines : {30000, 300000}) {
    std::string input;
    for (int i = 0; i < lines; ++i) input += "12345\n";
    input += std::string(499, 'x') + "\n";
    write_file("in.csv", input);
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::to_string(lines) + " lines, threads " + threads);
      use_threads(threads);
      run_result r = run(FIELDEXT, {"in.csv", "out.csv", "1"});
      EXPECT_EQ(r.output, BANNER +
                              "\n* Cannot write output file 'out.csv' * \n" +
                              STAMPS_EXT);
      EXPECT_EQ(r.status, 2);
      std::string extract = read_file("out.csv");
      EXPECT_LE(extract.size(), 100000u);
      EXPECT_EQ(extract, input.substr(0, extract.size()));
      EXPECT_EQ(extract.size() % 6, 0u) << "whole lines";
    }
  }
}

// A special file that serves reads only in whole words of 8 bytes, and
// holds no line feed: one thread and many find the record too large.
TEST_F(Stops, SpecialFilesAreReadAsByOneThread) {
  SKIP_ON_WINDOWS("/proc is Linux");
#ifdef PROGRAM_RUNNER
  GTEST_SKIP() << "an emulator shows the program a /proc/self of its own";
#endif
  if (access("/proc/self/pagemap", R_OK) != 0)
    GTEST_SKIP() << "no /proc/self/pagemap to read here";
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    use_threads(threads);
    run_result r = run(FIELDSUM, {"/proc/self/pagemap", "1"});
    EXPECT_EQ(r.output, BANNER + TOO_LARGE + sum_report("0.000000"));
    EXPECT_EQ(r.status, 2);
  }
}

} // namespace
