// bzip2 inputs decoded by libbz2.
#include "decode/decoder.h"

#include <algorithm>
#include <bzlib.h>
#include <climits>
#include <new>

namespace {

// A bzip2 input of one stream or of several in a row, as pbzip2 and cat
// make them.
class bzip2_text final : public text_decoder {
public:
  explicit bzip2_text(compressed_bytes& in) : in_(in) { start_stream(); }
  ~bzip2_text() override { BZ2_bzDecompressEnd(&stream_); }

  void restart() override {
    BZ2_bzDecompressEnd(&stream_);
    start_stream();
    between_ = false;
    fault_ = READ_TEXT;
  }

  bool in_member() const override { return !between_; }

  text_read decode(char* into, std::size_t size) override {
    if (fault_ != READ_TEXT) return {0, fault_};
    std::size_t done = 0;
    while (done < size) {
      if (!in_.top_up()) return fail(done);
      if (between_) {
        // The input ends, or another stream follows, which libbz2 checks.
        if (in_.size() == 0) break;
        BZ2_bzDecompressEnd(&stream_);
        start_stream();
        between_ = false;
      }
      const auto in_count =
          static_cast<unsigned>(std::min<std::size_t>(in_.size(), UINT_MAX));
      const auto out_count =
          static_cast<unsigned>(std::min<std::size_t>(size - done, UINT_MAX));
      stream_.next_in =
          const_cast<char*>(reinterpret_cast<const char*>(in_.data()));
      stream_.avail_in = in_count;
      stream_.next_out = into + done;
      stream_.avail_out = out_count;
      const int got = BZ2_bzDecompress(&stream_);
      in_.take(in_count - stream_.avail_in);
      done += out_count - stream_.avail_out;
      if (got == BZ_STREAM_END) {
        between_ = true;
        if (done > 0) break;
        continue;
      }
      if (got == BZ_MEM_ERROR) return fail(done, READ_NO_MEMORY);
      // Damage; or the input ended inside the stream, with all its text
      // given.
      const bool cut_short =
          in_.ended() && in_.size() == 0 && stream_.avail_out > 0;
      if (got != BZ_OK || cut_short) return fail(done);
    }
    return given(done);
  }

private:
  void start_stream() {
    stream_ = bz_stream{};
    if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) throw std::bad_alloc();
  }

  compressed_bytes& in_;
  bz_stream stream_{};
  bool between_ = false; // behind a stream
};

} // namespace

std::unique_ptr<text_decoder> bzip2_decoder(compressed_bytes& in) {
  return std::make_unique<bzip2_text>(in);
}
