#include "decode/gzip.h"

#include <algorithm>
#include <cstring>

namespace {

// The flags of a member's header.
constexpr unsigned char FLAG_HEADER_CRC = 0x02;
constexpr unsigned char FLAG_EXTRA = 0x04;
constexpr unsigned char FLAG_NAME = 0x08;
constexpr unsigned char FLAG_COMMENT = 0x10;
// Bits that no gzip writes; the gzip command refuses a member with one.
constexpr unsigned char FLAGS_RESERVED = 0xE0;

constexpr std::size_t FIXED_SIZE = 10;

} // namespace

void gzip_text::restart() {
  fault_ = READ_TEXT;
  enter(HEADER_FIXED);
}

void gzip_text::enter(part next) {
  part_ = next;
  field_got_ = 0;
  if (next == HEADER_FIXED) header_crc_ = 0;
  if (next == DEFLATE) start_deflate();
}

text_read gzip_text::decode(char* into, std::size_t size) {
  if (fault_ != READ_TEXT) return {0, fault_};
  std::size_t done = 0;
  while (done < size) {
    if (!in_.top_up()) return fail(done);
    if (part_ == DEFLATE) {
      const inflated got =
          inflate(in_.data(), in_.size(), into + done, size - done);
      in_.take(got.taken);
      done += got.given;
      if (got.ended && !got.failed) {
        enter(BETWEEN);
        if (done > 0) break;
        continue;
      }
      // Damage; or the input ended inside the member and the inflate has
      // given all that it held, so the member was cut short; or the
      // inflate can go no further on the bytes it has.
      const bool cut_short = in_.size() == 0 && in_.ended();
      const bool stuck = in_.size() > 0 && got.taken + got.given == 0;
      if (got.failed || (done < size && (cut_short || stuck)))
        return fail(done);
      continue;
    }
    if (in_.size() == 0) {
      // The input has ended: behind a member, or cut short in a header.
      if (part_ == BETWEEN || part_ == PADDING) break;
      return fail(done);
    }
    const bool went_on = part_ == BETWEEN   ? take_between()
                         : part_ == PADDING ? take_padding()
                                            : take_header();
    if (!went_on) return fail(done);
  }
  return given(done);
}

void gzip_text::take_header_bytes(std::size_t count, unsigned char* field) {
  if (part_ != HEADER_CRC) header_crc_ = crc32(header_crc_, in_.data(), count);
  if (field) std::memcpy(field + field_got_, in_.data(), count);
  field_got_ += count;
  in_.take(count);
}

gzip_text::part gzip_text::header_part_after(part from) const {
  if (from == HEADER_FIXED && flags_ & FLAG_EXTRA) return EXTRA_LENGTH;
  if (from <= EXTRA && flags_ & FLAG_NAME) return NAME;
  if (from <= NAME && flags_ & FLAG_COMMENT) return COMMENT;
  if (from <= COMMENT && flags_ & FLAG_HEADER_CRC) return HEADER_CRC;
  return DEFLATE;
}

bool gzip_text::take_header() {
  // The bytes of a field of fixed size that are still to come, or of all
  // that were read.
  const auto wanted = [&](std::size_t field_size) {
    return std::min(field_size - field_got_, in_.size());
  };
  switch (part_) {
  case HEADER_FIXED:
    take_header_bytes(wanted(FIXED_SIZE), field_);
    if (field_got_ < FIXED_SIZE) return true;
    // The magic, and deflate, the one method.
    if (field_[0] != 0x1F || field_[1] != 0x8B || field_[2] != 8) return false;
    flags_ = field_[3];
    if (flags_ & FLAGS_RESERVED) return false;
    enter(header_part_after(HEADER_FIXED));
    return true;
  case EXTRA_LENGTH:
    take_header_bytes(wanted(2), field_);
    if (field_got_ < 2) return true;
    extra_left_ = static_cast<std::size_t>(little_endian(field_, 2));
    enter(extra_left_ > 0 ? EXTRA : header_part_after(EXTRA));
    return true;
  case EXTRA: {
    const std::size_t count = std::min(extra_left_, in_.size());
    take_header_bytes(count, nullptr);
    extra_left_ -= count;
    if (extra_left_ == 0) enter(header_part_after(EXTRA));
    return true;
  }
  case NAME:
  case COMMENT: {
    // Up to its zero byte, which ends it.
    const auto* end = static_cast<const unsigned char*>(
        std::memchr(in_.data(), 0, in_.size()));
    take_header_bytes(end ? static_cast<std::size_t>(end - in_.data()) + 1
                          : in_.size(),
                      nullptr);
    if (end) enter(header_part_after(part_));
    return true;
  }
  case HEADER_CRC:
    take_header_bytes(wanted(2), field_);
    if (field_got_ < 2) return true;
    if (little_endian(field_, 2) != (header_crc_ & 0xFFFF)) return false;
    enter(DEFLATE);
    return true;
  default:
    return false;
  }
}

bool gzip_text::take_between() {
  // Another member, or zero bytes to the end, as block-padded media leave.
  enter(in_.data()[0] == 0 ? PADDING : HEADER_FIXED);
  return true;
}

bool gzip_text::take_padding() {
  const auto* end = in_.data() + in_.size();
  const bool all_zero =
      std::all_of(in_.data(), end, [](unsigned char b) { return b == 0; });
  in_.take(in_.size());
  return all_zero;
}
