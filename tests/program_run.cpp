#include "program_run.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

void ProgramTest::SetUp() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "fieldtools-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
}

void ProgramTest::TearDown() {
  std::filesystem::remove_all(dir_);
}

void ProgramTest::write_file(const std::string& name,
                             const std::string& bytes) const {
  std::ofstream(path(name), std::ios::binary) << bytes;
}

std::string ProgramTest::read_file(const std::string& name) const {
  std::ifstream in(path(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A stamp is masked only when it is a valid time of day, so a malformed one
// shows up in the comparison.
static std::string mask_stamps(const std::string& output) {
  static const std::regex stamp("time is ([01][0-9]|2[0-3]):[0-5][0-9]:[0-5]"
                                "[0-9] \\.\\.\\. \n");
  return std::regex_replace(output, stamp, "time is HH:MM:SS ... \n");
}

run_result ProgramTest::run(const std::string& program,
                            const std::vector<std::string>& arguments,
                            stdout_mode mode) const {
  std::string out_name = path(".stdout");
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir_.c_str()) != 0) _exit(127);
    if (mode == STDIO_CLOSED) {
      close(0);
      close(1);
    } else {
      const char* target =
          mode == STDOUT_DEV_FULL ? "/dev/full" : out_name.c_str();
      int fd = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
      close(fd);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run_result result;
  result.status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (mode == STDOUT_CAPTURED) {
    result.output = mask_stamps(read_file(".stdout"));
    std::filesystem::remove(out_name);
  }
  return result;
}
