#include "format/scan.h"

#include "format/processor.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define FIELDTOOLS_AVX2 1
#endif

// Every ARM64 processor has NEON.
#if defined(__aarch64__) && !defined(__ARM_BIG_ENDIAN)
#include <arm_neon.h>
#define FIELDTOOLS_NEON 1
#endif

// Bit i is set when the byte i of the 64 at p equals c.
__attribute__((always_inline)) static inline std::uint64_t
equal_bytes(const char* p, char c) {
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(c);
  std::uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(p) + i);
    auto bits = static_cast<std::uint16_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
    mask |= static_cast<std::uint64_t>(bits) << (16 * i);
  }
  return mask;
#else
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < SCAN_CHUNK; ++i)
    mask |= static_cast<std::uint64_t>(p[i] == c) << i;
  return mask;
#endif
}

void mark_chunks_portable(const char* text, std::size_t first,
                          std::size_t count, std::uint64_t* commas,
                          std::uint64_t* newlines) {
  for (std::size_t c = first; c < first + count; ++c) {
    const char* chunk = text + c * SCAN_CHUNK;
    commas[c] = equal_bytes(chunk, ',');
    newlines[c] = equal_bytes(chunk, '\n');
  }
}

#if FIELDTOOLS_AVX2
__attribute__((target("avx2"))) static inline std::uint64_t
equal_bytes_avx2(__m256i bytes, __m256i wanted) {
  return static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, wanted)));
}

// The same with 32-byte compares, on processors that have them.
__attribute__((target("avx2"))) void
mark_chunks_avx2(const char* text, std::size_t first, std::size_t count,
                 std::uint64_t* commas, std::uint64_t* newlines) {
  const __m256i newline = _mm256_set1_epi8('\n');
  const __m256i comma = _mm256_set1_epi8(',');
  for (std::size_t c = first; c < first + count; ++c) {
    const auto* chunk = reinterpret_cast<const __m256i*>(text + c * SCAN_CHUNK);
    __m256i low = _mm256_load_si256(chunk);
    __m256i high = _mm256_load_si256(chunk + 1);
    commas[c] = equal_bytes_avx2(low, comma) | equal_bytes_avx2(high, comma)
                                                   << 32;
    newlines[c] =
        equal_bytes_avx2(low, newline) | equal_bytes_avx2(high, newline) << 32;
  }
}

// And with 64-byte compares, each of which gives a chunk's mask at once.
__attribute__((target("avx512bw"))) void
mark_chunks_avx512(const char* text, std::size_t first, std::size_t count,
                   std::uint64_t* commas, std::uint64_t* newlines) {
  const __m512i newline = _mm512_set1_epi8('\n');
  const __m512i comma = _mm512_set1_epi8(',');
  for (std::size_t c = first; c < first + count; ++c) {
    const __m512i chunk = _mm512_load_si512(text + c * SCAN_CHUNK);
    commas[c] = _mm512_cmpeq_epi8_mask(chunk, comma);
    newlines[c] = _mm512_cmpeq_epi8_mask(chunk, newline);
  }
}
#endif

#if FIELDTOOLS_NEON
// Bit i is set when byte i of the chunk equals the wanted byte. NEON has no
// instruction that gathers one bit a byte, so each equal byte keeps the bit
// of its place in its group of eight, and three rounds of pairwise adds
// sum each group into one byte of the mask.
static inline std::uint64_t equal_bytes_neon(const uint8x16_t (&chunk)[4],
                                             uint8x16_t wanted) {
  const uint8x16_t place = {1, 2, 4, 8, 16, 32, 64, 128,
                            1, 2, 4, 8, 16, 32, 64, 128};
  uint8x16_t a = vandq_u8(vceqq_u8(chunk[0], wanted), place);
  uint8x16_t b = vandq_u8(vceqq_u8(chunk[1], wanted), place);
  uint8x16_t c = vandq_u8(vceqq_u8(chunk[2], wanted), place);
  uint8x16_t d = vandq_u8(vceqq_u8(chunk[3], wanted), place);
  uint8x16_t sum = vpaddq_u8(vpaddq_u8(a, b), vpaddq_u8(c, d));
  sum = vpaddq_u8(sum, sum);
  return vgetq_lane_u64(vreinterpretq_u64_u8(sum), 0);
}

// mark_chunks with 16-byte compares.
static void mark_chunks_neon(const char* text, std::size_t first,
                             std::size_t count, std::uint64_t* commas,
                             std::uint64_t* newlines) {
  const uint8x16_t comma = vdupq_n_u8(',');
  const uint8x16_t newline = vdupq_n_u8('\n');
  for (std::size_t c = first; c < first + count; ++c) {
    const auto* p =
        reinterpret_cast<const std::uint8_t*>(text + c * SCAN_CHUNK);
    const uint8x16_t chunk[4] = {vld1q_u8(p), vld1q_u8(p + 16),
                                 vld1q_u8(p + 32), vld1q_u8(p + 48)};
    commas[c] = equal_bytes_neon(chunk, comma);
    newlines[c] = equal_bytes_neon(chunk, newline);
  }
}
#endif

void mark_chunks(const char* text, std::size_t first, std::size_t count,
                 std::uint64_t* commas, std::uint64_t* newlines) {
#if FIELDTOOLS_NEON
  mark_chunks_neon(text, first, count, commas, newlines);
  return;
#endif
#if FIELDTOOLS_AVX2
  static const bool avx512 = processor().avx512;
  if (avx512) {
    mark_chunks_avx512(text, first, count, commas, newlines);
    return;
  }
  static const bool avx2 = processor().avx2;
  if (avx2) {
    mark_chunks_avx2(text, first, count, commas, newlines);
    return;
  }
#endif
  mark_chunks_portable(text, first, count, commas, newlines);
}
