// fieldsum from end to end: exact standard output and exit status.
#include "decimal_model.h"
#include "param_name.h"
#include "program_run.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

const std::string TOO_LARGE = "\n* Record too large *\n";
const std::string OUT_OF_RANGE = "\n* Summed value is out of range *\n";

std::string too_few(const std::string& n) {
  return "\n* Number of fields in file is less than " + n + " *\n";
}

// Each case gives the same with FIELDTOOLS_SUM=exact unless it says what
// that gives.
struct sum_case {
  const char* name;
  std::string input;
  const char* field;
  std::string output;
  int status;
  std::string exact_output = "";
  int exact_status = 0;
};

const sum_case sum_cases[] = {
    {"empty file", "", "1", BANNER + sum_report("0.000000"), 0},
    {"second field", "1,2.5,x\n3,4.5,y\n", "2", BANNER + sum_report("7.000000"),
     0},
    {"last field", "1,2,3.25\n", "3", BANNER + sum_report("3.250000"), 0},
    {"last line without newline", "1,2\n3,4", "2",
     BANNER + sum_report("6.000000"), 0},
    {"CR LF lines", "1,2\r\n3,4\r\n", "2", BANNER + sum_report("6.000000"), 0},
    // Text that begins with all but the last of a compressed form's bytes.
    {"text that begins almost as gzip", "\x1F\x8B\x09,4\n", "2",
     BANNER + sum_report("4.000000"), 0},
    {"text that begins almost as zstd", "(\xB5/\xFC,4\n", "2",
     BANNER + sum_report("4.000000"), 0},
    {"text that begins almost as bzip2", "BZh91AY&S,4\n", "2",
     BANNER + sum_report("4.000000"), 0},
    {"empty lines count 0", "\n5\n\n", "1", BANNER + sum_report("5.000000"), 0},
    {"number forms", "1e3\n1.5D2\n.5\n5.\n1.5e\n12abc\n 12.5 \n - 5\n", "1",
     BANNER + sum_report("1181.500000"), 0},
    {"words count 0", "x,abc\ny,0x10\nz,inf\n", "2",
     BANNER + sum_report("0.000000"), 0},
    {"quoted comma splits", "\"1,2\",3\n", "2", BANNER + sum_report("2.000000"),
     0},
    {"zero byte is a character", "1\0,5\n"s, "2",
     BANNER + sum_report("5.000000"), 0},
    {"Ctrl-Z ends the input",
     "1\n2\x1A"
     "3\n4\n",
     "1", BANNER + sum_report("3.000000"), 0},
    {"Ctrl-Z in a field not summed ends the input",
     "1,2\n3,4\x1A"
     "5\n6,7\n",
     "1", BANNER + sum_report("4.000000"), 0},
    {"tie rounds away from zero", "0.0078125\n", "1",
     BANNER + sum_report("0.007813"), 0},
    {"negative sum", "-1.5\n-2.25\n", "1", BANNER + sum_report("-3.750000"), 0},
    {"field number wraps to 16 bits", "5,6\n", "65537",
     BANNER + sum_report("5.000000"), 0},
    {"field number with a blank", "5,6\n", " 2",
     BANNER + sum_report("6.000000"), 0},

    // A UTF-8 byte-order mark in front of the input is no part of the
    // first record: neither of its value nor of its length.
    {"byte-order mark",
     "\xEF\xBB\xBF"
     "5,1\n6,1\n",
     "1", BANNER + sum_report("11.000000"), 0},
    {"byte-order mark alone", "\xEF\xBB\xBF", "1",
     BANNER + sum_report("0.000000"), 0},
    {"byte-order mark before the longest record",
     "\xEF\xBB\xBF"
     "7" +
         std::string(496, ' ') + "\n1\n",
     "1", BANNER + sum_report("8.000000"), 0},
    {"byte-order mark before a record too large",
     "\xEF\xBB\xBF" + std::string(498, '1') + "\n1\n", "1",
     BANNER + TOO_LARGE + sum_report("0.000000"), 2},
    {"byte-order mark behind the first byte is text",
     "5\n\xEF\xBB\xBF"
     "6\n",
     "1", BANNER + sum_report("5.000000"), 0},
    {"record with too few fields", "1,2,3,4\n1,2,3,4\n1,2,3\n9,9,9,9\n", "4",
     BANNER + too_few("4") + sum_report("8.000000"), 2},
    {"field number 0", "5\n", "0",
     BANNER + too_few("0") + sum_report("0.000000"), 2},
    {"negative field number", "5\n", "-3",
     BANNER + too_few("-3") + sum_report("0.000000"), 2},
    {"word as field number", "5\n", "abc",
     BANNER + too_few("0") + sum_report("0.000000"), 2},
    {"field number 0 on an empty file", "", "0",
     BANNER + sum_report("0.000000"), 0},
    {"record too large", "1\n2\n" + std::string(499, '7') + "\n4\n", "1",
     BANNER + TOO_LARGE + sum_report("3.000000"), 2},
    {"record too large in a field not summed",
     "1,2\n3," + std::string(499, '7') + "\n4,5\n", "1",
     BANNER + TOO_LARGE + sum_report("1.000000"), 2},
    {"497 characters and CR LF are accepted",
     "1," + std::string(495, ' ') + "\r\n", "1",
     BANNER + sum_report("1.000000"), 0},
    {"498 characters and CR LF are too large",
     "1," + std::string(496, ' ') + "\r\n", "1",
     BANNER + TOO_LARGE + sum_report("0.000000"), 2},
    {"field 499 of a record of 499 fields",
     "7\n" + std::string(498, ',') /* 498 characters, no newline */, "1",
     BANNER + sum_report("7.000000"), 0},
    {"field 499 of the longest last record", std::string(498, ','), "499",
     BANNER + sum_report("0.000000"), 0},
    {"field 499 beyond a short record", "1,2,3\n", "499",
     BANNER + too_few("499") + sum_report("0.000000"), 2},
    {"field 65 beyond a record of 64 fields", std::string(63, ',') + "\n", "65",
     BANNER + too_few("65") + sum_report("0.000000"), 2},
    {"infinite field", "1\n1e400\n", "1",
     BANNER + OUT_OF_RANGE + sum_report("inf"), 2},
    {"sum overflows", "1e308\n1e308\n", "1",
     BANNER + OUT_OF_RANGE + sum_report("inf"), 2},
    {"negative infinity", "-1e400\n5\n", "1",
     BANNER + OUT_OF_RANGE + sum_report("-inf"), 2},
    {"infinities of both signs", "1e400\n-1e400\n", "1",
     BANNER + OUT_OF_RANGE + sum_report("nan"), 2},
    {"out of range after an early stop", "1,1e400\n1,2\nx\n", "2",
     BANNER + too_few("2") + OUT_OF_RANGE + sum_report("inf"), 2},
    // The first block, 262144 bytes, keeps every value from its 0.5 on and
    // fills its slot to the last room; the slot of the block behind holds
    // a prefix total.
    {"a slot full of kept values beside a prefix",
     repeated("1\n", 65000) + "0.5\n" + repeated("1\n", 66080), "1",
     BANNER + sum_report("131080.500000"), 0},

    // Where the values as written and their doubles part.
    {"a tie as written", "0.0000005\n", "1", BANNER + sum_report("0.000000"), 0,
     BANNER + sum_report("0.000001")},
    {"a small value between large ones", "1e300\n1\n-1e300\n", "1",
     BANNER + sum_report("0.000000"), 0, BANNER + sum_report("1.000000")},
    {"19.99 a hundred thousand times", repeated("19.99\n", 100000), "1",
     BANNER + sum_report("1998999.999999"), 0,
     BANNER + sum_report("1999000.000000")},
    {"the largest doubles cancel", "1e308\n1e308\n-1e308\n", "1",
     BANNER + OUT_OF_RANGE + sum_report("inf"), 2,
     BANNER + sum_report("1" + std::string(308, '0') + ".000000")},
};

class FieldsumRun : public ProgramTest,
                    public testing::WithParamInterface<sum_case> {};

// Each case on one thread and with several, alone and behind lines of
// zeros that take it into a late block, and through a pipe. The filler has
// five fields; cases of fields beyond it run alone.
TEST_P(FieldsumRun, OutputAndStatus) {
  const sum_case& c = GetParam();
  // A byte-order mark behind the filler is text.
  bool filler_fits = !c.input.empty() && std::atoi(c.field) <= 5 &&
                     !c.input.starts_with("\xEF\xBB\xBF");
  for (bool exact : {false, true}) {
    environment_.clear();
    if (exact) environment_ = {{"FIELDTOOLS_SUM", "exact"}};
    const bool same = c.exact_output.empty();
    const std::string& output = exact && !same ? c.exact_output : c.output;
    const int status = exact && !same ? c.exact_status : c.status;
    for (const pass_variant& v : PASS_VARIANTS) {
      if (v.late && !filler_fits) continue;
      SCOPED_TRACE(std::string(v.name) + (exact ? ", exact" : ""));
      std::string input = (v.late ? filler_lines("0") : "") + c.input;
      run_result r = run(FIELDSUM, {place_input(v, input), c.field});
      TearDownPipe();
      EXPECT_EQ(r.output, output);
      EXPECT_EQ(r.status, status);
      if (!v.pipe) {
        EXPECT_TRUE(same_bytes(read_file("in.csv"), placed_))
            << "the input is never changed";
      }
    }
  }
}

void PrintTo(const sum_case& c, std::ostream* out) {
  *out << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, FieldsumRun, testing::ValuesIn(sum_cases),
                         case_name());

class Fieldsum : public ProgramTest {};

TEST_F(Fieldsum, WrongArgumentCount) {
  const std::string improper = "\n* Improper number of arguments for '" +
                               shown_name(FIELDSUM) + "' *\n" + USAGE_SUM;
  write_file("in.csv", "1\n");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"in.csv"}, {"in.csv", "1", "2"}}) {
    run_result r = run(FIELDSUM, arguments);
    EXPECT_EQ(r.output, improper);
    EXPECT_EQ(r.status, 1);
  }
}

// --help, -h and --version as the only argument answer, with status 0 and
// nothing opened; with another argument, they are names as before.
TEST_F(Fieldsum, HelpAndVersion) {
  const std::string help =
      USAGE_SUM +
      "\nExample: fieldsum orders.csv 7  adds up field 7 of every record.\n"
      "The manual page says more: man fieldsum\n";
  const struct {
    std::vector<std::string> arguments;
    std::string output;
    int status;
  } rows[] = {
      {{"--help"}, help, 0},
      {{"-h"}, help, 0},
      {{"--version"}, "fieldsum, release 1.0.0\n", 0},
      {{"--help", "1"},
       "\n* Cannot open input file '--help' * \n" + USAGE_SUM,
       1},
      {{"-help"},
       "\n* Improper number of arguments for '" + shown_name(FIELDSUM) +
           "' *\n" + USAGE_SUM,
       1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments[0]);
    run_result r = run(FIELDSUM, row.arguments);
    EXPECT_EQ(r.output, row.output);
    EXPECT_EQ(r.status, row.status);
  }
}

TEST_F(Fieldsum, InputThatCannotBeOpened) {
  std::filesystem::create_directory(path("folder"));
  for (const char* name : {"missing.csv", "folder", "no/such/dir/in.csv"}) {
    run_result r = run(FIELDSUM, {name, "1"});
    EXPECT_EQ(r.output,
              "\n* Cannot open input file '"s + name + "' * \n" + USAGE_SUM);
    EXPECT_EQ(r.status, 1);
  }
}

TEST_F(Fieldsum, ReadErrorIsNotTheEndOfTheFile) {
  SKIP_ON_WINDOWS("/proc is Linux's");
  // Reading this process's memory from address 0 fails at once.
  run_result r = run(FIELDSUM, {"/proc/self/mem", "1"});
  if (r.output.find("Cannot open input") != std::string::npos)
    GTEST_SKIP() << "/proc/self/mem cannot be opened here";
  EXPECT_EQ(r.output, BANNER +
                          "\n* Cannot read input file '/proc/self/mem' * \n" +
                          sum_report("0.000000"));
  EXPECT_EQ(r.status, 2);
}

TEST_F(Fieldsum, ReportThatCannotBeWrittenIsNoSuccess) {
  write_file("in.csv", "1\n2\n");
  EXPECT_EQ(run(FIELDSUM, {"in.csv", "1"}, STDOUT_DEV_FULL).status, 2);
  if (WINDOWS) return; // closed descriptors are POSIX
  EXPECT_EQ(run(FIELDSUM, {"in.csv", "1"}, STDIO_CLOSED).status, 2);
}

// Files of many blocks, each way the tables run. Lines of five bytes, 1,x
// and CR LF, put the CR LF of one line right across the first block end
// (262144 = 5 * 52428 + 4), the next block end before a CR and the one
// after in the middle of a record.
TEST_F(Fieldsum, LongFilesAcrossManyBlocks) {
  std::string numbers;
  for (int i = 1; i <= 200000; ++i)
    numbers += "x," + std::to_string(i) + (i % 2 ? ",y\r\n" : ",yy\n");
  std::string fives;
  for (int i = 0; i < 220000; ++i) fives += "1,x\r\n";
  const std::string newlines(1000000, '\n');
  // Whole numbers behind a sum that is not whole, or that passes 2^53, are
  // added one by one: at once, they would give other bits. The decimal
  // comes late in the first block, once the block behind it is under way.
  const std::string behind_a_half = whole_numbers_behind_a_half("");
  const std::string behind_minus_a_half = whole_numbers_behind_a_half("-");
  std::string large;
  for (int i = 0; i < 300000; ++i) large += "35184372088831\n"; // 2^45 - 1
  // Where the sum in doubles and the exact sum part, both.
  const struct {
    const std::string& input;
    const char* field;
    std::string output;
    std::string exact_output = "";
  } cases[] = {
      {numbers, "2", BANNER + sum_report("20000100000.000000")},
      {fives, "1", BANNER + sum_report("220000.000000")},
      {fives, "3", BANNER + too_few("3") + sum_report("0.000000")},
      {newlines, "1", BANNER + sum_report("0.000000")},
      {newlines, "2", BANNER + too_few("2") + sum_report("0.000000")},
      {behind_a_half, "1", BANNER + sum_report("7107243162075063.000000"),
       BANNER + sum_report("7107243162075063.500000")},
      {behind_minus_a_half, "1",
       BANNER + sum_report("-7107243162075063.000000"),
       BANNER + sum_report("-7107243162075063.500000")},
      {large, "1", BANNER + sum_report("10555311626649597952.000000"),
       BANNER + sum_report("10555311626649300000.000000")},
  };
  for (const auto& c : cases) {
    for (bool exact : {false, true}) {
      environment_.clear();
      if (exact) environment_ = {{"FIELDTOOLS_SUM", "exact"}};
      const std::string& output =
          exact && !c.exact_output.empty() ? c.exact_output : c.output;
      for (const pass_variant& v : PASS_VARIANTS) {
        if (v.late) continue;
        SCOPED_TRACE(std::string(v.name) + ", field " + c.field +
                     (exact ? ", exact" : ""));
        run_result r = run(FIELDSUM, {place_input(v, c.input), c.field});
        TearDownPipe();
        EXPECT_EQ(r.output, output);
        EXPECT_EQ(r.status, output.find("*") == std::string::npos ? 0 : 2);
      }
    }
  }
}

// FIELDTOOLS_SUM=exact alone asks for the exact sum; any other value, an
// empty one included, keeps the sum in doubles.
TEST_F(Fieldsum, OnlyExactAsksForTheExactSum) {
  write_file("in.csv", "0.0000005\n");
  for (const char* value : {"exact", "", "Exact", "exact ", "1", "double"}) {
    SCOPED_TRACE("'"s + value + "'");
    environment_ = {{"FIELDTOOLS_SUM", value}};
    const bool exact = value == "exact"s;
    run_result r = run(FIELDSUM, {"in.csv", "1"});
    EXPECT_EQ(r.output, BANNER + sum_report(exact ? "0.000001" : "0.000000"));
    EXPECT_EQ(r.status, 0);
  }
}

// Random values as written, over many blocks, give the model's exact sum
// on any number of threads, through a pipe and in every compressed form.
// Values near a double's largest come in pairs that cancel, in blocks far
// apart, so that only the exact sum is in range all the way.
TEST_F(Fieldsum, ExactSumMatchesTheModel) {
  std::mt19937_64 random(20270103);
  std::vector<model::written> values;
  for (int i = 0; i < 60000; ++i) {
    values.push_back(model::random_number(random));
    model::written huge = model::random_number(random, true);
    model::decimal_total alone;
    alone.add(huge.value);
    bool finite = false;
    alone.text(&finite);
    if (i % 300 == 0 && finite) {
      values.push_back(huge);
      values.push_back(model::negated(huge));
    }
  }
  std::shuffle(values.begin(), values.end(), random);
  model::decimal_total expected;
  std::string input;
  for (std::size_t i = 0; i < values.size(); ++i) {
    expected.add(values[i].value);
    input += std::to_string(i % 7) + "," + values[i].text + "\n";
  }
  bool in_range = false;
  const std::string output = BANNER + sum_report(expected.text(&in_range));
  ASSERT_TRUE(in_range);
  ASSERT_GT(input.size(), 4 * std::size_t{262144});
  environment_ = {{"FIELDTOOLS_SUM", "exact"}};
  const pass_variant variants[] = {
      {"one thread", "1", false, false},
      {"two threads", "2", false, false},
      {"fifteen threads", "15", false, false},
      {"threads, through a pipe", "3", false, true},
      {"gzip", "4", false, false, GZIP},
      {"zstd", "4", false, false, ZSTD},
      {"xz", "4", false, false, XZ},
      {"bzip2", "4", false, false, BZIP2},
      {"lz4", "4", false, false, LZ4},
      {"gzip members", "4", false, false, GZIP_PIECES},
      {"zstd frames, through a pipe", "2", false, true, ZSTD_PIECES},
  };
  for (const pass_variant& v : variants) {
    SCOPED_TRACE(v.name);
    run_result r = run(FIELDSUM, {place_input(v, input), "2"});
    TearDownPipe();
    EXPECT_EQ(r.output, output);
    EXPECT_EQ(r.status, 0);
  }
}

} // namespace
