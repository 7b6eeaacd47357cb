/*
 * Counts the input bytes read, for the whole process, and fills a block from a given offset by
 * repeating read_block_at until it is full or a read returns nothing.
 */
#include "platform/platform.h"

#include <atomic>

namespace {
std::atomic<std::uint64_t> bytes_read{0};
}

std::uint64_t input_bytes_read() {
  return bytes_read.load(std::memory_order_relaxed);
}

void note_read(long got) {
  if (got > 0)
    bytes_read.fetch_add(static_cast<std::uint64_t>(got),
                         std::memory_order_relaxed);
}

void note_read_again(std::uint64_t count) {
  bytes_read.fetch_sub(count, std::memory_order_relaxed);
}

std::size_t read_full_at(int fd, char* into, std::size_t size,
                         std::uint64_t offset, bool& failed) {
  std::size_t got = 0;
  while (got < size) {
    long n = read_block_at(fd, into + got, size - got, offset + got);
    if (n <= 0) {
      // Written only when a read returns 0 or less, so the caller sets failed beforehand.
      failed = n < 0;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  return got;
}
