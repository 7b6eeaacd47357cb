// Finding line ends and commas 64 bytes at a time, and copying the short
// stretches of text that fields are, without a library call for each.
//
// A buffer is marked once, in chunks of 64 bytes: for every chunk, one bit
// per byte for its commas and one for its line feeds. Finding the next line
// end or the next field end is then a matter of taking a bit off a mask.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr std::size_t SCAN_CHUNK = 64;

// Bytes behind the last byte of interest that may be read: marking reads
// whole chunks, copy_text whole 32-byte pieces.
inline constexpr std::size_t SCAN_SLACK = 64;

// The number of chunks that hold the bytes [0, size).
inline constexpr std::size_t chunks_for(std::size_t size) {
  return (size + SCAN_CHUNK - 1) / SCAN_CHUNK;
}

// Marks the chunks [first, first + count) of text, which is aligned to
// SCAN_CHUNK: bit i of commas[c] is set when byte i of chunk c is a comma,
// and bit i of newlines[c] when it is a line feed.
void mark_chunks(const char* text, std::size_t first, std::size_t count,
                 std::uint64_t* commas, std::uint64_t* newlines);

// mark_chunks without the processor-specific instructions that mark_chunks
// uses where the processor has them.
void mark_chunks_portable(const char* text, std::size_t first,
                          std::size_t count, std::uint64_t* commas,
                          std::uint64_t* newlines);

#if defined(__GNUC__) && defined(__x86_64__)
// mark_chunks with AVX2 and with AVX-512BW alone, for processors that
// have them (format/processor.h): mark_chunks takes the widest.
void mark_chunks_avx2(const char* text, std::size_t first, std::size_t count,
                      std::uint64_t* commas, std::uint64_t* newlines);
void mark_chunks_avx512(const char* text, std::size_t first, std::size_t count,
                        std::uint64_t* commas, std::uint64_t* newlines);
#endif

// The start of the chunk that holds p, in a buffer aligned to SCAN_CHUNK.
inline const char* chunk_of(const char* p) {
  return p - reinterpret_cast<std::uintptr_t>(p) % SCAN_CHUNK;
}

// The bits of a mask from bit `from` on.
inline std::uint64_t bits_from(std::uint64_t mask, std::size_t from) {
  return mask & (~std::uint64_t{0} << from);
}

// Records that a comma now stands at offset `at` of a marked buffer.
inline void mark_comma(std::uint64_t* commas, std::size_t at) {
  commas[at / SCAN_CHUNK] |= std::uint64_t{1} << (at % SCAN_CHUNK);
}

// The commas of a marked buffer from a starting point on, in order. There
// must be a comma ahead; the terminator comma of a record is one.
struct comma_scan {
  const char* chunk;           // the chunk being taken apart
  const std::uint64_t* commas; // its commas
  std::uint64_t mask;          // those not yet given
};

// Starts at offset `from` of the marked buffer `text`.
inline void start_comma_scan(comma_scan& scan, const char* text,
                             const std::uint64_t* commas, std::size_t from) {
  scan.chunk = text + from / SCAN_CHUNK * SCAN_CHUNK;
  scan.commas = commas + from / SCAN_CHUNK;
  scan.mask = bits_from(*scan.commas, from % SCAN_CHUNK);
}

inline const char* next_comma(comma_scan& scan) {
  while (scan.mask == 0) {
    scan.chunk += SCAN_CHUNK;
    scan.mask = *++scan.commas;
  }
  const char* comma = scan.chunk + std::countr_zero(scan.mask);
  scan.mask &= scan.mask - 1;
  return comma;
}

// Copies length bytes, at most 64, as one or two fixed pieces of 32: up to
// 31 bytes behind both the source and the target may be read or overwritten
// as well.
inline char* copy_short_text(char* __restrict to, const char* __restrict from,
                             std::size_t length) {
  std::memcpy(to, from, 32);
  if (length > 32) std::memcpy(to + 32, from + 32, 32);
  return to + length;
}

// Copies length bytes, with the same slack as copy_short_text.
inline char* copy_text(char* __restrict to, const char* __restrict from,
                       std::size_t length) {
  if (length <= 64) return copy_short_text(to, from, length);
  std::memcpy(to, from, length);
  return to + length;
}
