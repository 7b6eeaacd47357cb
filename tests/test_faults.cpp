// Inputs that are no plain files, faults of reading and writing put under
// the programs, and closed standard descriptors. The faults of opening
// files are tested with each program. A file without read permission is no test
// here: the tests run as root in CI, which reads it anyway.
#include "param_name.h"
#include "program_run.h"

#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace {

class Faults : public ProgramTest {};

TEST_F(Faults, InputFromAPipe) {
  SKIP_ON_WINDOWS("a named pipe is made the POSIX way");
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  std::thread writer(
      [&] { std::ofstream(path("pipe"), std::ios::binary) << "1,2\r\n3,4\n"; });
  run_result r = run(FIELDSUM, {"pipe", "2"});
  writer.join();
  EXPECT_EQ(r.output, BANNER + sum_report("6.000000"));
  EXPECT_EQ(r.status, 0);
}

TEST_F(Faults, InputFromStandardInput) {
  SKIP_ON_WINDOWS("/dev/stdin is POSIX");
  write_file("in.csv", "a,b\nc,d\n");
  run_result r = run(FIELDEXT, {"/dev/stdin", "out.csv", "2"}, STDOUT_CAPTURED,
                     path("in.csv"));
  EXPECT_EQ(r.output, BANNER + STAMPS_EXT);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file("out.csv"), "b\nd\n");
}

} // namespace

namespace {

// Faults put under the programs by the fault shim, one row for each: the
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
#ifndef FAULT_SHIM_PATH
  GTEST_SKIP() << "the fault shim needs dynamically linked programs that "
                  "run natively, without a sanitizer's runtime";
#else
  const fault_case& c = GetParam();
  std::string input;
  for (int i = 0; i < RECORDS; ++i) input += "1,2\n";
  std::string extract;
  for (int i = 0; i < c.records; ++i) extract += "1,2\n";
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    write_file("in.csv", input);
    // The shim knows the extract by its inode, so it is there first.
    write_file("out.csv", "");
    use_threads(threads);
    environment_ = c.faults;
    for (auto& [name, value] : environment_)
      if (name.find("PATH") != std::string::npos) value = path(value);
    environment_.emplace_back("LD_PRELOAD", FAULT_SHIM_PATH);
    run_result r = c.sum ? run(FIELDSUM, {"in.csv", "1"})
                         : run(FIELDEXT, {"in.csv", "out.csv", "1", "2"});
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.status, c.status);
    if (!c.sum) {
      EXPECT_TRUE(same_bytes(read_file("out.csv"), extract));
    }
  }
#endif
}

void PrintTo(const fault_case& c, std::ostream* out) {
  *out << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, InjectedFault, testing::ValuesIn(fault_cases),
                         case_name());

// Standard output that fails in the middle of the report, as a file that
// may grow no further does.
TEST_F(Faults, ReportCutShortIsNoSuccess) {
  SKIP_ON_WINDOWS("file size limits are POSIX");
  write_file("in.csv", "1,2\n");
  file_size_limit_ = 40;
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

} // namespace
