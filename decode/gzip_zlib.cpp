// gzip members and zip entries whose deflate data zlib's inflate decodes.
#include "decode/gzip.h"
#include "decode/zip.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <zlib.h>

std::uint32_t gzip_crc32(std::uint32_t crc, const unsigned char* bytes,
                         std::size_t size) {
  // crc32_z counts in size_t where crc32 counts in uInt, so a run past 4 GiB needs no splitting
  // here.
  return static_cast<std::uint32_t>(crc32_z(crc, bytes, size));
}

namespace {

// zlib's inflate of raw deflate data, of any window, which stops at the
// data's end.
class raw_inflate {
public:
  raw_inflate() {
    // Negative window bits ask for raw deflate data: zlib then looks for no header and checks no
    // trailer, so a gzip member's trailer is left to take_trailer. MAX_WBITS, a window of 32 KiB,
    // takes data of a smaller window too.
    if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~raw_inflate() { inflateEnd(&stream_); }
  // zlib's state is owned through the stream and points back to it, so a copy would free it twice.
  raw_inflate(const raw_inflate&) = delete;
  raw_inflate& operator=(const raw_inflate&) = delete;

  // Keeps the memory and the raw mode of the first set-up, so one object serves for many members.
  void reset() { inflateReset(&stream_); }

  // One call of the inflate on the bytes and the room given.
  inflate_step some(const unsigned char* in, std::size_t in_size, char* out,
                    std::size_t out_size) {
    // zlib counts in uInt: a larger size is cut to UINT_MAX, and the caller goes on from the
    // counts returned.
    const auto in_count =
        static_cast<uInt>(std::min<std::size_t>(in_size, UINT_MAX));
    const auto out_count =
        static_cast<uInt>(std::min<std::size_t>(out_size, UINT_MAX));
    stream_.next_in = const_cast<Bytef*>(in);
    stream_.avail_in = in_count;
    stream_.next_out = reinterpret_cast<Bytef*>(out);
    stream_.avail_out = out_count;
    const int got = ::inflate(&stream_, Z_NO_FLUSH);
    // What was offered less what is left: 100 bytes in with 30 left gives 70 taken. Z_BUF_ERROR
    // only says that no progress was possible with this input and room, so it is not told as
    // damage. ahead stays 0, as zlib leaves next_in just behind the data's end.
    return {in_count - stream_.avail_in, out_count - stream_.avail_out,
            got == Z_STREAM_END,
            got != Z_OK && got != Z_BUF_ERROR && got != Z_STREAM_END};
  }

private:
  z_stream stream_{};
};

class zlib_whole final : public deflate_blocks::whole_inflate {
public:
  long inflate(const unsigned char* in, std::size_t size, unsigned char* out,
               std::size_t room) override {
    inflate_.reset();
    const inflate_step got =
        inflate_.some(in, size, reinterpret_cast<char*>(out), room);
    // Data cut short, text past the room and bytes left behind the data all end here, as does a
    // size past UINT_MAX, which one call cannot take whole.
    if (got.failed || !got.ended || got.taken != size) return NOT_WHOLE;
    return static_cast<long>(got.given);
  }

  // zlib's inflate is slower than ours: blocks are left to ours.
  long blocks(const unsigned char*, std::size_t, const unsigned char*,
              std::size_t, unsigned char*, std::size_t) override {
    return NOT_WHOLE;
  }

private:
  raw_inflate inflate_;
};

class zlib_gzip final : public gzip_text {
public:
  explicit zlib_gzip(compressed_bytes& in) : gzip_text(in) {}

private:
  void start_deflate() override {
    inflate_.reset();
    in_trailer_ = false;
    trailer_got_ = 0;
    text_crc_ = 0;
    text_length_ = 0;
  }

  inflated inflate(const unsigned char* in, std::size_t in_size, char* out,
                   std::size_t out_size) override {
    // The trailer may be split over several calls; once the data has ended, zlib is not called
    // again before the next reset.
    if (in_trailer_) return take_trailer(in, in_size);
    const inflated got = inflate_.some(in, in_size, out, out_size);
    text_crc_ = gzip_crc32(
        text_crc_, reinterpret_cast<const unsigned char*>(out), got.given);
    // Wraps as the trailer's length does: a text of 4294967301 bytes counts as 5.
    text_length_ += static_cast<std::uint32_t>(got.given);
    if (!got.ended) return got;
    in_trailer_ = true;
    // With 100 bytes in and 95 taken by the data, the 5 left begin the trailer: 100 are taken in
    // all, and ended stays false until a later call brings the other 3.
    const inflated trailer = take_trailer(in + got.taken, in_size - got.taken);
    return {got.taken + trailer.taken, got.given, trailer.ended,
            trailer.failed};
  }

  // The trailer's CRC-32 and length of the member's text, modulo 2^32.
  inflated take_trailer(const unsigned char* in, std::size_t in_size) {
    const std::size_t count = std::min(TRAILER_SIZE - trailer_got_, in_size);
    std::memcpy(trailer_ + trailer_got_, in, count);
    trailer_got_ += count;
    if (trailer_got_ < TRAILER_SIZE) return {count, 0, false, false};
    const bool agrees = little_endian(trailer_, 4) == text_crc_ &&
                        little_endian(trailer_ + 4, 4) == text_length_;
    // Only a trailer that agrees ends the member; one that does not is told as damage.
    return {count, 0, agrees, !agrees};
  }

  std::uint32_t crc32(std::uint32_t crc, const unsigned char* bytes,
                      std::size_t size) const override {
    return gzip_crc32(crc, bytes, size);
  }

  static constexpr std::size_t TRAILER_SIZE = 8;

  raw_inflate inflate_;
  bool in_trailer_ = false;
  unsigned char trailer_[TRAILER_SIZE]{};
  std::size_t trailer_got_ = 0;
  std::uint32_t text_crc_ = 0;
  std::uint32_t text_length_ = 0;
};

class zlib_zip final : public zip_text {
public:
  explicit zlib_zip(compressed_bytes& in) : zip_text(in) {}

private:
  // No trailer is taken here: ended comes with the deflate data's own end.
  void start_deflate() override { inflate_.reset(); }

  inflated inflate(const unsigned char* in, std::size_t in_size, char* out,
                   std::size_t out_size) override {
    return inflate_.some(in, in_size, out, out_size);
  }

  std::uint32_t crc32(std::uint32_t crc, const unsigned char* bytes,
                      std::size_t size) const override {
    return gzip_crc32(crc, bytes, size);
  }

  raw_inflate inflate_;
};

} // namespace

std::unique_ptr<deflate_blocks::whole_inflate> whole_member_inflate() {
  return std::make_unique<zlib_whole>();
}

std::unique_ptr<text_decoder> gzip_decoder(compressed_bytes& in) {
  return std::make_unique<zlib_gzip>(in);
}

std::unique_ptr<text_decoder> zip_decoder(compressed_bytes& in) {
  return std::make_unique<zlib_zip>(in);
}
