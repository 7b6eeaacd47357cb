// Where the frames of a zstd file lie, as their headers and their blocks'
// headers tell, without decoding them: so that several threads can decode
// them at once.
#pragma once

#include "decode/decoder.h"

#include <cstddef>
#include <cstdint>

// The longest header of a zstd frame.
inline constexpr std::size_t LONGEST_FRAME_HEADER = 18;

struct frame_extent {
  std::uint64_t offset;
  std::uint64_t size; // compressed_bytes::TO_THE_END for the rest
};

// The windows of frames: as their headers declare them, and as decoding
// them needs, which is no more than a frame's text where its header gives
// the text's size.
struct frame_windows {
  std::uint64_t declared;
  std::uint64_t needed;
};

enum frame_step {
  FRAME_FOUND,   // a frame of text
  FRAMES_END,    // the file ends behind the frames before
  FRAMES_BROKEN, // what follows is no whole frame: the rest of the file,
                 // which decodes as far as it can and then fails
};

class zstd_frame_walk {
public:
  zstd_frame_walk(int fd, std::uint64_t start) : fd_(fd), at_(start) {}

  // The next frame of text, skippable frames passed over.
  frame_step next(frame_extent& extent);

  // The largest windows of the frames of the file from start on, as far
  // as they are whole frames.
  static frame_windows windows(int fd, std::uint64_t start);

private:
  bool exists(std::uint64_t offset) const;
  int fd_;
  std::uint64_t at_;
  bool over_ = false;
  frame_windows last_{0, 0}; // of the frame found last
};
