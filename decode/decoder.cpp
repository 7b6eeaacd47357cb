#include "decode.h"

#include "platform.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <zstd.h>
#include <zstd_errors.h>

namespace {

// The bytes of each form, with a mask for the bits that may be anything.
struct form_magic {
  // cppcheck-suppress unusedStructMember
  input_form form;
  unsigned char bytes[FORM_MAGIC_LENGTH];
  unsigned char mask[FORM_MAGIC_LENGTH];
  std::size_t length;
};

constexpr form_magic MAGICS[] = {
    {GZIP_INPUT, {0x1F, 0x8B, 0x08, 0}, {0xFF, 0xFF, 0xFF, 0}, 3},
    {ZSTD_INPUT, {0x28, 0xB5, 0x2F, 0xFD}, {0xFF, 0xFF, 0xFF, 0xFF}, 4},
    {ZSTD_INPUT, {0x50, 0x2A, 0x4D, 0x18}, {0xF0, 0xFF, 0xFF, 0xFF}, 4},
};

// How many of first[0, size) agree with the form's bytes.
std::size_t agreeing(const form_magic& magic, const unsigned char* first,
                     std::size_t size) {
  std::size_t i = 0;
  while (i < size && i < magic.length &&
         (first[i] & magic.mask[i]) == magic.bytes[i])
    ++i;
  return i;
}

} // namespace

input_form form_of(const unsigned char* first, std::size_t size) {
  const auto* found =
      std::find_if(std::begin(MAGICS), std::end(MAGICS), [&](const auto& m) {
        return agreeing(m, first, size) == m.length;
      });
  return found == std::end(MAGICS) ? TEXT_INPUT : found->form;
}

bool may_begin_a_form(const unsigned char* first, std::size_t size) {
  return std::any_of(std::begin(MAGICS), std::end(MAGICS), [&](const auto& m) {
    return size < m.length && agreeing(m, first, size) == size;
  });
}

compressed_bytes::compressed_bytes(int fd, const unsigned char* first,
                                   std::size_t size)
    : fd_(fd), buffer_(new unsigned char[BUFFER_SIZE]), end_(size) {
  std::memcpy(buffer_.get(), first, size);
}

compressed_bytes::compressed_bytes(int fd)
    : fd_(fd), buffer_(new unsigned char[BUFFER_SIZE]) {}

void compressed_bytes::read_extent(std::uint64_t offset, std::uint64_t size) {
  at_ = end_ = 0;
  positioned_ = true;
  offset_ = offset;
  left_ = size;
}

long compressed_bytes::refill() {
  at_ = end_ = 0;
  char* into = reinterpret_cast<char*>(buffer_.get());
  long n;
  if (!positioned_) {
    n = read_block(fd_, into, BUFFER_SIZE);
  } else {
    if (left_ == 0) return 0;
    n = read_block_at(fd_, into, std::min<std::uint64_t>(BUFFER_SIZE, left_),
                      offset_);
    if (n > 0) {
      offset_ += static_cast<std::uint64_t>(n);
      if (left_ != TO_THE_END) left_ -= static_cast<std::uint64_t>(n);
    } else if (n == 0 && left_ != TO_THE_END) {
      // The file ends inside the extent: shorter than when it was walked.
      n = -1;
    }
  }
  if (n > 0) end_ = static_cast<std::size_t>(n);
  return n;
}

namespace {

// A zstd input, of one frame or of several, skippable ones among them.
class zstd_text final : public text_decoder {
public:
  explicit zstd_text(compressed_bytes& in) : in_(in), ctx_(ZSTD_createDCtx()) {
    if (!ctx_) throw std::bad_alloc();
    ZSTD_DCtx_setParameter(ctx_, ZSTD_d_windowLogMax, ZSTD_WINDOW_LOG_MOST);
  }
  ~zstd_text() override { ZSTD_freeDCtx(ctx_); }

  void restart() override {
    ZSTD_DCtx_reset(ctx_, ZSTD_reset_session_only);
    in_ended_ = frame_open_ = failed_ = false;
    decoder_holds_ = true;
  }

  bool make_room(std::uint64_t window) override {
    // A frame of a window at least as large, of no text: the decoder takes
    // its buffers for it, and keeps them for the frames that follow.
    unsigned exponent = 0;
    while (exponent < 31 && (std::uint64_t{1} << (10 + exponent)) < window)
      ++exponent;
    const unsigned char frame[] = {
        0x28, 0xB5, 0x2F, 0xFD, 0x00, static_cast<unsigned char>(exponent << 3),
        0x01, 0x00, 0x00};
    char none;
    ZSTD_outBuffer out{&none, 1, 0};
    ZSTD_inBuffer bytes{frame, sizeof frame, 0};
    const std::size_t left = ZSTD_decompressStream(ctx_, &out, &bytes);
    restart();
    return !ZSTD_isError(left) && left == 0;
  }

  long decode(char* into, std::size_t size) override {
    if (failed_) return -1;
    ZSTD_outBuffer out{into, size, 0};
    while (out.pos < out.size) {
      if (in_.size() == 0 && !in_ended_) {
        long n = in_.refill();
        if (n < 0) return fail(out.pos);
        in_ended_ = n == 0;
      }
      if (in_.size() == 0) {
        // The input ends: a frame left open was cut short. A frame's last
        // text may still wait in the decoder for room.
        if (!frame_open_) break;
        if (!decoder_holds_) return fail(out.pos);
      }
      ZSTD_inBuffer bytes{in_.data(), in_.size(), 0};
      const std::size_t was = out.pos;
      std::size_t left = ZSTD_decompressStream(ctx_, &out, &bytes);
      in_.take(bytes.pos);
      if (ZSTD_isError(left)) {
        out_of_memory_ =
            ZSTD_getErrorCode(left) == ZSTD_error_memory_allocation;
        return fail(out.pos);
      }
      frame_open_ = left != 0;
      // Where nothing came in or out, the text left in the decoder is
      // all there is to come.
      decoder_holds_ = out.pos > was || bytes.pos > 0;
    }
    return static_cast<long>(out.pos);
  }

private:
  compressed_bytes& in_;
  ZSTD_DCtx* ctx_;
  bool in_ended_ = false;
  bool frame_open_ = false;
  bool decoder_holds_ = true;
};

} // namespace

std::unique_ptr<text_decoder> zstd_decoder(compressed_bytes& in) {
  return std::make_unique<zstd_text>(in);
}

namespace {

constexpr std::uint32_t SKIPPABLE_MAGIC = 0x184D2A50;
constexpr std::uint32_t SKIPPABLE_MASK = 0xFFFFFFF0;
constexpr std::size_t SKIPPABLE_HEADER = 8;
constexpr std::size_t BLOCK_HEADER = 3;
constexpr std::size_t CHECKSUM_SIZE = 4;

std::uint64_t little_endian(const unsigned char* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = count; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

// The length of the skippable frame that header[0, size) begins, or 0
// where it begins none.
std::uint64_t skippable_length(const unsigned char* header, std::size_t size) {
  if (size < SKIPPABLE_HEADER ||
      (little_endian(header, 4) & SKIPPABLE_MASK) != SKIPPABLE_MAGIC)
    return 0;
  return SKIPPABLE_HEADER + little_endian(header + 4, 4);
}

// What a zstd frame's header tells: its size, whether a checksum ends the
// frame, and the window that decoding it needs.
struct frame_header {
  std::size_t size;
  bool checksum;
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
  if (single_segment) {
    // The window is the content, whose size the header ends with.
    header.window =
        little_endian(bytes + header.size - content_size, content_size) +
        (content_size == 2 ? 256 : 0);
  } else {
    const unsigned window = bytes[5];
    const std::uint64_t base = std::uint64_t{1} << (10 + (window >> 3));
    header.window = base + base / 8 * (window & 7);
  }
  return true;
}

} // namespace

// Reads the few bytes of a header at an offset: how many it got.
static std::size_t header_at(int fd, std::uint64_t offset, unsigned char* into,
                             std::size_t size, bool& failed) {
  std::size_t got = 0;
  while (got < size) {
    long n = read_block_at(fd, reinterpret_cast<char*>(into) + got, size - got,
                           offset + got);
    if (n <= 0) {
      failed = n < 0;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  return got;
}

bool zstd_frame_walk::exists(std::uint64_t offset) const {
  unsigned char byte;
  bool failed = false;
  return header_at(fd_, offset, &byte, 1, failed) == 1;
}

std::uint64_t zstd_frame_walk::first_window() {
  // Skippable frames in front of it are passed over.
  for (std::uint64_t at = at_;;) {
    unsigned char bytes[LONGEST_FRAME_HEADER];
    bool failed = false;
    const std::size_t got = header_at(fd_, at, bytes, sizeof bytes, failed);
    if (const std::uint64_t skipped = skippable_length(bytes, got)) {
      at += skipped;
      continue;
    }
    frame_header header;
    return read_frame_header(bytes, got, header) ? header.window : 0;
  }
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
    at_ = end;
    return FRAME_FOUND;
  }
}
