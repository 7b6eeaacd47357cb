// gzip members and zip entries whose deflate data ISA-L's inflate decodes.
#include "decode/gzip.h"
#include "decode/zip.h"

#include <algorithm>
#include <cstdint>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

std::uint32_t gzip_crc32(std::uint32_t crc, const unsigned char* bytes,
                         std::size_t size) {
  return crc32_gzip_refl(crc, bytes, size);
}

namespace {

// One call of the inflate on the bytes and the room given.
inflate_step inflate_some(inflate_state& state, const unsigned char* in,
                          std::size_t in_size, char* out,
                          std::size_t out_size) {
  const auto in_count =
      static_cast<std::uint32_t>(std::min<std::size_t>(in_size, UINT32_MAX));
  const auto out_count =
      static_cast<std::uint32_t>(std::min<std::size_t>(out_size, UINT32_MAX));
  state.next_in = const_cast<std::uint8_t*>(in);
  state.avail_in = in_count;
  state.next_out = reinterpret_cast<std::uint8_t*>(out);
  state.avail_out = out_count;
  const int got = isal_inflate(&state);
  const bool ended = state.block_state == ISAL_BLOCK_FINISH;
  // Raw deflate data is read ahead into a bit buffer: the whole bytes left
  // in it at the end belong to what follows the data.
  const std::size_t ahead =
      ended ? static_cast<std::size_t>(state.read_in_length) / 8 : 0;
  return {in_count - state.avail_in, out_count - state.avail_out, ended,
          got != ISAL_DECOMP_OK, ahead};
}

// A gzip or zip text whose deflate data ISA-L inflates, with the check
// that Flag asks of it: a gzip member's trailer, or none.
template <typename Text, int Flag> class isal_text final : public Text {
public:
  explicit isal_text(compressed_bytes& in) : Text(in) {
    isal_inflate_init(&state_);
  }

private:
  void start_deflate() override {
    isal_inflate_reset(&state_);
    state_.crc_flag = Flag;
  }

  inflate_step inflate(const unsigned char* in, std::size_t in_size, char* out,
                       std::size_t out_size) override {
    return inflate_some(state_, in, in_size, out, out_size);
  }

  std::uint32_t crc32(std::uint32_t crc, const unsigned char* bytes,
                      std::size_t size) const override {
    return gzip_crc32(crc, bytes, size);
  }

  inflate_state state_{};
};

class isal_whole final : public deflate_blocks::whole_inflate {
public:
  isal_whole() { isal_inflate_init(&state_); }

  long inflate(const unsigned char* in, std::size_t size, unsigned char* out,
               std::size_t room) override {
    isal_inflate_reset(&state_);
    state_.crc_flag = ISAL_DEFLATE;
    const inflate_step got =
        inflate_some(state_, in, size, reinterpret_cast<char*>(out), room);
    // All of the data, and nothing behind it, read ahead or not.
    if (got.failed || !got.ended || got.taken != size || got.ahead != 0)
      return NOT_WHOLE;
    return static_cast<long>(got.given);
  }

  long blocks(const unsigned char* in, std::size_t size,
              const unsigned char* dict, std::size_t dict_size,
              unsigned char* out, std::size_t room) override {
    isal_inflate_reset(&state_);
    state_.crc_flag = ISAL_DEFLATE;
    if (dict_size > 0 &&
        isal_inflate_set_dict(&state_, const_cast<std::uint8_t*>(dict),
                              static_cast<std::uint32_t>(dict_size)) !=
            ISAL_DECOMP_OK)
      return NOT_WHOLE;
    const inflate_step got =
        inflate_some(state_, in, size, reinterpret_cast<char*>(out), room);
    // Between two blocks: the next one's header not begun, no bit of the
    // input held back.
    const bool between =
        state_.block_state == ISAL_BLOCK_NEW_HDR ||
        (state_.block_state == ISAL_BLOCK_HDR && state_.tmp_in_size == 0);
    if (got.failed || got.ended || got.taken != size || !between ||
        state_.read_in_length != 0)
      return NOT_WHOLE;
    return static_cast<long>(got.given);
  }

private:
  inflate_state state_{};
};

static_assert(sizeof(isal_whole) <= WHOLE_INFLATE_MEMORY,
              "a whole member's inflate holds what it says");

} // namespace

std::unique_ptr<deflate_blocks::whole_inflate> whole_member_inflate() {
  return std::make_unique<isal_whole>();
}

// The deflate data, then the member's trailer, checked.
std::unique_ptr<text_decoder> gzip_decoder(compressed_bytes& in) {
  return std::make_unique<isal_text<gzip_text, ISAL_GZIP_NO_HDR_VER>>(in);
}

std::unique_ptr<text_decoder> zip_decoder(compressed_bytes& in) {
  return std::make_unique<isal_text<zip_text, ISAL_DEFLATE>>(in);
}
