/*
 * Shows reading progress from a thread of its own, which polls the count of bytes read and
 * rewrites one line on standard error. The mutex guards only the stop flag, and the condition
 * variable lets stop cut a wait short instead of sitting it out.
 */
#include "console/progress.h"

#include "platform/platform.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

void progress_line::start(int input_fd, const char* setting) {
  if ((setting && std::strcmp(setting, "0") == 0) ||
      !standard_error_is_terminal())
    return;
  // Set before the thread exists, so the thread can read it without the lock.
  size_ = regular_file_size(input_fd);
  // A run without it is the same run.
  try {
    thread_ = std::thread([this] { show_until_stopped(); });
  } catch (const std::system_error&) {
  }
}

void progress_line::stop() {
  // Covers a line that was never started and the destructor's call after an earlier stop.
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  woken_.notify_one();
  thread_.join();
}

void progress_line::show_until_stopped() {
  using namespace std::chrono;
  const auto begun = steady_clock::now();
  const std::uint64_t first = input_bytes_read();
  std::unique_lock<std::mutex> lock(mutex_);
  const auto stopped = [this] { return stopping_; };
  // A pass that ends within the first second prints nothing at all.
  if (woken_.wait_for(lock, seconds(1), stopped)) return;
  const double size = static_cast<double>(size_) / 1e6;
  int shown = 0;
  do {
    const double read = static_cast<double>(input_bytes_read() - first) / 1e6;
    const double rate =
        read / duration<double>(steady_clock::now() - begun).count();
    // A block read a second time counts twice.
    const double percent = read < size ? 100 * read / size : 100.0;
    char text[96];
    const int length =
        size_ >= 0 ? std::snprintf(text, sizeof text,
                                   "%.1f of %.1f MB read (%.0f%%), %.1f MB/s",
                                   read, size, percent, rate)
                   : std::snprintf(text, sizeof text, "%.1f MB read, %.1f MB/s",
                                   read, rate);
    // Blanks over what is left of a longer line before it.
    (void)std::fprintf(stderr, "\r%s%*s", text,
                       shown > length ? shown - length : 0, "");
    // The longest length so far, so that the last write blanks out the whole line.
    if (length > shown) shown = length;
  } while (!woken_.wait_for(lock, milliseconds(250), stopped));
  (void)std::fprintf(stderr, "\r%*s\r", shown, "");
}
