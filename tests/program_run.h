// Runs the real programs on real files in a scratch directory and gives back
// their exact standard output and exit status.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The banner and the report lines, as the user sees them, with the time
// stamps masked.
inline const std::string BANNER = "\nComma-delimited field tools, release 1.0\n"
                                  "       field summer and field extractor\n";
inline const std::string STAMPS_EXT = "\nStart time is HH:MM:SS ... \n"
                                      "End   time is HH:MM:SS ... \n";
inline const std::string USAGE_SUM =
    "\nFormat for space-delimited command-line parameters are:\n"
    "<input file> <field number>\n";
inline const std::string USAGE_EXT =
    "\nFormat for space-delimited command-line parameters are:\n"
    "<input file> <output extract file> <field numbers ... (100 max)>\n";

inline std::string sum_report(const std::string& sum) {
  return "\nSummed value = " + sum +
         "\n\nStart time is HH:MM:SS ... \n"
         "End   time is HH:MM:SS ... \n";
}

struct run_result {
  int status;         // exit status, or 128 + signal
  std::string output; // standard output with valid time stamps masked
};

// How standard output is given to the program: captured to a file, on
// /dev/full, or closed together with standard input, so that the files the
// program opens would take their places.
// STDOUT_APPENDED captures it behind what the capture file holds.
enum stdout_mode {
  STDOUT_CAPTURED,
  STDOUT_APPENDED,
  STDIO_CLOSED,
  STDOUT_DEV_FULL
};

// How the input is stored: as text, or compressed as one gzip member or
// zstd frame, or in pieces that cut lines anywhere, each a member or a
// frame of its own (the frames with skippable frames between them).
enum stored_form {
  PLAIN,
  GZIP,
  ZSTD,
  XZ,
  BZIP2,
  LZ4,
  ZIP,
  GZIP_PIECES,
  ZSTD_PIECES,
  XZ_PIECES,
  BZIP2_PIECES,
  LZ4_PIECES,
  // gzip members of BGZF's, each of 20,000 bytes of text, whose headers say
  // their size.
  GZIP_SIZED
};

// The command that compresses a file in the form, and the one that
// decompresses it, each to standard output.
std::string compressing_command(stored_form form);
std::string decompressing_command(stored_form form);

// A test with its own scratch directory, where the programs run.
class ProgramTest : public testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write_file(const std::string& name, const std::string& bytes) const;
  std::string read_file(const std::string& name) const;

  // Runs program (its full path) with the arguments, in the scratch
  // directory, with standard input from the file stdin_name if one is
  // named.
  run_result run(const std::string& program,
                 const std::vector<std::string>& arguments,
                 stdout_mode mode = STDOUT_CAPTURED,
                 const std::string& stdin_name = "");

  // The standard output of a shell command run in the scratch directory.
  std::string shell(const std::string& command) const;

  // How a shell command starts program: under the runner, if there is one.
  static std::string invocation(const std::string& program);

  // FIELDTOOLS_THREADS for the runs that follow; empty leaves it unset.
  void use_threads(const std::string& threads) { threads_ = threads; }

  // For the runs that follow: variables set, limits set with setrlimit
  // (resource and value, soft and hard alike), and whether they run as a
  // user of their own when the tests run as root, whom limits on processes
  // do not hold. The user is this test process's alone, since such a limit
  // counts every process of the user.
  std::vector<std::pair<std::string, std::string>> environment_;
  std::vector<std::pair<int, long>> limits_;
  bool as_other_user_ = false;

  // Whether, with as_other_user_, program can be run in the scratch
  // directory.
  bool other_user_can_run(const std::string& program) const;

  // For the runs that follow: the signal (0 for none) sent to the program
  // once the named file in the scratch directory has grown past
  // signal_after_ bytes.
  int signal_ = 0;
  std::string signal_file_;
  long signal_after_ = 0;

  // The name of the file that standard output is captured to.
  static constexpr const char* STDOUT_FILE = ".stdout";

  // Has the next run start what the program needs beside it, such as a
  // thread that writes into a pipe that it reads, once the program's
  // process has been made. No thread of the test may run while it is
  // made: under qemu-user, the new process of one that runs other threads
  // can hang before the program starts.
  void start_beside(std::function<void()> start) { beside_ = std::move(start); }

  // Writes bytes into the named pipe `name`, made here, from a thread, for
  // the next run, which reads it; with pause_ms, the first half, then the
  // rest after that pause.
  void feed_pipe(const std::string& name, const std::string& bytes,
                 int pause_ms = 0);

  // For the runs that follow, the file that standard error goes to; empty
  // leaves it as the tests' own.
  std::string stderr_name_;
  void TearDownPipe();

  // Puts the input where the variant reads it, in its form, sets its
  // thread count, and gives the name to run the program on. placed_ holds
  // the bytes of the file.
  std::string place_input(const struct pass_variant& variant,
                          const std::string& input);
  std::string placed_;

  // The text compressed in the form, by the gzip and zstd commands.
  std::string compressed(stored_form form, const std::string& text);

  std::string dir_;
  std::string threads_;
  std::function<void()> beside_;
  std::thread feeder_;
  std::string fed_pipe_;         // the pipe the feeder writes into
  std::atomic<bool> fed_{false}; // the feeder is done
};

// The ways the tables of cases run each case: on one thread and with
// threads, from a file and through a pipe, alone and behind filler lines
// that take the case into a late block. threads is FIELDTOOLS_THREADS;
// late means the filler goes first.
struct pass_variant {
  const char* name;
  const char* threads;
  bool late;
  bool pipe; // the input comes through a named pipe
  stored_form form = PLAIN;
  // A file of zstd frames whose text is cut down to the fields read,
  // whatever the cut keeps of it (a test build's fault point).
  bool cut = false;
};

inline const pass_variant PASS_VARIANTS[] = {
    {"one thread", "1", false, false},
    {"threads", "4", false, false},
    {"threads, through a pipe", "3", false, true},
    {"one thread, late blocks", "1", true, false},
    {"threads, late blocks", "4", true, false},
    {"threads, late blocks, through a pipe", "3", true, true},
    {"gzip, one thread", "1", false, false, GZIP},
    {"zstd, threads", "4", false, false, ZSTD},
    {"gzip members, threads, late blocks", "4", true, false, GZIP_PIECES},
    {"zstd frames, threads, late blocks", "4", true, false, ZSTD_PIECES},
    {"zstd frames, one thread, late blocks", "1", true, false, ZSTD_PIECES},
    {"zstd frames cut, threads", "4", false, false, ZSTD_PIECES, true},
    {"gzip, threads, late blocks, through a pipe", "3", true, true, GZIP},
    {"zstd frames, threads, through a pipe", "3", false, true, ZSTD_PIECES},
    {"xz, threads, late blocks", "4", true, false, XZ},
    {"xz streams, one thread, through a pipe", "1", false, true, XZ_PIECES},
    {"bzip2 streams, threads, late blocks", "4", true, false, BZIP2_PIECES},
    {"lz4 frames, threads, through a pipe", "3", false, true, LZ4_PIECES},
    {"zip, threads, late blocks", "4", true, false, ZIP},
    {"zip, one thread, through a pipe", "1", false, true, ZIP},
};

// Lines of text that go before a case's input in the late variants: more
// than three blocks of the programs, with CR LF and LF line ends, records
// of five fields.
std::string filler_lines(const std::string& field);

// The line, count times over.
std::string repeated(const std::string& line, int count);

// Whole numbers behind a decimal that comes late in the first block, and
// then 101 numbers of 2^46 - 1, all with the sign given ("" or "-"), which
// take the sum past 2^52. Adding the second block's numbers at once, where
// they were not kept one by one, would change the sum: 7107243162075063
// with its sign.
std::string whole_numbers_behind_a_half(const std::string& sign);

inline const std::string FIELDSUM = FIELDSUM_PATH;
inline const std::string FIELDEXT = FIELDEXT_PATH;

// The programs under test are the Windows ones, run under wine.
#ifdef WINDOWS_PROGRAMS
inline constexpr bool WINDOWS = true;
#else
inline constexpr bool WINDOWS = false;
#endif

// Standard output is compared with its line ends made newlines, once every
// one of them has been found to be the platform's. An extract file is
// compared as it is: lines_of gives its expected text with the platform's
// line ends.
std::string lines_of(const std::string& text);

// Compares long texts, telling where they part rather than printing them.
testing::AssertionResult same_bytes(const std::string& got,
                                    const std::string& expected);

// Argument 0 as the program sees it, which its messages show.
std::string shown_name(const std::string& program);

// For tests of what only POSIX systems have.
#define SKIP_ON_WINDOWS(why)                                                   \
  if (WINDOWS) GTEST_SKIP() << why
