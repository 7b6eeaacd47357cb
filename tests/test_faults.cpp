// Inputs that are no plain files, faults of reading and writing put under
// the programs, and closed standard descriptors. The faults of opening
// files are tested with each program. A file without read permission is no test
// here: the tests run as root in CI, which reads it anyway.
#include "param_name.h"
#include "program_run.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Faults : public ProgramTest {};

// On Windows, a named pipe of its own (\\.\pipe\...), which a helper
// makes and writes; the tables' pipes are POSIX ones, which wine passes
// on as pipes too.
TEST_F(Faults, InputFromAWindowsNamedPipe) {
#ifndef PIPE_FEED_PATH
  GTEST_SKIP() << "named pipes of this kind are Windows'";
#else
  write_file("in.csv", "1,2\r\n3,4\n");
  std::string feed = invocation(PIPE_FEED_PATH) + " in.csv ";
  std::string got = shell(feed + "'" + FIELDSUM + "' PIPE 2; echo status=$?");
  got.erase(std::remove(got.begin(), got.end(), '\r'), got.end());
  EXPECT_NE(got.find("\nSummed value = 6.000000\n"), std::string::npos) << got;
  EXPECT_EQ(got.find("* "), std::string::npos) << got;
  EXPECT_NE(got.find("status=0"), std::string::npos) << got;
  got = shell(feed + "'" + FIELDEXT + "' PIPE out.csv 2; echo status=$?");
  EXPECT_NE(got.find("status=0"), std::string::npos) << got;
  EXPECT_EQ(read_file("out.csv"), lines_of("2\n4\n"));
#endif
}

TEST_F(Faults, InputFromAPipe) {
  feed_pipe("pipe", "1,2\r\n3,4\n");
  run_result r = run(FIELDSUM, {"pipe", "2"});
  TearDownPipe();
  EXPECT_EQ(r.output, BANNER + sum_report("6.000000"));
  EXPECT_EQ(r.status, 0);
}

// /dev/stdin names standard input, redirected from a file or a pipe; on
// Windows too, where no file has that name.
TEST_F(Faults, InputFromStandardInput) {
  write_file("in.csv", "a,b\r\nc,d\n");
  run_result r = run(FIELDEXT, {"/dev/stdin", "out.csv", "2"}, STDOUT_CAPTURED,
                     path("in.csv"));
  EXPECT_EQ(r.output, BANNER + STAMPS_EXT);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file("out.csv"), lines_of("b\nd\n"));
  write_file("in.csv", "1,2\r\n3,4\n");
  std::string got = shell("cat in.csv | " + invocation(FIELDSUM) +
                          " /dev/stdin 2; echo status=$?");
  got.erase(std::remove(got.begin(), got.end(), '\r'), got.end());
  EXPECT_NE(got.find("\nSummed value = 6.000000\n"), std::string::npos) << got;
  EXPECT_NE(got.find("status=0"), std::string::npos) << got;
#ifdef PROGRAM_RUNNER
  if (WINDOWS) {
    // As a user types it in cmd: cmd's own pipe, from type.
    std::string program = "Z:" + FIELDSUM;
    std::replace(program.begin(), program.end(), '/', '\\');
    got = shell("'" PROGRAM_RUNNER "' cmd /c \"type in.csv | " + program +
                " /dev/stdin 2 && echo fine\"");
    got.erase(std::remove(got.begin(), got.end(), '\r'), got.end());
    EXPECT_NE(got.find("\nSummed value = 6.000000\n"), std::string::npos)
        << got;
    EXPECT_NE(got.find("fine"), std::string::npos) << got;
  }
#endif
}

} // namespace

namespace {

// Faults put under the programs (fault_points.h), one row for each: the
// run on one thread and with several, on an input of many blocks of the
// record 1,2, which sums and extracts to the count of records before the
// fault.
struct fault_case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> faults;
  bool sum; // fieldsum, else fieldext fields 1 and 2
  std::string output;
  int records; // records summed, or lines in the extract
  int status;
};

const int RECORDS = 200000; // 800000 bytes

const std::string CANNOT_READ = "\n* Cannot read input file 'in.csv' * \n";
const std::string NO_MEMORY = "\n* Not enough memory *\n";
const std::string CANNOT_WRITE = "\n* Cannot write output file 'out.csv' * \n";

std::string count_of(int records) {
  return std::to_string(records) + ".000000";
}

const fault_case fault_cases[] = {
    {"read error in the first block",
     {{"FAULT_READ_PATH", "in.csv"}, {"FAULT_READ_FAIL_AT", "10"}},
     true,
     BANNER + CANNOT_READ + sum_report(count_of(2)),
     2,
     2},
    {"read error in a late block",
     {{"FAULT_READ_PATH", "in.csv"}, {"FAULT_READ_FAIL_AT", "700002"}},
     true,
     BANNER + CANNOT_READ + sum_report(count_of(175000)),
     175000,
     2},
    {"extract: read error in the first block",
     {{"FAULT_READ_PATH", "in.csv"}, {"FAULT_READ_FAIL_AT", "10"}},
     false,
     BANNER + CANNOT_READ + STAMPS_EXT,
     2,
     2},
    {"extract: read error in a late block",
     {{"FAULT_READ_PATH", "in.csv"}, {"FAULT_READ_FAIL_AT", "700002"}},
     false,
     BANNER + CANNOT_READ + STAMPS_EXT,
     175000,
     2},
    {"full disk leaves whole lines",
     {{"FAULT_WRITE_PATH", "out.csv"}, {"FAULT_WRITE_ROOM", "100001"}},
     false,
     BANNER + CANNOT_WRITE + STAMPS_EXT,
     25000,
     2},
    {"short and interrupted reads",
     {{"FAULT_READ_PATH", "in.csv"},
      {"FAULT_SHORT", "1"},
      {"FAULT_INTERRUPT", "1"}},
     true,
     BANNER + sum_report(count_of(RECORDS)),
     RECORDS,
     0},
    {"short and interrupted reads and writes",
     {{"FAULT_READ_PATH", "in.csv"},
      {"FAULT_WRITE_PATH", "out.csv"},
      {"FAULT_SHORT", "1"},
      {"FAULT_INTERRUPT", "1"}},
     false,
     BANNER + STAMPS_EXT,
     RECORDS,
     0},
    {"no thread can be started",
     {{"FAULT_THREADS", "0"}},
     true,
     BANNER + sum_report(count_of(RECORDS)),
     RECORDS,
     0},
    {"extract: two threads can be started",
     {{"FAULT_THREADS", "2"}},
     false,
     BANNER + STAMPS_EXT,
     RECORDS,
     0},
    // Single allocations beyond the limit fail: the slots of four workers
    // cannot be had, those of two can.
    {"memory for fewer workers",
     {{"FAULT_MEMORY_MOST", "4000000"}},
     true,
     BANNER + sum_report(count_of(RECORDS)),
     RECORDS,
     0},
    {"extract: memory for fewer workers",
     {{"FAULT_MEMORY_MOST", "2000000"}},
     false,
     BANNER + STAMPS_EXT,
     RECORDS,
     0},
    {"no memory for one worker",
     {{"FAULT_MEMORY_MOST", "100000"}},
     true,
     BANNER + NO_MEMORY + sum_report("0.000000"),
     0,
     2},
    {"extract: no memory for one worker",
     {{"FAULT_MEMORY_MOST", "100000"}},
     false,
     BANNER + NO_MEMORY + STAMPS_EXT,
     0,
     2},
    {"interrupted close is no success",
     {{"FAULT_WRITE_PATH", "out.csv"}, {"FAULT_CLOSE_EINTR", "1"}},
     false,
     BANNER + CANNOT_WRITE + STAMPS_EXT,
     RECORDS,
     2},
};

class InjectedFault : public ProgramTest,
                      public testing::WithParamInterface<fault_case> {};

TEST_P(InjectedFault, OutputExtractAndStatus) {
#ifndef FAULT_POINTS
  GTEST_SKIP() << "the programs of this build take no faults";
#else
  const fault_case& c = GetParam();
  int records = c.records;
  for (const auto& [name, value] : c.faults) {
    if (WINDOWS && name == "FAULT_CLOSE_EINTR")
      GTEST_SKIP() << "Windows has no interrupted close";
    // The room holds whole lines of the platform's line end.
    if (name == "FAULT_WRITE_ROOM")
      records = std::stoi(value) / static_cast<int>(lines_of("1,2\n").size());
  }
  std::string input;
  for (int i = 0; i < RECORDS; ++i) input += "1,2\n";
  std::string extract;
  for (int i = 0; i < records; ++i) extract += "1,2\n";
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    write_file("in.csv", input);
    use_threads(threads);
    environment_ = c.faults;
    run_result r = c.sum ? run(FIELDSUM, {"in.csv", "1"})
                         : run(FIELDEXT, {"in.csv", "out.csv", "1", "2"});
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.status, c.status);
    if (!c.sum) {
      EXPECT_TRUE(same_bytes(read_file("out.csv"), lines_of(extract)));
    }
  }
#endif
}

// A block whose whole numbers were kept as one total, behind a sum that
// turned out not to be whole, is read a second time; where that read
// fails, the run says so and prints the sum of the blocks before, never a
// sum that lacks those numbers. The second block runs ahead of the first
// here, before any run has seen the half, so it is always read again; a
// block of zeros too, whose total alone cannot tell a failed read.
TEST_F(Faults, ASecondReadBehindAHalf) {
#ifndef FAULT_POINTS
  GTEST_SKIP() << "the programs of this build take no faults";
#else
  // The first block, of 262,144 bytes, ends with 6,070 ones behind the
  // half; the 30 ones and 101 large numbers behind are the second.
  const std::string large = whole_numbers_behind_a_half("");
  std::string zeros = large.substr(0, 262144);
  for (int i = 0; i < 1000; ++i) zeros += "0\n";
  const struct {
    const char* name;
    const std::string& input;
    bool fails;
    std::string output;
  } rows[] = {
      {"large numbers", large, false,
       BANNER + sum_report("7107243162075063.000000")},
      {"large numbers, failed", large, true,
       BANNER + CANNOT_READ + sum_report("131070.500000")},
      {"zeros", zeros, false, BANNER + sum_report("131070.500000")},
      {"zeros, failed", zeros, true,
       BANNER + CANNOT_READ + sum_report("131070.500000")},
  };
  use_threads("4");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    write_file("in.csv", row.input);
    environment_ = {{"FAULT_READ_PATH", "in.csv"},
                    {"FAULT_SECOND_RUNS_FIRST", "1"}};
    if (row.fails) environment_.emplace_back("FAULT_READ_AGAIN", "1");
    for (int round = 0; round < 3; ++round) {
      run_result r = run(FIELDSUM, {"in.csv", "1"});
      EXPECT_EQ(r.output, row.output);
      EXPECT_EQ(r.status, row.fails ? 2 : 0);
    }
  }
#endif
}

// A single block of whole numbers whose total is past 2^53, which is read a
// second time on every run to add them one by one, and then a record that
// stops the pass. The second read is the first event in record order: where
// it fails, or finds the file changed since the first, the run says that it
// cannot read the input, and holds none of the block's numbers.
TEST_F(Faults, ABlockReadAgain) {
#ifndef FAULT_POINTS
  GTEST_SKIP() << "the programs of this build take no faults";
#else
  std::string numbers;
  for (int i = 0; i < 100; ++i) numbers += "1,100000000000000\n";
  const std::string too_few = "\n* Number of fields in file is less than 2 *\n";
  const struct {
    const char* name;
    const char* fault;
    std::string tail;
    std::string output;
  } rows[] = {
      {"read alike", nullptr, "1\n",
       BANNER + too_few + sum_report("10000000000000000.000000")},
      {"read alike, to the end", nullptr, "",
       BANNER + sum_report("10000000000000000.000000")},
      {"failed", "FAULT_READ_AGAIN", "1\n",
       BANNER + CANNOT_READ + sum_report("0.000000")},
      {"changed", "FAULT_READ_CHANGED", "1\n",
       BANNER + CANNOT_READ + sum_report("0.000000")},
      {"changed, to the end", "FAULT_READ_CHANGED", "",
       BANNER + CANNOT_READ + sum_report("0.000000")},
      // A value that is kept behind the block's whole numbers: the second
      // read takes the numbers and no more, and where it fails the sum
      // holds nothing behind the failure.
      {"read alike, a value behind", nullptr, "1,0.5\n",
       BANNER + sum_report("10000000000000000.000000")},
      {"failed, a value behind", "FAULT_READ_AGAIN", "1,0.5\n",
       BANNER + CANNOT_READ + sum_report("0.000000")},
  };
  for (const auto& row : rows) {
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::string(row.name) + ", threads " + threads);
      write_file("in.csv", numbers + row.tail);
      use_threads(threads);
      environment_ = {{"FAULT_READ_PATH", "in.csv"}};
      if (row.fault) environment_.emplace_back(row.fault, "1");
      run_result r = run(FIELDSUM, {"in.csv", "2"});
      EXPECT_EQ(r.output, row.output);
      EXPECT_EQ(r.status, row.output.find("* ") == std::string::npos ? 0 : 2);
    }
  }
#endif
}

// A record that stops the pass in the same block as a read error behind
// it: the stop comes first in record order, and is what the run reports.
TEST_F(Faults, AStopInFrontOfAReadError) {
#ifndef FAULT_POINTS
  GTEST_SKIP() << "the programs of this build take no faults";
#else
  const struct {
    const char* name;
    std::string input;
    const char* fail_at;
    bool sum;
    std::string output;
  } rows[] = {
      {"too few fields", "1\n2\n3\n", "3", true,
       BANNER + "\n* Number of fields in file is less than 2 *\n" +
           sum_report("0.000000")},
      {"record too large", std::string(500, 'x') + "\n2\n3\n", "505", false,
       BANNER + "\n* Record too large *\n" + STAMPS_EXT},
  };
  for (const auto& row : rows) {
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::string(row.name) + ", threads " + threads);
      write_file("in.csv", row.input);
      use_threads(threads);
      environment_ = {{"FAULT_READ_PATH", "in.csv"},
                      {"FAULT_READ_FAIL_AT", row.fail_at}};
      run_result r = row.sum ? run(FIELDSUM, {"in.csv", "2"})
                             : run(FIELDEXT, {"in.csv", "out.csv", "1"});
      EXPECT_EQ(r.output, row.output);
      EXPECT_EQ(r.status, 2);
    }
  }
#endif
}

void PrintTo(const fault_case& c, std::ostream* out) {
  *out << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, InjectedFault, testing::ValuesIn(fault_cases),
                         case_name());

// A disk that fills for real: a small file system of its own, which the
// extract fills. The system reports it (ENOSPC, or ERROR_DISK_FULL through
// wine), and the run says that it cannot write, gives status 2 and leaves
// the whole lines that fit: on Windows, which refuses a write that does not
// fit whole, those of the writes before. Mounting one takes root.
TEST_F(Faults, ARealFullDiskLeavesWholeLines) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system takes root";
  std::filesystem::create_directory(path("disk"));
  if (shell("mount -t tmpfs -o size=1m tmpfs disk 2>&1 && echo mounted")
          .find("mounted") == std::string::npos)
    GTEST_SKIP() << "no file system can be mounted here";
  struct at_exit {
    std::function<void()> run;
    ~at_exit() { run(); }
  } unmount{[this] { shell("umount disk"); }};
  // Lines of five bytes, or six with CR LF, which the disk's 1 MiB does not
  // hold whole, twice as many as fit.
  std::string input;
  for (int i = 0; i < 2 * RECORDS; ++i)
    input += std::to_string(10 + i % 90) + ",2\n";
  write_file("in.csv", input);
  const std::string lines = lines_of(input);
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    std::filesystem::remove(path("disk/out.csv"));
    use_threads(threads);
    run_result r = run(FIELDEXT, {"in.csv", "disk/out.csv", "1", "2"});
    EXPECT_EQ(r.output, BANNER +
                            "\n* Cannot write output file 'disk/out.csv' * \n" +
                            STAMPS_EXT);
    EXPECT_EQ(r.status, 2);
    std::string extract = read_file("disk/out.csv");
    ASSERT_FALSE(extract.empty());
    EXPECT_LE(extract.size(), 1u << 20);
    EXPECT_EQ(extract.back(), '\n');
    EXPECT_TRUE(same_bytes(extract, lines.substr(0, extract.size())));
  }
}

// Standard output that fails in the middle of the report, as a file that
// may grow no further does.
TEST_F(Faults, ReportCutShortIsNoSuccess) {
  SKIP_ON_WINDOWS("file size limits are POSIX");
  write_file("in.csv", "1,2\n");
  limits_ = {{RLIMIT_FSIZE, 40}};
  EXPECT_EQ(run(FIELDSUM, {"in.csv", "1"}).status, 2);
  EXPECT_EQ(run(FIELDEXT, {"in.csv", "out.csv", "2"}).status, 2);
  EXPECT_EQ(read_file("out.csv"), "2\n");
}

// With standard input and output closed, the input and the extract would
// take their descriptors, and messages would land in the extract: here a
// read error with a name so long that its message fills the output buffer
// before the extract is closed.
TEST_F(Faults, ClosedStandardOutputNeverReachesTheExtract) {
  SKIP_ON_WINDOWS("closed descriptors are POSIX");
  write_file("in.csv", "a,b\n");
  std::string unreadable = "/proc/self/";
  while (unreadable.size() < 4000) unreadable += "./";
  unreadable += "mem";
  for (const std::string& input : {std::string("in.csv"), unreadable}) {
    SCOPED_TRACE(input.substr(0, 20));
    run_result r = run(FIELDEXT, {input, "out.csv", "1"}, STDIO_CLOSED);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_file("out.csv"), input == "in.csv" ? lines_of("a\n") : "")
        << "no console text in the extract";
  }
}

// Limits that a shared machine or a container sets: the runs that may
// start threads give the result of the run on one thread.
struct limit_case {
  const char* name;
  int resource;
  long value;
};

const limit_case limit_cases[] = {
    {"one process", RLIMIT_NPROC, 1},
    {"four processes", RLIMIT_NPROC, 4},
    {"eight processes", RLIMIT_NPROC, 8},
    {"12 MB of address space", RLIMIT_AS, 12L << 20},
    {"16 MB of address space", RLIMIT_AS, 16L << 20},
    {"32 MB of address space", RLIMIT_AS, 32L << 20},
};

class UnderALimit : public ProgramTest,
                    public testing::WithParamInterface<limit_case> {};

TEST_P(UnderALimit, RunsAsOnOneThread) {
  SKIP_ON_WINDOWS("Windows limits memory through job objects, whose limit "
                  "wine takes and does not hold; it has no limit on "
                  "processes");
  const limit_case& c = GetParam();
#ifdef PROGRAM_RUNNER
  if (c.resource == RLIMIT_NPROC)
    GTEST_SKIP() << "the emulator starts threads of its own, which a limit "
                    "on processes counts";
#endif
#ifndef NATIVE_UNSANITIZED
  if (c.resource == RLIMIT_AS)
    GTEST_SKIP() << "a limit on the address space needs programs that run "
                    "natively, without a sanitizer's runtime, which takes "
                    "far more";
#endif
  std::string input;
  for (int i = 0; i < RECORDS; ++i) input += std::to_string(i % 10) + ",x\n";
  write_file("in.csv", input);
  write_file("out.csv", "");
  if (c.resource == RLIMIT_NPROC) {
    // The limit on processes is held only by users other than root.
    chmod(dir_.c_str(), 0777);
    chmod(path("out.csv").c_str(), 0666);
    as_other_user_ = true;
    if (!other_user_can_run(FIELDSUM))
      GTEST_SKIP() << "the programs lie where a user other than root cannot "
                      "run them, as under /root";
  }
  limits_ = {{c.resource, c.value}};
  // The leak sanitizer's check at exit needs a process of its own.
  environment_ = {{"LSAN_OPTIONS", "detect_leaks=0"}};
  use_threads("16");
  std::string extract;
  for (int i = 0; i < RECORDS; ++i) extract += std::to_string(i % 10) + "\n";
  run_result r = run(FIELDSUM, {"in.csv", "1"});
  EXPECT_EQ(r.output, BANNER + sum_report(count_of(RECORDS / 10 * 45)));
  EXPECT_EQ(r.status, 0);
  r = run(FIELDEXT, {"in.csv", "out.csv", "1"});
  EXPECT_EQ(r.output, BANNER + STAMPS_EXT);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(same_bytes(read_file("out.csv"), extract));
}

void PrintTo(const limit_case& c, std::ostream* out) {
  *out << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, UnderALimit, testing::ValuesIn(limit_cases),
                         case_name());

// The memory ledger counts every buffer of a run: in an address space of
// what was in use when the pass began and what the ledger gives the pass,
// every worker starts, as without a limit, and a buffer that grew past its
// count would leave some unstarted. Text, zstd frames of the largest
// window, whose decoder takes its room from the pool, and a gzip file in
// chunks.
TEST_F(Faults, TheLedgersRoomStartsEveryWorker) {
  SKIP_ON_WINDOWS("Windows limits memory through job objects, whose limit "
                  "wine takes and does not hold");
#if !defined(NATIVE_UNSANITIZED) || !defined(__linux__)
  GTEST_SKIP() << "a limit on the address space needs programs that run "
                  "natively, without a sanitizer's runtime, on Linux";
#else
  // Blocks enough for 16 workers: a file of n blocks has no more than the
  // square root of n, and one.
  write_file("in.csv", repeated("1,2\n", 15000000));
  // And nine blocks, for four.
  write_file("nine.csv", repeated("1,2\n", 9 * 65536));
  // Read from a pipe, zstd writes the largest window the level allows.
  write_file("in.zst", shell("zstd -q --long=24 -c < in.csv") +
                           shell("zstd -q --long=24 -c < in.csv"));
  // And a gzip file in chunks on every thread.
  write_file("in.gz", shell("gzip -c < in.csv"));
  environment_ = {{"FAULT_PASS_REPORT", path("report")},
                  {"LSAN_OPTIONS", "detect_leaks=0"},
                  {"FAULT_GZIP_CHUNK", "1000"}};
  use_threads("16");
  struct report {
    int workers = 0;
    unsigned long long base = 0, ledger = 0;
  };
  auto report_of = [&] {
    report r;
    std::istringstream(read_file("report")) >> r.workers >> r.base >> r.ledger;
    return r;
  };
  struct ledger_run {
    std::vector<std::string> command;
    int workers;
  };
  const ledger_run runs[] = {{{FIELDSUM, "in.csv", "2"}, 16},
                             {{FIELDEXT, "in.csv", "out.csv", "1", "2"}, 16},
                             {{FIELDSUM, "nine.csv", "2"}, 4},
                             {{FIELDSUM, "in.zst", "2"}, 4},
                             {{FIELDEXT, "in.zst", "out.csv", "1", "2"}, 4},
                             {{FIELDSUM, "in.gz", "2"}, 4},
                             {{FIELDEXT, "in.gz", "out.csv", "1", "2"}, 4}};
  for (const ledger_run& r : runs) {
    const std::vector<std::string>& command = r.command;
    SCOPED_TRACE(command[1] + ", " + shown_name(command[0]));
    limits_.clear();
    const std::vector<std::string> arguments(command.begin() + 1,
                                             command.end());
    run_result unheld = run(command[0], arguments);
    const report unlimited = report_of();
    EXPECT_EQ(unlimited.workers, r.workers);
    limits_ = {
        {RLIMIT_AS, static_cast<long>(unlimited.base + unlimited.ledger)}};
    run_result held = run(command[0], arguments);
    EXPECT_EQ(report_of().workers, r.workers);
    EXPECT_EQ(held.output, unheld.output);
    EXPECT_EQ(held.status, 0);
  }
#endif
}

// Below the memory that one worker needs, a run says so: it is never
// ended by a signal. Below what the system needs to load it, the program
// never starts.
TEST_F(Faults, TooLittleAddressSpaceIsNeverASignal) {
  SKIP_ON_WINDOWS("Windows limits memory through job objects, whose limit "
                  "wine takes and does not hold");
#ifndef NATIVE_UNSANITIZED
  GTEST_SKIP() << "a limit on the address space needs programs that run "
                  "natively, without a sanitizer's runtime";
#else
  std::string input;
  for (int i = 0; i < RECORDS; ++i) input += "1,2\n";
  write_file("in.csv", input);
  std::string extract = input;
  use_threads("16");
  for (long megabytes = 2; megabytes <= 12; ++megabytes) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    limits_ = {{RLIMIT_AS, megabytes << 20}};
    run_result sum = run(FIELDSUM, {"in.csv", "2"});
    run_result ext = run(FIELDEXT, {"in.csv", "out.csv", "1", "2"});
    // 127: the system could not load the program.
    EXPECT_TRUE(sum.status == 0 || sum.status == 2 || sum.status == 127)
        << sum.status;
    EXPECT_TRUE(ext.status == 0 || ext.status == 2 || ext.status == 127)
        << ext.status;
    if (sum.status == 0) {
      EXPECT_EQ(sum.output, BANNER + sum_report(count_of(2 * RECORDS)));
    }
    if (sum.status == 2) {
      EXPECT_EQ(sum.output, BANNER + NO_MEMORY + sum_report("0.000000"));
    }
    if (ext.status == 0) {
      EXPECT_TRUE(same_bytes(read_file("out.csv"), extract));
    }
    if (ext.status == 2) {
      EXPECT_EQ(ext.output, BANNER + NO_MEMORY + STAMPS_EXT);
    }
  }
#endif
}

// A run stopped by a signal leaves whole lines in the extract, the start
// of the full one, and ends by that signal. With the faults the lines
// are written a few bytes at a time, so that the signal comes in the middle
// of a write.
struct signal_case {
  const char* name;
  int signal;
};

const signal_case signal_cases[] = {
    {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};

class StopSignal : public ProgramTest,
                   public testing::WithParamInterface<signal_case> {};

TEST_P(StopSignal, LeavesWholeLines) {
  SKIP_ON_WINDOWS("signals are POSIX");
  const signal_case& c = GetParam();
  std::string input;
#ifdef FAULT_POINTS
  const int lines = 200000;
  environment_ = {{"FAULT_WRITE_PATH", "out.csv"}, {"FAULT_SHORT", "1"}};
#else
  const int lines = 2000000;
#endif
  for (int i = 0; i < lines; ++i)
    input += std::to_string(i) + ",abcdefgh,xyz\n";
  write_file("in.csv", input);
  signal_ = c.signal;
  signal_file_ = "out.csv";
  // Beyond the first two slots of lines.
  signal_after_ = 600000;
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    write_file("out.csv", "");
    use_threads(threads);
    run_result r = run(FIELDEXT, {"in.csv", "out.csv", "1", "2", "3"});
    std::string extract = read_file("out.csv");
#ifdef FAULT_POINTS
    EXPECT_EQ(r.status, 128 + c.signal);
#else
    // A run may end before the signal comes.
    EXPECT_TRUE(r.status == 128 + c.signal || r.status == 0) << r.status;
#endif
    ASSERT_FALSE(extract.empty());
    EXPECT_EQ(extract.back(), '\n');
    EXPECT_TRUE(same_bytes(extract, input.substr(0, extract.size())));
  }
}

// A console's Ctrl-C on Windows, in the middle of an extract that is
// written a few bytes at a time: the run cuts the extract back to its
// whole lines, the start of the full one, and ends as a run stopped by
// Ctrl-C does, with STATUS_CONTROL_C_EXIT (wine gives its low byte, 58).
// wine gives a program a console only on a terminal, so script(1) runs the
// helper and the program on one, and the helper gives the console the
// Ctrl-C once the extract has grown past a size.
TEST_F(Faults, ConsoleCtrlCLeavesWholeLines) {
#ifndef CONSOLE_STOP_PATH
  GTEST_SKIP() << "a console's Ctrl-C is Windows'";
#else
  if (shell("script -qec true /dev/null < /dev/null > /dev/null 2>&1 && "
            "echo made") != "made\n")
    GTEST_SKIP() << "no pseudo-terminal can be made here, which wine needs "
                    "to give a program a console";
  std::string input;
  for (int i = 0; i < 200000; ++i)
    input += std::to_string(i) + ",abcdefgh,xyz\n";
  write_file("in.csv", input);
  const std::string full = lines_of(input);
  for (const char* threads : {"1", "4"}) {
    for (const char* after : {"1000", "300000", "900000"}) {
      SCOPED_TRACE(std::string("threads ") + threads + ", after " + after);
      std::filesystem::remove(path("out.csv"));
      std::string got = shell(
          std::string("FIELDTOOLS_THREADS=") + threads +
          " FAULT_WRITE_PATH=out.csv FAULT_SHORT=1 WINEDEBUG=-all script -qfec "
          "\"" PROGRAM_RUNNER " '" CONSOLE_STOP_PATH "' out.csv " +
          after + " '" + FIELDEXT +
          "' in.csv out.csv 1 2 3; echo status=\\$?\" "
          "/dev/null < /dev/null");
      EXPECT_NE(got.find("status=58"), std::string::npos) << got;
      std::string extract = read_file("out.csv");
      ASSERT_FALSE(extract.empty());
      EXPECT_EQ(extract.back(), '\n');
      EXPECT_LT(extract.size(), full.size());
      EXPECT_TRUE(same_bytes(extract, full.substr(0, extract.size())));
    }
  }
#endif
}

void PrintTo(const signal_case& c, std::ostream* out) {
  *out << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, StopSignal, testing::ValuesIn(signal_cases),
                         case_name());

} // namespace
