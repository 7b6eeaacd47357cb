/*
 * Tells a compressed input's form from its first bytes, feeds its compressed bytes through one
 * buffer, and picks the decoder for the form. form_of and may_begin_a_form both rest on
 * agreeing(), which counts matching leading bytes. Decoders then loop over top_up() and take():
 * refill() overwrites the buffer, so it runs only once every byte in it has been taken.
 */
#include "decode/decoder.h"

#include "platform/platform.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

namespace {

// The bytes of each form, with a mask for the bits that may be anything.
struct form_magic {
  // cppcheck-suppress unusedStructMember
  input_form form;
  // Compared with the input's masked byte, so a bit that the mask clears must be 0 here too: 0x50
  // under 0xF0 matches 0x50 to 0x5F.
  unsigned char bytes[FORM_MAGIC_LENGTH];
  unsigned char mask[FORM_MAGIC_LENGTH];
  std::size_t length;
};

constexpr unsigned char ALL = 0xFF;

constexpr form_magic MAGICS[] = {
    {GZIP_INPUT, {0x1F, 0x8B, 0x08}, {ALL, ALL, ALL}, 3},
    {ZSTD_INPUT, {0x28, 0xB5, 0x2F, 0xFD}, {ALL, ALL, ALL, ALL}, 4},
    {ZSTD_INPUT, {0x50, 0x2A, 0x4D, 0x18}, {0xF0, ALL, ALL, ALL}, 4},
    {XZ_INPUT,
     {0xFD, '7', 'z', 'X', 'Z', 0},
     {ALL, ALL, ALL, ALL, ALL, ALL},
     6},
    {LZ4_INPUT, {0x04, 0x22, 0x4D, 0x18}, {ALL, ALL, ALL, ALL}, 4},
    {ZIP_INPUT, {'P', 'K', 3, 4}, {ALL, ALL, ALL, ALL}, 4},
    // lz4's legacy frames, and compress with 9 to 16 bits.
    {UNREAD_INPUT, {0x02, 0x21, 0x4C, 0x18}, {ALL, ALL, ALL, ALL}, 4},
    {UNREAD_INPUT, {0x1F, 0x9D, 0x08}, {ALL, ALL, 0x18}, 3},
    {UNREAD_INPUT, {0x1F, 0x9D, 0x10}, {ALL, ALL, 0x1F}, 3},
    // bzip2: the level, 1 to 9, then a block or the end of the stream.
    {BZIP2_INPUT,
     {'B', 'Z', 'h', '0', 0x31, 0x41, 0x59, 0x26, 0x53, 0x59},
     {ALL, ALL, ALL, 0xF0, ALL, ALL, ALL, ALL, ALL, ALL},
     10},
    {BZIP2_INPUT,
     {'B', 'Z', 'h', '0', 0x17, 0x72, 0x45, 0x38, 0x50, 0x90},
     {ALL, ALL, ALL, 0xF0, ALL, ALL, ALL, ALL, ALL, ALL},
     10},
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

// A whole match no longer counts: 1F 8B may still become gzip, but 1F 8B 08 gives false, as
// form_of can tell it. With size 0 the answer is true.
bool may_begin_a_form(const unsigned char* first, std::size_t size) {
  return std::any_of(std::begin(MAGICS), std::end(MAGICS), [&](const auto& m) {
    return size < m.length && agreeing(m, first, size) == size;
  });
}

compressed_bytes::compressed_bytes(int fd, const unsigned char* first,
                                   std::size_t size)
    : fd_(fd), buffer_(new unsigned char[BUFFER_SIZE]), end_(size) {
  // The caller keeps size within BUFFER_SIZE; nothing here checks it.
  std::memcpy(buffer_.get(), first, size);
}

compressed_bytes::compressed_bytes(int fd)
    : fd_(fd), buffer_(new unsigned char[BUFFER_SIZE]) {}

// Drops what is buffered and clears the end, so one object can serve extent after extent.
void compressed_bytes::read_extent(std::uint64_t offset, std::uint64_t size) {
  at_ = end_ = 0;
  ended_ = false;
  positioned_ = true;
  offset_ = offset;
  left_ = size;
}

bool compressed_bytes::top_up() {
  if (size() > 0 || ended_) return true;
  const long n = refill();
  // The end shows only on the read behind the last byte. A failed read leaves ended_ false, so a
  // later call reads again.
  ended_ = n == 0;
  return n >= 0;
}

long compressed_bytes::refill() {
  at_ = end_ = 0;
  char* into = reinterpret_cast<char*>(buffer_.get());
  long n;
  if (!positioned_) {
    n = read_block(fd_, into, BUFFER_SIZE);
  } else {
    if (left_ == 0) return 0;
    // An extent of 200,000 bytes takes at least two reads, of at most 131,072 and then what is
    // left.
    n = read_block_at(fd_, into, std::min<std::uint64_t>(BUFFER_SIZE, left_),
                      offset_);
    if (n > 0) {
      offset_ += static_cast<std::uint64_t>(n);
      // TO_THE_END must stay as it is: counted down, it would make the file's ordinary end look
      // like a failure below.
      if (left_ != TO_THE_END) left_ -= static_cast<std::uint64_t>(n);
    } else if (n == 0 && left_ != TO_THE_END) {
      // The file ends inside the extent: shorter than when it was walked.
      n = -1;
    }
  }
  if (n > 0) end_ = static_cast<std::size_t>(n);
  return n;
}

std::unique_ptr<text_decoder> decoder_of(input_form form, compressed_bytes& in,
                                         int threads) {
  switch (form) {
  case GZIP_INPUT:
    return gzip_decoder(in);
  case XZ_INPUT:
    return xz_decoder(in, threads);
  case BZIP2_INPUT:
    return bzip2_decoder(in);
  case LZ4_INPUT:
    return lz4_decoder(in);
  case ZIP_INPUT:
    return zip_decoder(in);
  // Every form without a case lands here, TEXT_INPUT and UNREAD_INPUT included, so callers sort
  // those out first.
  default:
    return zstd_decoder(in);
  }
}
