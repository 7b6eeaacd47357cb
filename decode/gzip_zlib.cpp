// gzip inputs decoded by zlib's inflate.
#include "decode/decoder.h"

#include <algorithm>
#include <climits>
#include <new>
#include <zlib.h>

namespace {

// A gzip input of one member or of several in a row.
class zlib_gzip final : public text_decoder {
public:
  explicit zlib_gzip(compressed_bytes& in) : in_(in) {
    // 16 + the largest window: gzip members alone, of any window.
    if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~zlib_gzip() override { inflateEnd(&stream_); }

  void restart() override {
    inflateReset(&stream_);
    member_over_ = in_ended_ = false;
    fault_ = READ_TEXT;
  }

  text_read decode(char* into, std::size_t size) override {
    if (fault_ != READ_TEXT) return {0, fault_};
    stream_.next_out = reinterpret_cast<Bytef*>(into);
    stream_.avail_out =
        static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
    const uInt wanted = stream_.avail_out;
    while (stream_.avail_out > 0) {
      if (in_.size() == 0 && !in_ended_) {
        long n = in_.refill();
        if (n < 0) return fail(wanted - stream_.avail_out);
        in_ended_ = n == 0;
      }
      if (member_over_) {
        // The input ends, or another member follows.
        if (in_.size() == 0) break;
        if (inflateReset(&stream_) != Z_OK)
          return fail(wanted - stream_.avail_out);
        member_over_ = false;
      }
      stream_.next_in = const_cast<Bytef*>(in_.data());
      stream_.avail_in = static_cast<uInt>(in_.size());
      const uInt room = stream_.avail_out;
      const int got = inflate(&stream_, Z_NO_FLUSH);
      const std::size_t taken = in_.size() - stream_.avail_in;
      in_.take(taken);
      member_over_ = got == Z_STREAM_END;
      // A fault; or the input ended inside a member, and the decoder has
      // given what it still held: the member was cut short.
      const bool fault =
          got != Z_STREAM_END && got != Z_OK && got != Z_BUF_ERROR;
      const bool cut_short = !member_over_ && in_ended_ && in_.size() == 0 &&
                             taken == 0 && stream_.avail_out == room;
      if (fault || cut_short) return fail(wanted - stream_.avail_out);
    }
    return given(wanted - stream_.avail_out);
  }

private:
  compressed_bytes& in_;
  z_stream stream_{};
  bool member_over_ = false;
  bool in_ended_ = false;
};

} // namespace

std::unique_ptr<text_decoder> gzip_decoder(compressed_bytes& in) {
  return std::make_unique<zlib_gzip>(in);
}
