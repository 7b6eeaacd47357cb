// gzip inputs decoded by ISA-L's inflate.
#include "decode/decoder.h"

#include <algorithm>
#include <climits>
#include <isa-l/igzip_lib.h>

namespace {

// A gzip input of one member or of several in a row.
class isal_gzip final : public text_decoder {
public:
  explicit isal_gzip(compressed_bytes& in) : in_(in) {
    isal_inflate_init(&state_);
    state_.crc_flag = ISAL_GZIP;
  }

  void restart() override {
    isal_inflate_init(&state_);
    state_.crc_flag = ISAL_GZIP;
    in_ended_ = false;
    fault_ = READ_TEXT;
  }

  text_read decode(char* into, std::size_t size) override {
    if (fault_ != READ_TEXT) return {0, fault_};
    state_.next_out = reinterpret_cast<std::uint8_t*>(into);
    state_.avail_out =
        static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX));
    const std::uint32_t wanted = state_.avail_out;
    while (state_.avail_out > 0) {
      if (in_.size() == 0 && !in_ended_) {
        long n = in_.refill();
        if (n < 0) return fail(wanted - state_.avail_out);
        in_ended_ = n == 0;
      }
      if (state_.block_state == ISAL_BLOCK_FINISH) {
        // A member is over: the input ends, or another member follows.
        if (in_.size() == 0) break;
        isal_inflate_reset(&state_);
        state_.crc_flag = ISAL_GZIP;
      }
      state_.next_in = const_cast<std::uint8_t*>(in_.data());
      state_.avail_in = static_cast<std::uint32_t>(in_.size());
      const std::uint32_t room = state_.avail_out;
      const int got = isal_inflate(&state_);
      const std::size_t taken = in_.size() - state_.avail_in;
      in_.take(taken);
      if (got != ISAL_DECOMP_OK) return fail(wanted - state_.avail_out);
      // Where the input ends inside a member, the decoder gives what it
      // still holds, and then nothing: the member was cut short.
      if (in_ended_ && in_.size() == 0 &&
          state_.block_state != ISAL_BLOCK_FINISH && taken == 0 &&
          state_.avail_out == room)
        return fail(wanted - state_.avail_out);
    }
    return given(wanted - state_.avail_out);
  }

private:
  compressed_bytes& in_;
  inflate_state state_{};
  bool in_ended_ = false;
};

} // namespace

std::unique_ptr<text_decoder> gzip_decoder(compressed_bytes& in) {
  return std::make_unique<isal_gzip>(in);
}
