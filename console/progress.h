// The line on standard error that shows, while a long pass runs at a
// terminal, how much of the input has been read and how fast.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class progress_line {
public:
  // Starts it for the input fd, unless standard error is no terminal or
  // setting (FIELDTOOLS_PROGRESS) is "0". It shows from a second on, and
  // is then written anew a few times a second.
  void start(int input_fd, const char* setting);
  // Erases it and stops: before the end texts are printed.
  void stop();
  ~progress_line() { stop(); }

private:
  void show_until_stopped();

  std::int64_t size_ = -1; // of the input, where it is a file
  std::mutex mutex_;
  std::condition_variable woken_;
  bool stopping_ = false;
  std::thread thread_;
};
