// The memory of a run at its largest, buffer by buffer, and the sum that
// the README promises: under 32 MB, whatever the input. Each buffer's size
// is set where the buffer is; the ledger adds them up, and the compiler
// checks the sum (pass/ledger.cpp, which adds decoding's). A program checks
// its own slots and buffers against the room that the ledger gives them
// (fieldsum/sum.cpp, fieldext/extract.cpp).
#pragma once

#include "pass/block_read.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace ledger {

inline constexpr std::uint64_t PROMISED = 32'000'000;

// The slots of a pass of `threads` workers: the blocks in flight, being
// run, or done and waiting for their turn.
constexpr std::size_t slots_for(int threads) {
  return threads > 1 ? 2 * static_cast<std::size_t>(threads) + 2 : 1;
}

// A worker's block, with the block's marks.
inline constexpr std::uint64_t WORKER =
    sizeof(block_buffer) + block_buffer::STORAGE;

// The room that a program's slots each have, and what the program holds
// besides them: the summer a block to read again, the extractor the
// buffers of the lines that wait to be written.
struct program_room {
  std::uint64_t slot;
  std::uint64_t own;
};
inline constexpr program_room SUMMER{std::uint64_t{515} << 10,
                                     std::uint64_t{336} << 10};
inline constexpr program_room EXTRACTOR{std::uint64_t{257} << 10,
                                        std::uint64_t{3076} << 10};

// The pass of a program over `workers` workers.
constexpr std::uint64_t pass_at_most(int workers, program_room program) {
  return static_cast<std::uint64_t>(workers) * WORKER +
         slots_for(workers) * program.slot + program.own;
}

// The most that decoding holds; and a gzip file's, in chunks on `threads`
// threads, with their stacks, whose buffers the README gives a figure of
// their own: under 64 MB.
extern const std::uint64_t DECODING;
std::uint64_t gzip_chunks_most(int threads);
inline constexpr std::uint64_t GZIP_CHUNKS_PROMISED = 64'000'000;

} // namespace ledger
