// Inputs for the tests of the pass: a scratch file, the same bytes as a
// file or as a pipe that a thread fills in uneven pieces, and BGZF's
// members.
#pragma once

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

// A gzip member of BGZF's: deflate data and its trailer behind a header
// whose extra field, BC, says the member's size less one.
inline std::string sized_member_of(const std::string& deflated,
                                   const std::string& trailer) {
  const std::size_t size = 18 + deflated.size() + trailer.size();
  std::string member("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0", 16);
  member += static_cast<char>((size - 1) & 0xFF);
  member += static_cast<char>((size - 1) >> 8);
  return member + deflated + trailer;
}

// A scratch file, removed when done with.
struct scratch_file {
  std::string path;
  explicit scratch_file(const std::string& bytes = "") {
    const char* dir = std::getenv("TMPDIR");
    path = std::string(dir && *dir ? dir : "/tmp") + "/fieldtools-test-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) std::abort();
    for (std::size_t at = 0; at < bytes.size();) {
      ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
      if (n <= 0) std::abort();
      at += static_cast<std::size_t>(n);
    }
    close(fd);
  }
  ~scratch_file() { unlink(path.c_str()); }
  scratch_file(const scratch_file&) = delete;
  scratch_file& operator=(const scratch_file&) = delete;

  std::string read() const {
    std::string bytes;
    int fd = open(path.c_str(), O_RDONLY);
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
      bytes.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return bytes;
  }
};

// The input as the pass reads it: a file, or a pipe that a thread fills.
class input_source {
public:
  input_source(const std::string& bytes, bool stream)
      : file_(stream ? "" : bytes) {
    if (!stream) {
      fd_ = open(file_.path.c_str(), O_RDONLY);
      return;
    }
    // The pass may stop before the pipe is drained, which is no failure of
    // the writer's.
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    if (pipe(ends) != 0) std::abort();
    fd_ = ends[0];
    writer_ = std::thread([bytes, out = ends[1]] {
      // Written in uneven pieces, so that reads come back short.
      std::size_t at = 0;
      for (std::size_t piece = 1; at < bytes.size(); piece = piece * 3 % 7919) {
        std::size_t n = std::min(piece, bytes.size() - at);
        ssize_t written = ::write(out, bytes.data() + at, n);
        if (written <= 0) break;
        at += static_cast<std::size_t>(written);
      }
      close(out);
    });
  }
  ~input_source() {
    close(fd_);
    if (writer_.joinable()) writer_.join();
  }
  input_source(const input_source&) = delete;
  input_source& operator=(const input_source&) = delete;
  int fd() const { return fd_; }

private:
  scratch_file file_;
  int fd_ = -1;
  std::thread writer_;
};
