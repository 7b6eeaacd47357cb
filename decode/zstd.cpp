// zstd inputs decoded by libzstd.
#include "decode/decoder.h"

#include <new>
#include <zstd.h>
#include <zstd_errors.h>

namespace {

// A zstd input, of one frame or of several, skippable ones among them.
class zstd_text final : public text_decoder {
public:
  explicit zstd_text(compressed_bytes& in) : in_(in), ctx_(ZSTD_createDCtx()) {
    if (!ctx_) throw std::bad_alloc();
    ZSTD_DCtx_setParameter(ctx_, ZSTD_d_windowLogMax, ZSTD_WINDOW_LOG_READ);
  }
  ~zstd_text() override { ZSTD_freeDCtx(ctx_); }

  void restart() override {
    ZSTD_DCtx_reset(ctx_, ZSTD_reset_session_only);
    frame_open_ = false;
    fault_ = READ_TEXT;
    decoder_holds_ = true;
  }

  bool in_member() const override { return frame_open_; }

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

  text_read decode(char* into, std::size_t size) override {
    if (fault_ != READ_TEXT) return {0, fault_};
    ZSTD_outBuffer out{into, size, 0};
    while (out.pos < out.size) {
      if (!in_.top_up()) return fail(out.pos);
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
        // A frame whose window is past what is decoded wants memory.
        const ZSTD_ErrorCode code = ZSTD_getErrorCode(left);
        return fail(out.pos,
                    code == ZSTD_error_memory_allocation ||
                            code == ZSTD_error_frameParameter_windowTooLarge
                        ? READ_NO_MEMORY
                        : READ_FAILED);
      }
      frame_open_ = left != 0;
      // Where nothing came in or out, the text left in the decoder is
      // all there is to come.
      decoder_holds_ = out.pos > was || bytes.pos > 0;
      if (!frame_open_ && out.pos > 0) break;
    }
    return given(out.pos);
  }

private:
  compressed_bytes& in_;
  ZSTD_DCtx* ctx_;
  bool frame_open_ = false;
  bool decoder_holds_ = true;
};

} // namespace

std::unique_ptr<text_decoder> zstd_decoder(compressed_bytes& in) {
  return std::make_unique<zstd_text>(in);
}
