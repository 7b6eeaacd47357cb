#include "decode/zstd_frames.h"

#include "platform/platform.h"

#include <algorithm>

namespace {

constexpr std::uint32_t SKIPPABLE_MAGIC = 0x184D2A50;
constexpr std::uint32_t SKIPPABLE_MASK = 0xFFFFFFF0;
constexpr std::size_t SKIPPABLE_HEADER = 8;
constexpr std::size_t BLOCK_HEADER = 3;
constexpr std::size_t CHECKSUM_SIZE = 4;

// The length of the skippable frame that header[0, size) begins, or 0
// where it begins none.
std::uint64_t skippable_length(const unsigned char* header, std::size_t size) {
  if (size < SKIPPABLE_HEADER ||
      (little_endian(header, 4) & SKIPPABLE_MASK) != SKIPPABLE_MAGIC)
    return 0;
  return SKIPPABLE_HEADER + little_endian(header + 4, 4);
}

// What a zstd frame's header tells: its size, whether a checksum ends the
// frame, the window it declares, and the window that decoding it needs: no
// more than its text, where the header gives the text's size.
struct frame_header {
  std::size_t size;
  bool checksum;
  std::uint64_t declared;
  std::uint64_t window;
};

constexpr std::uint32_t FRAME_MAGIC = 0xFD2FB528;

// Reads the header of a frame from its first bytes; false where they are
// not one.
bool read_frame_header(const unsigned char* bytes, std::size_t size,
                       frame_header& header) {
  if (size < 6 || little_endian(bytes, 4) != FRAME_MAGIC) return false;
  const unsigned descriptor = bytes[4];
  if (descriptor & 0x08) return false; // a reserved bit
  const bool single_segment = (descriptor & 0x20) != 0;
  constexpr std::size_t DICTIONARY_ID_SIZE[] = {0, 1, 2, 4};
  constexpr std::size_t CONTENT_SIZE_SIZE[] = {0, 2, 4, 8};
  const unsigned content_flag = descriptor >> 6;
  std::size_t content_size =
      content_flag == 0 && single_segment ? 1 : CONTENT_SIZE_SIZE[content_flag];
  header.size = 5 + (single_segment ? 0 : 1) +
                DICTIONARY_ID_SIZE[descriptor & 3] + content_size;
  header.checksum = (descriptor & 0x04) != 0;
  if (size < header.size) return false;
  const std::uint64_t content =
      little_endian(bytes + header.size - content_size, content_size) +
      (content_size == 2 ? 256 : 0);
  if (single_segment) {
    // The window is the content, whose size the header ends with.
    header.declared = header.window = content;
  } else {
    const unsigned window = bytes[5];
    const std::uint64_t base = std::uint64_t{1} << (10 + (window >> 3));
    header.declared = base + base / 8 * (window & 7);
    header.window =
        content_size > 0 ? std::min(header.declared, content) : header.declared;
  }
  return true;
}

} // namespace

// Reads the few bytes of a header at an offset: how many it got.
static std::size_t header_at(int fd, std::uint64_t offset, unsigned char* into,
                             std::size_t size, bool& failed) {
  return read_full_at(fd, reinterpret_cast<char*>(into), size, offset, failed);
}

bool zstd_frame_walk::exists(std::uint64_t offset) const {
  unsigned char byte;
  bool failed = false;
  return header_at(fd_, offset, &byte, 1, failed) == 1;
}

frame_windows zstd_frame_walk::windows(int fd, std::uint64_t start) {
  zstd_frame_walk walk(fd, start);
  frame_windows most{0, 0};
  frame_extent extent{};
  while (walk.next(extent) == FRAME_FOUND) {
    most.declared = std::max(most.declared, walk.last_.declared);
    most.needed = std::max(most.needed, walk.last_.needed);
  }
  return most;
}

frame_step zstd_frame_walk::next(frame_extent& extent) {
  if (over_) return FRAMES_END;
  // What follows is no whole frame: decoded from here on, it fails where
  // the decoder finds the fault, behind the text in front of it.
  auto broken = [&] {
    over_ = true;
    extent = {at_, compressed_bytes::TO_THE_END};
    return FRAMES_BROKEN;
  };
  for (;;) {
    unsigned char header[LONGEST_FRAME_HEADER];
    bool failed = false;
    const std::size_t got = header_at(fd_, at_, header, sizeof header, failed);
    if (failed) return broken();
    if (got == 0) {
      over_ = true;
      return FRAMES_END;
    }
    if (const std::uint64_t skipped = skippable_length(header, got)) {
      const std::uint64_t end = at_ + skipped;
      if (!exists(end - 1)) return broken();
      at_ = end;
      continue;
    }
    frame_header frame;
    if (!read_frame_header(header, got, frame)) return broken();
    std::uint64_t block = at_ + frame.size;
    for (bool last = false; !last;) {
      unsigned char bytes[BLOCK_HEADER];
      if (header_at(fd_, block, bytes, BLOCK_HEADER, failed) != BLOCK_HEADER)
        return broken();
      const std::uint64_t word = little_endian(bytes, BLOCK_HEADER);
      last = (word & 1) != 0;
      const std::uint64_t type = word >> 1 & 3;
      // An RLE block holds one byte; type 3 is reserved.
      if (type == 3) return broken();
      block += BLOCK_HEADER + (type == 1 ? 1 : word >> 3);
    }
    const std::uint64_t end = block + (frame.checksum ? CHECKSUM_SIZE : 0);
    if (!exists(end - 1)) return broken();
    extent = {at_, end - at_};
    last_ = {frame.declared, frame.window};
    at_ = end;
    return FRAME_FOUND;
  }
}
