#include "pass/ledger.h"

#include "decode/ahead.h"
#include "decode/decoder.h"
#include "decode/gzip_chunks.h"
#include "decode/inflate.h"
#include "decode/input.h"
#include "pass/pass.h"

#include <algorithm>

namespace ledger {

namespace {

// Decoding: the pool of decoded text, the windows of the decoders with
// their own buffers, and each decoder's compressed bytes. A file of zstd frames
// has the most: FRAME_MEMORY of chunks and windows together, or one window
// of the largest size, which leaves the pool the rest.
constexpr std::uint64_t LARGEST_WINDOW =
    (std::uint64_t{1} << ZSTD_WINDOW_LOG_MOST) +
    decode_ahead::FRAME_THREAD_MEMORY;
constexpr std::uint64_t DECODING_MOST =
    decode_ahead::FRAME_MEMORY +
    (MAX_PASS_THREADS + 1) * std::uint64_t{compressed_bytes::BUFFER_SIZE};
static_assert(LARGEST_WINDOW <= decode_ahead::FRAME_MEMORY,
              "one window of the largest size fits what the pool leaves");

// The run at its largest: a text input on every worker, or a compressed
// one on the workers that take its text, for either program.
constexpr std::uint64_t run_at_most(program_room program) {
  return std::max(pass_at_most(MAX_PASS_THREADS, program),
                  pass_at_most(DECODED_PASS_THREADS, program) + DECODING_MOST);
}
constexpr std::uint64_t RUN_MOST =
    std::max(run_at_most(SUMMER), run_at_most(EXTRACTOR));
static_assert(RUN_MOST < PROMISED, "a run keeps the memory promised");

// A gzip file in chunks: the chunks' text and windows, each thread's
// compressed bytes and inflate of whole members, the reader's bytes, and
// the one-thread inflate that reads on where the chunks leave off, on top
// of them.
constexpr std::uint64_t INFLATE_MOST = std::uint64_t{256} << 10;
constexpr std::uint64_t chunks_at_most(int threads) {
  const auto t =
      static_cast<std::uint64_t>(gzip_chunks::decoding_threads(threads));
  return (gzip_chunks::chunks_for(static_cast<int>(t)) + 1) *
             gzip_chunks::CHUNK_MEMORY +
         (t + 1) * gzip_chunks::INPUT_MEMORY + t * WHOLE_INFLATE_MEMORY +
         3 * deflate_blocks::WINDOW + compressed_bytes::BUFFER_SIZE +
         INFLATE_MOST;
}
static_assert(std::max(pass_at_most(DECODED_PASS_THREADS, SUMMER),
                       pass_at_most(DECODED_PASS_THREADS, EXTRACTOR)) +
                      chunks_at_most(MAX_PASS_THREADS) <
                  GZIP_CHUNKS_PROMISED,
              "a gzip file in chunks keeps its memory promised");

// Besides the buffers, each thread reserves a stack (THREAD_STACK_SIZE),
// of which a run touches a few pages: an address space holds them too,
// and the memory that a run holds does not.

} // namespace

const std::uint64_t DECODING = DECODING_MOST;

std::uint64_t gzip_chunks_most(int threads) {
  return chunks_at_most(threads) + static_cast<std::uint64_t>(std::min(
                                       threads, gzip_chunks::MOST_THREADS)) *
                                       THREAD_STACK_SIZE;
}

} // namespace ledger
