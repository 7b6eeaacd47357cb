// Runs the real programs on real files in a scratch directory and gives back
// their exact standard output and exit status.
#pragma once

#include <gtest/gtest.h>

#include <string>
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
enum stdout_mode { STDOUT_CAPTURED, STDIO_CLOSED, STDOUT_DEV_FULL };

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
                 const std::string& stdin_name = "") const;

  // The standard output of a shell command run in the scratch directory.
  std::string shell(const std::string& command) const;

  std::string dir_;
};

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

// Argument 0 as the program sees it, which its messages show.
std::string shown_name(const std::string& program);

// For tests of what only POSIX systems have.
#define SKIP_ON_WINDOWS(why)                                                   \
  if (WINDOWS) GTEST_SKIP() << why
