// fieldext from end to end: exact extract file, standard output and exit
// status.
#include "param_name.h"
#include "program_run.h"
#include "text_model.h"

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

// Follows the banner and comes before the closing lines of the report. The lines extracted before
// the record stay in the file, and the status is 2.
const std::string TOO_LARGE = "\n* Record too large *\n";

// One row of the table: a whole input, the field numbers as typed, and what the run must leave
// behind. The input is a std::string, so it can hold zero bytes. The extract is written with plain
// line feeds here, and the test puts it through lines_of before comparing.
struct ext_case {
  const char* name;
  std::string input;
  std::vector<std::string> fields;
  std::string extract;
  std::string output;
  int status;
};

const ext_case ext_cases[] = {
    {"record order, not command-line order",
     "a,b,c,d\n",
     {"3", "1"},
     "a,c\n",
     BANNER + STAMPS_EXT,
     0},
    {"a field chosen twice",
     "a,b\n",
     {"2", "2"},
     "b,b\n",
     BANNER + STAMPS_EXT,
     0},
    {"duplicates in record order",
     "a,b,c\n",
     {"3", "1", "3", "1"},
     "a,a,c,c\n",
     BANNER + STAMPS_EXT,
     0},
    {"empty field", "a,,c,d\n", {"2", "3"}, ",c\n", BANNER + STAMPS_EXT, 0},
    {"no chosen field in the record",
     "a,b,c\nd,e,f\n",
     {"7"},
     "\n\n",
     BANNER + STAMPS_EXT,
     0},
    {"shorter records",
     "1,2,3\n4,5\n6\n",
     {"3", "1"},
     "1,3\n4\n6\n",
     BANNER + STAMPS_EXT,
     0},
    {"numbers that name no field",
     "a,b\n",
     {"0", "-1", "abc", "2"},
     "b\n",
     BANNER + STAMPS_EXT,
     0},
    {"field number wraps to 16 bits",
     "a,b\n",
     {"65538"},
     "b\n",
     BANNER + STAMPS_EXT,
     0},
    {"empty input", "", {"1"}, "", BANNER + STAMPS_EXT, 0},
    {"empty lines", "\n\n", {"1"}, "\n\n", BANNER + STAMPS_EXT, 0},
    {"last line without newline",
     "a,b\nc,d",
     {"2"},
     "b\nd\n",
     BANNER + STAMPS_EXT,
     0},
    {"CR LF input",
     "a,b\r\nc,d\r\n",
     {"2", "1"},
     "a,b\nc,d\n",
     BANNER + STAMPS_EXT,
     0},
    {"lone CR stays in the field",
     "a\rb,c\n",
     {"1"},
     "a\rb\n",
     BANNER + STAMPS_EXT,
     0},
    {"text is copied unchanged",
     " \"x,y\" ,z\n",
     {"1", "2"},
     " \"x,y\" \n",
     BANNER + STAMPS_EXT,
     0},
    {"carriage return inside a record is a character",
     "a,b\r,c\n",
     {"2"},
     "b\r\n",
     BANNER + STAMPS_EXT,
     0},
    {"zero byte is a character",
     "a\0b,c\n"s,
     {"1"},
     "a\0b\n"s,
     BANNER + STAMPS_EXT,
     0},
    {"Ctrl-Z ends the input",
     "a,b\nc,d\x1A"
     "e,f\n",
     {"2"},
     "b\nd\n",
     BANNER + STAMPS_EXT,
     0},
    {"record too large after some lines",
     "a,b\nc,d\n" + std::string(600, 'x') + "\ne,f\n",
     {"1"},
     "a\nc\n",
     BANNER + TOO_LARGE + STAMPS_EXT,
     2},
    {"records either side of 64 characters",
     std::string(59, 'a') + ",b,c\n" + std::string(60, 'a') + ",b,c\n" +
         std::string(61, 'a') + ",b,c\r\n",
     {"3", "1", "3", "9"},
     std::string(59, 'a') + ",c,c\n" + std::string(60, 'a') + ",c,c\n" +
         std::string(61, 'a') + ",c,c\n",
     BANNER + STAMPS_EXT,
     0},
    {"field 499, and large skips over dense commas",
     std::string(63, ',') + "\n" + std::string(200, ',') + "\n" +
         std::string(498, ','),
     {"499", "2", "65", "201", "64"},
     ",\n,,,\n,,,,\n",
     BANNER + STAMPS_EXT,
     0},
    {"field 499 of short records",
     "a,b\n\nc\n",
     {"499"},
     "\n\n\n",
     BANNER + STAMPS_EXT,
     0},
    // The extract is marked as its input was.
    {"byte-order mark",
     "\xEF\xBB\xBF"
     "a,b\nc,d\n",
     {"1"},
     "\xEF\xBB\xBF"
     "a\nc\n",
     BANNER + STAMPS_EXT,
     0},
    {"byte-order mark alone",
     "\xEF\xBB\xBF",
     {"1"},
     "\xEF\xBB\xBF",
     BANNER + STAMPS_EXT,
     0},
    // Lines ten times the length of their records fill the slot of the
    // first block several times over.
    {"byte-order mark in front of a slot that fills",
     "\xEF\xBB\xBF" + repeated("12,q\n", 30000),
     std::vector<std::string>(10, "1"),
     "\xEF\xBB\xBF" + repeated("12,12,12,12,12,12,12,12,12,12\n", 30000),
     BANNER + STAMPS_EXT, 0},
    {"byte-order mark before a record too large",
     "\xEF\xBB\xBF" + std::string(498, 'x') + "\na\n",
     {"1"},
     "\xEF\xBB\xBF",
     BANNER + TOO_LARGE + STAMPS_EXT,
     2},
    {"longest record",
     std::string(497, 'x') + "\r\n",
     {"1", "1"},
     std::string(497, 'x') + "," + std::string(497, 'x') + "\n",
     BANNER + STAMPS_EXT,
     0},
};

// A field number as the user's text gives it: blanks and tabs, a sign and
// the digits, kept to 16 bits.
int number_of(const std::string& text) {
  // A text of nothing but blanks, or an empty one, gives 0, which names no field.
  std::size_t at = text.find_first_not_of(" \t");
  if (at == std::string::npos) return 0;
  bool negative = text[at] == '-';
  if (text[at] == '-' || text[at] == '+') ++at;
  std::uint16_t value = 0;
  // The cast back to 16 bits at each digit makes large numbers wrap: for 65538, 6553 * 10 + 8
  // becomes 2. The first character that is no digit ends the number, so "abc" stays 0.
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
    value = static_cast<std::uint16_t>(value * 10 + (text[at] - '0'));
  // Read as signed, values from 32768 up turn negative, as 40000 does to -25536, and so name no
  // field, just like "-1".
  return static_cast<std::int16_t>(negative ? -value : value);
}

class FieldextRun : public ProgramTest,
                    public testing::WithParamInterface<ext_case> {};

// Each case on one thread and with several, alone and behind filler lines
// that take it into a late block, and through a pipe. The filler's own
// extract is what one thread makes of it.
TEST_P(FieldextRun, ExtractOutputAndStatus) {
  const ext_case& c = GetParam();
  std::vector<std::string> arguments = {"in.csv", "out.csv"};
  arguments.insert(arguments.end(), c.fields.begin(), c.fields.end());
  const std::string filler = filler_lines("f");
  // The model takes field numbers as integers, while the program gets the text. number_of has to
  // follow the program's own reading of it, or the expected filler lines would be those of other
  // fields.
  std::vector<int> numbers;
  for (const std::string& field : c.fields) numbers.push_back(number_of(field));
  const std::string filler_extract =
      lines_of(model::extract_of(filler, numbers).lines);
  // A byte-order mark behind the filler is text.
  bool filler_fits = !c.input.empty() && !c.input.starts_with("\xEF\xBB\xBF");
  for (const pass_variant& v : PASS_VARIANTS) {
    // An empty input has no late form either: behind the filler it would be the filler alone.
    if (v.late && !filler_fits) continue;
    SCOPED_TRACE(v.name);
    std::string input = (v.late ? filler : "") + c.input;
    // The name depends on the variant, a file or a pipe, so the first argument is set anew each
    // round.
    arguments[0] = place_input(v, input);
    run_result r = run(FIELDEXT, arguments);
    TearDownPipe();
    // Behind the filler, the case's lines follow the filler's own. This also holds for a record
    // too large: the run stops there, but the lines of all records before it must be in the file.
    EXPECT_TRUE(
        same_bytes(read_file("out.csv"),
                   (v.late ? filler_extract : "") + lines_of(c.extract)));
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.status, c.status);
    // What went through a pipe is used up and cannot be read back for the comparison.
    if (!v.pipe) {
      EXPECT_TRUE(same_bytes(read_file("in.csv"), placed_))
          << "the input is never changed";
    }
  }
}

// GoogleTest finds this by the namespace of its argument, so it has to stay beside ext_case.
// Without it, a failure would show the raw bytes of the struct.
void PrintTo(const ext_case& c, std::ostream* out) {
  *out << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, FieldextRun, testing::ValuesIn(ext_cases),
                         case_name());

class Fieldext : public ProgramTest {
protected:
  // The text of a run refused before it begins: no banner, the message with the name as it was
  // given, then the usage. Such runs end with status 1, while faults during the pass give 2.
  std::string usage_error(const std::string& message,
                          const std::string& name) const {
    return "\n* " + message + " '" + name + "' * \n" + USAGE_EXT;
  }
};

// The record is 1,2,...,100 and the numbers are given from 100 down to 1. As fields come out in
// record order, the extract equals the record, which shows that all hundred numbers were taken.
TEST_F(Fieldext, OneToAHundredFieldNumbers) {
  std::string record;
  std::vector<std::string> arguments = {"in.csv", "out.csv"};
  for (int i = 1; i <= 100; ++i) {
    if (i > 1) record += ',';
    record += std::to_string(i);
    arguments.push_back(std::to_string(101 - i));
  }
  write_file("in.csv", record + "\n");
  run_result r = run(FIELDEXT, arguments);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file("out.csv"), lines_of(record + "\n"));

  const std::string improper = "\n* Improper number of arguments for '" +
                               shown_name(FIELDEXT) + "' *\n" + USAGE_EXT;
  // The number 101 is one too many. The loop below tries this list, then one without field
  // numbers, one with the input alone, and none at all.
  arguments.push_back("1");
  // Known text in the extract shows that a wrong count of arguments is refused before the file is
  // opened for writing, which would empty it.
  write_file("out.csv", "kept\n");
  for (const std::vector<std::string>& wrong :
       {arguments, std::vector<std::string>{"in.csv", "out.csv"},
        std::vector<std::string>{"in.csv"}, std::vector<std::string>{}}) {
    r = run(FIELDEXT, wrong);
    EXPECT_EQ(r.output, improper);
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_EQ(read_file("out.csv"), "kept\n");
}

// --help, -h and --version as the only argument answer, with status 0 and
// nothing opened; with other arguments, they are names as before.
TEST_F(Fieldext, HelpAndVersion) {
  const std::string help =
      USAGE_EXT +
      "\nExample: fieldext orders.csv out.csv 1 7  writes fields 1 and 7 of\n"
      "every record to out.csv. The manual page says more: man fieldext\n";
  const struct {
    std::vector<std::string> arguments;
    std::string output;
    int status;
  } rows[] = {
      {{"--help"}, help, 0},
      {{"-h"}, help, 0},
      {{"--version"}, "fieldext, release 1.0.0\n", 0},
      {{"--help", "out.csv", "1"},
       "\n* Cannot open input file '--help' * \n" + USAGE_EXT,
       1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments[0]);
    run_result r = run(FIELDEXT, row.arguments);
    EXPECT_EQ(r.output, row.output);
    EXPECT_EQ(r.status, row.status);
  }
}

TEST_F(Fieldext, ExistingExtractIsEmptiedAndKeepsItsMode) {
  SKIP_ON_WINDOWS("file modes are POSIX");
  write_file("in.csv", "x,y\n");
  // The old text is longer than the new extract, so any part of it left in place would show behind
  // the one new line.
  write_file("out.csv", "an older and much longer extract\nof two lines\n");
  // A mode that a newly made file would not usually get, so that replacing the file instead of
  // emptying it would be noticed.
  chmod(path("out.csv").c_str(), 0640);
  run_result r = run(FIELDEXT, {"in.csv", "out.csv", "1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file("out.csv"), lines_of("x\n"));
  struct stat st;
  ASSERT_EQ(stat(path("out.csv").c_str(), &st), 0);
  // The mask drops the file type, which st_mode holds along with the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The input has to be opened before the extract is touched. In the other order a mistyped input
// name would cost the user the old extract.
TEST_F(Fieldext, InputThatCannotBeOpenedLeavesTheExtractAlone) {
  fs::create_directory(path("folder"));
  write_file("out.csv", "kept\n");
  for (const char* name : {"missing.csv", "folder"}) {
    run_result r = run(FIELDEXT, {name, "out.csv", "1"});
    EXPECT_EQ(r.output, usage_error("Cannot open input file", name));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file("out.csv"), "kept\n");
  }
  // Nor may a failed run leave a new, empty extract behind.
  run(FIELDEXT, {"missing.csv", "new.csv", "1"});
  EXPECT_FALSE(fs::exists(path("new.csv")));
}

// The input is good here, so the complaint can only be about the extract: once its directory is
// missing, once the name is that of a directory.
TEST_F(Fieldext, ExtractThatCannotBeOpened) {
  write_file("in.csv", "a\n");
  fs::create_directory(path("folder"));
  for (const char* name : {"no/such/dir/out.csv", "folder"}) {
    run_result r = run(FIELDEXT, {"in.csv", name, "1"});
    EXPECT_EQ(r.output, usage_error("Cannot open output file", name));
    EXPECT_EQ(r.status, 1);
  }
}

TEST_F(Fieldext, ExtractIsNeverTheInput) {
  const std::string input = "a,b\nc,d\n";
  write_file("in.csv", input);
  // The directory must exist for sub/../in.csv to lead back to the input.
  fs::create_directory(path("sub"));
  fs::create_hard_link(path("in.csv"), path("hard.csv"));
  fs::create_symlink(path("in.csv"), path("soft.csv"));
  // Five names of one file, of which only the first is spelled as the input is. Comparing names
  // would let the others pass, so the check has to ask whether both are the same file.
  for (const char* name :
       {"in.csv", "./in.csv", "sub/../in.csv", "hard.csv", "soft.csv"}) {
    SCOPED_TRACE(name);
    run_result r = run(FIELDEXT, {"in.csv", name, "1"});
    EXPECT_EQ(r.output, "\n* Output file '"s + name +
                            "' is the input file * \n" + USAGE_EXT);
    EXPECT_EQ(r.status, 1);
    // The text must be untouched: opening the extract in the usual way would have emptied the
    // input before a record was read.
    EXPECT_EQ(read_file("in.csv"), input);
  }
  // The same holds when the input is named through the link.
  run_result r = run(FIELDEXT, {"soft.csv", "in.csv", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file("in.csv"), input);
}

// A named pipe as the input and the extract would be read back as it is
// written, for ever.
TEST_F(Fieldext, ExtractIsNeverTheInputPipe) {
  SKIP_ON_WINDOWS("Windows tells files apart by their IDs on disk, which a "
                  "pipe has not; its own named pipes take one reader at a "
                  "time, so the extract cannot open one that is the input");
  // A pipe has no contents to compare afterwards, so the message and the status are what shows the
  // refusal.
  feed_pipe("pipe", "1,2\n");
  run_result r = run(FIELDEXT, {"pipe", "pipe", "1"});
  EXPECT_EQ(r.output,
            "\n* Output file 'pipe' is the input file * \n"s + USAGE_EXT);
  EXPECT_EQ(r.status, 1);
}

// The extract and the console text would overwrite each other in one file
// or pipe. A terminal or the null device takes both.
TEST_F(Fieldext, ExtractIsNeverStandardOutput) {
  write_file("in.csv", "a,b\n");
  // Starts with the quote that closes the name, so that each check below can put its own name in
  // front.
  const std::string refused = "' is the standard output * \n"s + USAGE_EXT;
  write_file(STDOUT_FILE, lines_of("old\n"));
  // Standard output is appended to the file that is also named as the extract. The old line must
  // still stand in front of the message: the refusal comes before the extract is emptied.
  run_result r = run(FIELDEXT, {"in.csv", STDOUT_FILE, "2"}, STDOUT_APPENDED);
  EXPECT_EQ(r.output, "old\n\n* Output file '"s + STDOUT_FILE + refused);
  EXPECT_EQ(r.status, 1);
  if (WINDOWS) return; // Windows has no /dev/stdout.
  r = run(FIELDEXT, {"in.csv", "/dev/stdout", "2"});
  EXPECT_EQ(r.output, "\n* Output file '/dev/stdout" + refused);
  EXPECT_EQ(r.status, 1);
  // The shell hands back only text, so the status is echoed and stands as the last line, 1, behind
  // the message.
  EXPECT_EQ(shell(invocation(FIELDEXT) + " in.csv /dev/stdout 2; echo $?"),
            "\n* Output file '/dev/stdout" + refused + "1\n")
      << "through a pipe";
}

// Names beyond ASCII open and print as they are; on Windows the programs'
// manifest gives them the UTF-8 code page for that.
TEST_F(Fieldext, NamesBeyondAscii) {
  const std::string tokyo = "\xe6\x9d\xb1\xe4\xba\xac";
  // The name is split behind \xa9 because the e that follows is a hexadecimal digit and would be
  // taken into the escape.
  const std::string input = "donn\xc3\xa9"
                            "es-" +
                            tokyo + ".csv";
  const std::string extract = "extrait-" + tokyo + ".csv";
  write_file(input, "1,2\n3,4\n");
  run_result r = run(FIELDEXT, {input, extract, "2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(extract), lines_of("2\n4\n"));
  const std::string missing = "missing-" + tokyo + ".csv";
  // The same holds for fieldsum, and a name that cannot be opened shows that the message prints
  // its bytes unchanged.
  r = run(FIELDSUM, {missing, "1"});
  EXPECT_EQ(r.output,
            "\n* Cannot open input file '" + missing + "' * \n" + USAGE_SUM);
  EXPECT_EQ(r.status, 1);
}

TEST_F(Fieldext, DevicesAreNotRefused) {
  write_file("in.csv", "a,b\n");
  // The null device throws the extract away, so only the report and the status can be checked:
  // those of a run that went well.
  run_result r = run(FIELDEXT, {"in.csv", WINDOWS ? "NUL" : "/dev/null", "1"});
  EXPECT_EQ(r.output, BANNER + STAMPS_EXT);
  EXPECT_EQ(r.status, 0);
}

// /dev/full takes no byte; under wine the Windows programs write to it
// too, and find the disk full.
TEST_F(Fieldext, WriteFailureIsReported) {
  write_file("in.csv", "a,b\n");
  // The device opens without complaint and fails only when written to. So this is a fault of the
  // run, with banner, closing lines and status 2, not a refusal with usage and status 1.
  run_result r = run(FIELDEXT, {"in.csv", "/dev/full", "1"});
  EXPECT_EQ(r.output, BANNER + "\n* Cannot write output file '/dev/full' * \n" +
                          STAMPS_EXT);
  EXPECT_EQ(r.status, 2);
}

TEST_F(Fieldext, ReportThatCannotBeWrittenIsNoSuccess) {
  // The extract itself is written in full. Status 2 comes from the report alone, which had nowhere
  // to go.
  write_file("in.csv", "a,b\n");
  EXPECT_EQ(run(FIELDEXT, {"in.csv", "out.csv", "2"}, STDOUT_DEV_FULL).status,
            2);
  EXPECT_EQ(read_file("out.csv"), lines_of("b\n"));
  if (WINDOWS) return; // closed descriptors are POSIX
  // Field 1 is chosen this time, so that the extract of the run before, which holds b, cannot pass
  // for this one's.
  EXPECT_EQ(run(FIELDEXT, {"in.csv", "out.csv", "1"}, STDIO_CLOSED).status, 2);
  EXPECT_EQ(read_file("out.csv"), "a\n") << "no console text in the extract";
}

// Files of many blocks, each way the tables run; the lines of five bytes
// put CR LF right across the first block end, as for fieldsum.
TEST_F(Fieldext, LongFilesAcrossManyBlocks) {
  std::string numbers;
  std::string numbers_extract;
  for (int i = 0; i < 100000; ++i) {
    std::string n = std::to_string(i);
    // For i = 7 the record is "7,skip,77,end" and its line "7,77". Line ends alternate, LF on even
    // and CR LF on odd records, and the extract must show no trace of the difference.
    numbers += n + ",skip," + n + n + (i % 2 ? ",end\r\n" : ",end\n");
    numbers_extract += n + "," + n + n + "\n";
  }
  std::string fives;
  std::string fives_extract;
  for (int i = 0; i < 220000; ++i) {
    // Field 2 is named twice and field 499 is in no record, so each record of five bytes gives
    // "1,x,x".
    fives += "1,x\r\n";
    fives_extract += "1,x,x\n";
  }
  // Each empty record gives an empty line, so this text is its own expected extract.
  const std::string newlines(1000000, '\n');
  // Long records without the field: a block's lines are a few hundred
  // bytes, so the lines of the most blocks that may wait for one write
  // come before a write of any size.
  std::string long_records;
  // About 4 MB of input gives only 10000 bytes of extract, one line feed for each record, since
  // field 2 is in none of them.
  for (int i = 0; i < 10000; ++i) long_records += std::string(400, 'x') + "\n";
  const std::string empty_lines(10000, '\n');
  const struct {
    // A reference, so that the large texts are not copied into the table. They are declared above
    // it and outlive it.
    const std::string& input;
    std::vector<std::string> fields;
    std::string extract;
  } cases[] = {
      {numbers, {"3", "1"}, numbers_extract},
      {fives, {"2", "1", "2", "499"}, fives_extract},
      {newlines, {"1"}, newlines},
      {long_records, {"2"}, empty_lines},
  };
  for (const auto& c : cases) {
    // The first argument stays empty until place_input names the file or pipe of the round.
    std::vector<std::string> arguments = {"", "out.csv"};
    arguments.insert(arguments.end(), c.fields.begin(), c.fields.end());
    for (const pass_variant& v : PASS_VARIANTS) {
      // These inputs reach late blocks by their own length and need no filler in front.
      if (v.late) continue;
      SCOPED_TRACE(std::string(v.name) + ", fields " + c.fields[0]);
      arguments[0] = place_input(v, c.input);
      run_result r = run(FIELDEXT, arguments);
      // The pipe of one round is taken down before the next round places its input.
      TearDownPipe();
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(same_bytes(read_file("out.csv"), lines_of(c.extract)));
    }
  }
}

} // namespace
