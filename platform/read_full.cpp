#include "platform/platform.h"

std::size_t read_full_at(int fd, char* into, std::size_t size,
                         std::uint64_t offset, bool& failed) {
  std::size_t got = 0;
  while (got < size) {
    long n = read_block_at(fd, into + got, size - got, offset + got);
    if (n <= 0) {
      failed = n < 0;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  return got;
}
