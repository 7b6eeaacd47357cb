#include "program_run.h"
#include "test_input.h"

#include <algorithm>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <sched.h>
#include <sys/personality.h>
#endif

void ProgramTest::SetUp() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "fieldtools-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
}

void ProgramTest::TearDown() {
  TearDownPipe();
  std::filesystem::remove_all(dir_);
}

void ProgramTest::TearDownPipe() {
  if (!feeder_.joinable()) return;
  // A program that did not read the pipe to its end, or never opened it, as
  // when it could not start, leaves the feeder waiting. Reading the rest
  // here ends it, so that such a run fails on its output, not by hanging.
  int fd = open(fed_pipe_.c_str(), O_RDONLY | O_NONBLOCK);
  char rest[65536];
  while (!fed_) {
    if (fd < 0 || read(fd, rest, sizeof rest) <= 0) usleep(1000);
  }
  if (fd >= 0) close(fd);
  feeder_.join();
}

void ProgramTest::feed_pipe(const std::string& name, const std::string& bytes,
                            int pause_ms) {
  TearDownPipe();
  // A program that stops early leaves the rest unread.
  std::signal(SIGPIPE, SIG_IGN);
  std::filesystem::remove(path(name));
  ASSERT_EQ(mkfifo(path(name).c_str(), 0600), 0);
  fed_pipe_ = path(name);
  fed_ = false;
  start_beside([this, bytes, pause_ms] {
    feeder_ = std::thread([this, bytes, pause_ms] {
      std::ofstream pipe(fed_pipe_, std::ios::binary);
      const std::size_t half = pause_ms > 0 ? bytes.size() / 2 : bytes.size();
      pipe << bytes.substr(0, half) << std::flush;
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      pipe << bytes.substr(half);
      pipe.close();
      fed_ = true;
    });
  });
}

std::string compressing_command(stored_form form) {
  switch (form) {
  case GZIP:
  case GZIP_PIECES:
    return "gzip -c";
  case GZIP_SIZED:
    return "gzip -n -c";
  case XZ:
  case XZ_PIECES:
    return "xz -c";
  case BZIP2:
  case BZIP2_PIECES:
    return "bzip2 -c";
  case LZ4:
  case LZ4_PIECES:
    return "lz4 -q -c";
  case ZIP:
    // Written to a pipe, so with a data descriptor behind the data.
    return "zip -q -";
  default:
    return "zstd -q -c";
  }
}

std::string decompressing_command(stored_form form) {
  if (form == ZIP) return "funzip";
  std::string command = compressing_command(form);
  return command.substr(0, command.size() - 2) + "-dc";
}

std::string ProgramTest::compressed(stored_form form, const std::string& text) {
  if (form == PLAIN) return text;
  const bool pieces = form >= GZIP_PIECES;
  // Pieces end in the middle, and every 100003 bytes; BGZF's every 20,000.
  const std::size_t every = form == GZIP_SIZED ? 20000 : 100003;
  std::vector<std::size_t> ends;
  if (pieces && text.size() > 1 && form != GZIP_SIZED)
    ends.push_back(text.size() / 2);
  for (std::size_t at = every; pieces && at < text.size(); at += every)
    ends.push_back(at);
  ends.push_back(text.size());
  std::sort(ends.begin(), ends.end());
  // A skippable frame, as pzstd writes in front of each frame.
  const std::string skippable("\x50\x2A\x4D\x18\x04\0\0\0\xFF\0\x1A\n", 12);
  std::string bytes;
  std::size_t from = 0;
  for (std::size_t end : ends) {
    write_file(".piece", text.substr(from, end - from));
    if (form == ZSTD_PIECES) bytes += skippable;
    std::string piece = shell(compressing_command(form) + " .piece");
    // gzip -n writes a header of ten bytes, which BGZF's replaces.
    if (form == GZIP_SIZED)
      piece = sized_member_of(piece.substr(10, piece.size() - 18),
                              piece.substr(piece.size() - 8));
    bytes += piece;
    // xz allows zero padding behind a stream, in fours.
    if (form == XZ_PIECES) bytes += std::string(4, '\0');
    from = end;
  }
  return bytes;
}

std::string ProgramTest::place_input(const pass_variant& variant,
                                     const std::string& input) {
  use_threads(variant.threads);
  std::erase_if(environment_,
                [](const auto& v) { return v.first == "FAULT_CUT_FRAMES"; });
  if (variant.cut) environment_.emplace_back("FAULT_CUT_FRAMES", "1");
  placed_ = compressed(variant.form, input);
  if (variant.pipe) {
    feed_pipe("in.pipe", placed_);
    return "in.pipe";
  }
  write_file("in.csv", placed_);
  return "in.csv";
}

std::string repeated(const std::string& line, int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += line;
  return lines;
}

std::string filler_lines(const std::string& field) {
  std::string line = field;
  for (int i = 1; i < 5; ++i) line += "," + field;
  std::string filler;
  for (int i = 0; filler.size() < 800001; ++i)
    filler += line + (i % 3 == 0 ? "\r\n" : "\n");
  return filler;
}

std::string whole_numbers_behind_a_half(const std::string& sign) {
  std::string input;
  for (int i = 0; i < 131101; ++i)
    input += sign + (i == 125000 ? "0.5\n" : "1\n");
  for (int i = 0; i < 101; ++i) input += sign + "70368744177663\n";
  return input;
}

void ProgramTest::write_file(const std::string& name,
                             const std::string& bytes) const {
  std::ofstream(path(name), std::ios::binary) << bytes;
}

std::string ProgramTest::read_file(const std::string& name) const {
  std::ifstream in(path(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Whether text holds a valid time of day, HH:MM:SS.
static bool is_stamp(const std::string& text) {
  auto two = [&](std::size_t at, int most) {
    if (!std::isdigit(static_cast<unsigned char>(text[at])) ||
        !std::isdigit(static_cast<unsigned char>(text[at + 1])))
      return false;
    return (text[at] - '0') * 10 + (text[at + 1] - '0') <= most;
  };
  return text.size() == 8 && text[2] == ':' && text[5] == ':' && two(0, 23) &&
         two(3, 59) && two(6, 59);
}

// A stamp is masked only when it is a valid time of day, so a malformed one
// shows up in the comparison.
static std::string mask_stamps(std::string output) {
  const std::string lead = "time is ";
  const std::string tail = " ... \n";
  for (std::size_t at = output.find(lead); at != std::string::npos;
       at = output.find(lead, at + 1)) {
    std::size_t stamp = at + lead.size();
    if (output.compare(stamp + 8, tail.size(), tail) == 0 &&
        is_stamp(output.substr(stamp, 8)))
      output.replace(stamp, 8, "HH:MM:SS");
  }
  return output;
}

std::string lines_of(const std::string& text) {
  if (!WINDOWS) return text;
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

testing::AssertionResult same_bytes(const std::string& got,
                                    const std::string& expected) {
  if (got == expected) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at])
    ++at;
  return testing::AssertionFailure()
         << "the texts part at byte " << at << " of " << got.size()
         << " (expected " << expected.size() << "): got \""
         << got.substr(at, 40) << "\", expected \"" << expected.substr(at, 40)
         << "\"";
}

std::string shown_name(const std::string& program) {
  if (!WINDOWS) return program;
  std::string name = "Z:" + program;
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

// Standard output with the platform's line ends made newlines; left as it
// is when any line end is not the platform's.
static std::string newlines_of(const std::string& output) {
  if (!WINDOWS) return output;
  std::string out;
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (output[i] == '\n' && (i == 0 || output[i - 1] != '\r')) return output;
    if (output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n')
      continue;
    out += output[i];
  }
  return out;
}

// Holds this process to its first `count` processors, when count names
// fewer than it has: the schedule stress runs the programs on two.
static void hold_to_processors(const char* count) {
#ifdef __linux__
  int wanted = count ? std::atoi(count) : 0;
  cpu_set_t all;
  if (wanted < 1 || sched_getaffinity(0, sizeof all, &all) != 0) return;
  cpu_set_t held;
  CPU_ZERO(&held);
  for (int cpu = 0; cpu < CPU_SETSIZE && wanted > 0; ++cpu)
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &held);
      --wanted;
    }
  sched_setaffinity(0, sizeof held, &held);
#else
  (void)count;
#endif
}

// Makes this process, a child of the test's, a user of the test's own when
// it is root.
static bool become_other_user() {
  if (getuid() != 0) return true;
  auto user = static_cast<uid_t>(50000 + getppid() % 10000);
  return setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0;
}

bool ProgramTest::other_user_can_run(const std::string& program) const {
  pid_t pid = fork();
  if (pid == 0) {
    bool can = become_other_user() && access(program.c_str(), X_OK) == 0 &&
               access(dir_.c_str(), W_OK | X_OK) == 0;
    _exit(can ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

run_result ProgramTest::run(const std::string& program,
                            const std::vector<std::string>& arguments,
                            stdout_mode mode, const std::string& stdin_name) {
  std::string out_name = path(STDOUT_FILE);
  std::vector<char*> argv;
#ifdef PROGRAM_RUNNER
  const std::string runner = PROGRAM_RUNNER;
  argv.push_back(const_cast<char*>(runner.c_str()));
#else
  const std::string& runner = program;
#endif
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir_.c_str()) != 0) _exit(127);
    if (!stdin_name.empty()) {
      int fd = open(stdin_name.c_str(), O_RDONLY);
      if (fd < 0 || dup2(fd, 0) < 0) _exit(127);
      close(fd);
    }
    if (!stderr_name_.empty()) {
      int fd = open(stderr_name_.c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0644);
      if (fd < 0 || dup2(fd, 2) < 0) _exit(127);
      close(fd);
    }
    if (mode == STDIO_CLOSED) {
      close(0);
      close(1);
    } else {
      const char* target =
          mode == STDOUT_DEV_FULL ? "/dev/full" : out_name.c_str();
      int fd = open(target,
                    O_WRONLY | O_CREAT |
                        (mode == STDOUT_APPENDED ? O_APPEND : O_TRUNC),
                    0644);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
      close(fd);
    }
    hold_to_processors(std::getenv("FIELDTOOLS_TEST_PROCESSORS"));
    if (WINDOWS) {
#ifdef __linux__
      // wine maps a page of its own at a fixed address as a program starts,
      // and fails now and then where the address space is laid out at
      // random: "failed to map the shared user data". The same layout every
      // time has room for it.
      personality(ADDR_NO_RANDOMIZE);
#endif
      setenv("WINEDEBUG", "-all", 1);
      // wine reads the command line's bytes in the locale's character set:
      // UTF-8, whatever the caller's locale is.
      setenv("LC_ALL", "C.UTF-8", 1);
    }
    if (threads_.empty())
      unsetenv("FIELDTOOLS_THREADS");
    else
      setenv("FIELDTOOLS_THREADS", threads_.c_str(), 1);
    for (const auto& [name, value] : environment_)
      setenv(name.c_str(), value.c_str(), 1);
    for (const auto& [resource, value] : limits_) {
      rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
      if (setrlimit(resource, &limit) != 0) _exit(127);
    }
    if (as_other_user_ && !become_other_user()) _exit(127);
    execv(runner.c_str(), argv.data());
    _exit(127);
  }
  if (beside_) std::exchange(beside_, nullptr)();
  if (signal_ != 0) {
    // Until the file has grown, or the program has ended.
    struct stat st;
    std::string watched = path(signal_file_);
    auto running = [&] {
      siginfo_t info{};
      return waitid(P_PID, static_cast<id_t>(pid), &info,
                    WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == 0;
    };
    while (running() &&
           (stat(watched.c_str(), &st) != 0 || st.st_size <= signal_after_))
      usleep(200);
    kill(pid, signal_);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run_result result;
  result.status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (mode == STDOUT_CAPTURED || mode == STDOUT_APPENDED) {
    result.output = mask_stamps(newlines_of(read_file(STDOUT_FILE)));
    std::filesystem::remove(out_name);
  }
  return result;
}

std::string ProgramTest::invocation(const std::string& program) {
#ifdef PROGRAM_RUNNER
  return "'" PROGRAM_RUNNER "' '" + program + "'";
#else
  return "'" + program + "'";
#endif
}

std::string ProgramTest::shell(const std::string& command) const {
  std::string full = "cd '" + dir_ + "' && " + command;
  std::FILE* pipe = popen(full.c_str(), "r");
  std::string output;
  if (!pipe) return output;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, n);
  pclose(pipe);
  return output;
}
