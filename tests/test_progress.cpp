// The progress line: on a terminal, during a run of more than a second,
// and erased before the end texts; nowhere else, and never a change to
// standard output, the extract or the status.
#include "program_run.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

// Whether the text begins "\r" and a figure such as 0.5, " MB read, ", a
// figure and " MB/s".
bool begins_as_progress(const std::string& text) {
  std::size_t at = 0;
  auto figure = [&] {
    const std::size_t from = at;
    while (at < text.size() &&
           std::isdigit(static_cast<unsigned char>(text[at])))
      ++at;
    if (at == from || at + 2 > text.size() || text[at] != '.' ||
        !std::isdigit(static_cast<unsigned char>(text[at + 1])))
      return false;
    at += 2;
    return true;
  };
  auto word = [&](const std::string& w) {
    if (text.compare(at, w.size(), w) != 0) return false;
    at += w.size();
    return true;
  };
  return word("\r") && figure() && word(" MB read, ") && figure() &&
         word(" MB/s");
}

class Progress : public ProgramTest {
protected:
  void TearDown() override {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    ProgramTest::TearDown();
  }

  // A pseudo-terminal, raw, so that its bytes arrive as they were written;
  // gives the name of its terminal side.
  std::string open_terminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
      return "";
    std::string name = ptsname(master_);
    // Held open here, so that what the program wrote stays to be read.
    slave_ = open(name.c_str(), O_RDWR | O_NOCTTY);
    termios mode{};
    if (slave_ < 0 || tcgetattr(slave_, &mode) != 0) return "";
    cfmakeraw(&mode);
    if (tcsetattr(slave_, TCSANOW, &mode) != 0) return "";
    (void)fcntl(master_, F_SETFL, O_NONBLOCK);
    return name;
  }

  std::string terminal_bytes() {
    std::string got;
    char buffer[4096];
    for (;;) {
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  int master_ = -1;
  int slave_ = -1;
};

TEST_F(Progress, OnATerminalAndNowhereElse) {
  SKIP_ON_WINDOWS("a Windows console is no pseudo-terminal");
  const std::string terminal = open_terminal();
  ASSERT_FALSE(terminal.empty());
  const std::string input = repeated("1,2\n", 250000);
  write_file("in.csv", input);
  const std::string summed = run(FIELDSUM, {"in.csv", "2"}).output;
  ASSERT_EQ(summed, BANNER + sum_report("500000.000000"));
  const struct {
    const char* name;
    bool extract;
    const char* standard_error; // terminal, or a file
    const char* setting;        // FIELDTOOLS_PROGRESS, or null
    bool shown;
  } rows[] = {
      {"fieldsum on a terminal", false, "terminal", nullptr, true},
      {"fieldext on a terminal", true, "terminal", nullptr, true},
      {"turned off", false, "terminal", "0", false},
      {"any other setting", false, "terminal", "1", true},
      {"standard error a file", false, "errors.txt", nullptr, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const bool on_terminal = row.standard_error == std::string("terminal");
    stderr_name_ = on_terminal ? terminal : path(row.standard_error);
    environment_.clear();
    if (row.setting) environment_ = {{"FIELDTOOLS_PROGRESS", row.setting}};
    // Half the input, a pause past a second, and the rest.
    feed_pipe("slow", input, 1300);
    run_result r = row.extract ? run(FIELDEXT, {path("slow"), "out.csv", "2"})
                               : run(FIELDSUM, {path("slow"), "2"});
    TearDownPipe();
    EXPECT_EQ(r.status, 0);
    if (row.extract) {
      EXPECT_EQ(r.output, BANNER + STAMPS_EXT);
      EXPECT_EQ(read_file("out.csv"), repeated("2\n", 250000));
    } else {
      EXPECT_EQ(r.output, summed);
    }
    const std::string shown =
        on_terminal ? terminal_bytes() : read_file(row.standard_error);
    if (!row.shown) {
      EXPECT_EQ(shown, "");
      continue;
    }
    // "\r0.5 MB read, 0.4 MB/s", written anew, then blanks over it. How
    // much has been read by then depends on the machine's load.
    EXPECT_TRUE(begins_as_progress(shown)) << shown;
    const std::size_t last = shown.rfind('\r', shown.size() - 2);
    ASSERT_NE(last, std::string::npos);
    const std::string erased = shown.substr(last);
    std::string blanks(erased.size(), ' ');
    blanks.front() = '\r';
    blanks.back() = '\r';
    EXPECT_EQ(erased, blanks) << shown;
    EXPECT_GE(erased.size() - 2, std::string("0.5 MB read, 0.4 MB/s").size());
  }
}

} // namespace
