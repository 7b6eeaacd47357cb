// gzip inputs decoded by ISA-L's inflate.
#include "decode.h"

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
    failed_ = false;
  }

  long decode(char* into, std::size_t size) override {
    if (failed_) return -1;
    state_.next_out = reinterpret_cast<std::uint8_t*>(into);
    state_.avail_out =
        static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX));
    const std::uint32_t wanted = state_.avail_out;
    while (state_.avail_out > 0) {
      if (state_.block_state == ISAL_BLOCK_FINISH) {
        // A member is over: the input ends, or another member follows.
        if (in_.size() == 0) {
          long n = in_.refill();
          if (n < 0) return fail(wanted);
          if (n == 0) break;
        }
        isal_inflate_reset(&state_);
        state_.crc_flag = ISAL_GZIP;
      }
      if (in_.size() == 0) {
        long n = in_.refill();
        // Inside a member, the end of the input cuts it short.
        if (n <= 0) return fail(wanted);
      }
      state_.next_in = const_cast<std::uint8_t*>(in_.data());
      state_.avail_in = static_cast<std::uint32_t>(in_.size());
      const int got = isal_inflate(&state_);
      in_.take(in_.size() - state_.avail_in);
      if (got != ISAL_DECOMP_OK) return fail(wanted);
    }
    return static_cast<long>(wanted - state_.avail_out);
  }

private:
  long fail(std::uint32_t wanted) {
    failed_ = true;
    const std::uint32_t decoded = wanted - state_.avail_out;
    return decoded > 0 ? static_cast<long>(decoded) : -1;
  }

  compressed_bytes& in_;
  inflate_state state_{};
  bool failed_ = false;
};

} // namespace

std::unique_ptr<text_decoder> gzip_decoder(compressed_bytes& in) {
  return std::make_unique<isal_gzip>(in);
}
