// lz4 inputs decoded by liblz4's frame decoder.
#include "decode/decoder.h"

#include <lz4frame.h>
#include <new>

namespace {

// An lz4 input of one frame or of several in a row, skippable ones among
// them.
class lz4_text final : public text_decoder {
public:
  explicit lz4_text(compressed_bytes& in) : in_(in) {
    if (LZ4F_isError(LZ4F_createDecompressionContext(&context_, LZ4F_VERSION)))
      throw std::bad_alloc();
  }
  ~lz4_text() override { LZ4F_freeDecompressionContext(context_); }

  void restart() override {
    LZ4F_resetDecompressionContext(context_);
    frame_open_ = false;
    fault_ = READ_TEXT;
  }

  bool in_member() const override { return frame_open_; }

  text_read decode(char* into, std::size_t size) override {
    if (fault_ != READ_TEXT) return {0, fault_};
    std::size_t done = 0;
    while (done < size) {
      if (!in_.top_up()) return fail(done);
      // The input ends behind a frame.
      if (in_.size() == 0 && in_.ended() && !frame_open_) break;
      std::size_t in_count = in_.size();
      std::size_t out_count = size - done;
      const std::size_t hint = LZ4F_decompress(
          context_, into + done, &out_count, in_.data(), &in_count, nullptr);
      in_.take(in_count);
      done += out_count;
      if (LZ4F_isError(hint)) return fail(done);
      frame_open_ = hint != 0;
      if (!frame_open_ && (done > 0 || in_.size() == 0)) {
        // A frame has ended; the input may end behind it.
        if (done > 0 || in_.ended()) break;
        continue;
      }
      // The input ended inside a frame, with all its text given.
      if (in_.ended() && in_.size() == 0 && done < size) return fail(done);
    }
    return given(done);
  }

private:
  compressed_bytes& in_;
  LZ4F_dctx* context_ = nullptr;
  bool frame_open_ = false;
};

} // namespace

std::unique_ptr<text_decoder> lz4_decoder(compressed_bytes& in) {
  return std::make_unique<lz4_text>(in);
}
