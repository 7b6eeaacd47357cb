// xz inputs decoded by liblzma, its blocks on threads of its own where
// their memory allows.
#include "decode/decoder.h"

#include <algorithm>
#include <lzma.h>
#include <new>

namespace {

// The memory that liblzma's threads may take together, within the run's
// 32 MB: blocks of xz -T0 at its lower levels decode on several; larger
// ones on one. And the most that a stream may take at all: the dictionary
// of xz -9 and its buffers.
constexpr std::uint64_t THREADS_MEMORY = std::uint64_t{16} << 20;
constexpr std::uint64_t MEMORY_MOST = std::uint64_t{160} << 20;

// An xz input of one stream or of several in a row, with the zero padding
// that may follow each.
class xz_text final : public text_decoder {
public:
  xz_text(compressed_bytes& in, int threads) : in_(in), threads_(threads) {
    start_stream();
  }
  ~xz_text() override { lzma_end(&stream_); }

  void restart() override {
    start_stream();
    between_ = false;
    padding_ = 0;
    fault_ = READ_TEXT;
  }

  bool in_member() const override { return !between_; }

  text_read decode(char* into, std::size_t size) override {
    if (fault_ != READ_TEXT) return {0, fault_};
    std::size_t done = 0;
    while (done < size) {
      if (!in_.top_up()) return fail(done);
      if (between_) {
        // The input ends; or zero padding, a multiple of four bytes; or
        // another stream.
        if (in_.size() == 0) {
          if (padding_ % 4 != 0) return fail(done);
          break;
        }
        if (in_.data()[0] == 0) {
          ++padding_;
          in_.take(1);
          continue;
        }
        if (padding_ % 4 != 0) return fail(done);
        start_stream();
        between_ = false;
      }
      stream_.next_in = in_.data();
      stream_.avail_in = in_.size();
      stream_.next_out = reinterpret_cast<std::uint8_t*>(into + done);
      stream_.avail_out = size - done;
      const bool last = in_.ended() && in_.size() == 0;
      const lzma_ret got = lzma_code(&stream_, last ? LZMA_FINISH : LZMA_RUN);
      in_.take(in_.size() - stream_.avail_in);
      done = size - stream_.avail_out;
      if (got == LZMA_STREAM_END) {
        between_ = true;
        padding_ = 0;
        if (done > 0) break;
        continue;
      }
      if (got == LZMA_MEM_ERROR || got == LZMA_MEMLIMIT_ERROR)
        return fail(done, READ_NO_MEMORY);
      // Damage; or the input ended inside the stream.
      if (got != LZMA_OK || (last && done < size)) return fail(done);
    }
    return given(done);
  }

private:
  void start_stream() {
    lzma_mt options{};
    options.threads = static_cast<std::uint32_t>(std::max(threads_, 1));
    options.memlimit_threading = THREADS_MEMORY;
    options.memlimit_stop = MEMORY_MOST;
    const lzma_ret got = lzma_stream_decoder_mt(&stream_, &options);
    if (got != LZMA_OK) throw std::bad_alloc();
  }

  compressed_bytes& in_;
  int threads_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool between_ = false;      // behind a stream
  std::uint64_t padding_ = 0; // zero bytes behind it
};

} // namespace

std::unique_ptr<text_decoder> xz_decoder(compressed_bytes& in, int threads) {
  return std::make_unique<xz_text>(in, threads);
}
