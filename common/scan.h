// Finding newlines and commas 64 bytes at a time, and copying the short
// stretches of text that fields are, without a library call for each.
//
// A buffer is marked once, in chunks of 64 bytes: for every chunk, one bit
// per byte for its newlines and one for its commas. Finding the next line
// end or field end is then a matter of taking bits off a mask.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

inline constexpr std::size_t SCAN_CHUNK = 64;

// Bytes behind the last byte of interest that may be read: marking reads
// whole chunks, copy_text whole 32-byte pieces.
inline constexpr std::size_t SCAN_SLACK = 64;

struct chunk_marks {
  std::uint64_t newlines;
  std::uint64_t commas;
};

// The number of chunks that hold the bytes [0, size).
inline constexpr std::size_t chunks_for(std::size_t size) {
  return (size + SCAN_CHUNK - 1) / SCAN_CHUNK;
}

// Marks the chunks [0, count) of text, which is aligned to SCAN_CHUNK.
inline void mark_chunks(const char* text, std::size_t count,
                        chunk_marks* marks) {
  for (std::size_t c = 0; c < count; ++c, text += SCAN_CHUNK) {
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i comma = _mm_set1_epi8(',');
    std::uint64_t newlines = 0;
    std::uint64_t commas = 0;
    for (int i = 0; i < 4; ++i) {
      __m128i bytes =
          _mm_load_si128(reinterpret_cast<const __m128i*>(text) + i);
      auto n = static_cast<std::uint16_t>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline)));
      auto k = static_cast<std::uint16_t>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, comma)));
      newlines |= static_cast<std::uint64_t>(n) << (16 * i);
      commas |= static_cast<std::uint64_t>(k) << (16 * i);
    }
#else
    std::uint64_t newlines = 0;
    std::uint64_t commas = 0;
    for (std::size_t i = 0; i < SCAN_CHUNK; ++i) {
      newlines |= static_cast<std::uint64_t>(text[i] == '\n') << i;
      commas |= static_cast<std::uint64_t>(text[i] == ',') << i;
    }
#endif
    marks[c].newlines = newlines;
    marks[c].commas = commas;
  }
}

// The start of the chunk that holds p, in a buffer aligned to SCAN_CHUNK.
inline const char* chunk_of(const char* p) {
  return reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(p) &
                                       ~std::uintptr_t{SCAN_CHUNK - 1});
}

// The bits of a mask from bit `from` on.
inline std::uint64_t bits_from(std::uint64_t mask, std::size_t from) {
  return mask & (~std::uint64_t{0} << from);
}

// Records that a comma now stands at offset `at` of a marked buffer.
inline void mark_comma(chunk_marks* marks, std::size_t at) {
  marks[at / SCAN_CHUNK].commas |= std::uint64_t{1} << (at % SCAN_CHUNK);
}

// The commas of a marked buffer from a starting point on, in order. There
// must be a comma ahead; the terminator comma of a record is one.
struct comma_scan {
  const char* chunk;        // the chunk being taken apart
  const chunk_marks* marks; // its marks
  std::uint64_t mask;       // its commas not yet given
};

// Starts at offset `from` of the marked buffer `text`.
inline void start_comma_scan(comma_scan& scan, const char* text,
                             const chunk_marks* marks, std::size_t from) {
  scan.chunk = text + from / SCAN_CHUNK * SCAN_CHUNK;
  scan.marks = marks + from / SCAN_CHUNK;
  scan.mask = bits_from(scan.marks->commas, from % SCAN_CHUNK);
}

inline const char* next_comma(comma_scan& scan) {
  while (scan.mask == 0) {
    scan.chunk += SCAN_CHUNK;
    scan.mask = (++scan.marks)->commas;
  }
  const char* comma = scan.chunk + std::countr_zero(scan.mask);
  scan.mask &= scan.mask - 1;
  return comma;
}

// Copies length bytes; up to 31 bytes behind both the source and the target
// may be read or overwritten as well.
inline char* copy_text(char* to, const char* from, std::size_t length) {
  if (length <= 32) {
    char piece[32];
    std::memcpy(piece, from, 32);
    std::memcpy(to, piece, 32);
  } else {
    std::memcpy(to, from, length);
  }
  return to + length;
}
