// Marking of commas and line ends.
#include "format/processor.h"
#include "format/scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr std::size_t CHUNKS = 64;

struct marked {
  std::vector<std::uint64_t> commas;
  std::vector<std::uint64_t> newlines;
  bool operator==(const marked&) const = default;
};

alignas(SCAN_CHUNK) char text[CHUNKS * SCAN_CHUNK];

// Marks from chunk first to the last, but sizes the vectors for all chunks. Words are indexed from
// the start of text, so those before first must stay zero to compare equal.
template <typename Mark> marked mark_with(Mark mark, std::size_t first) {
  marked m{std::vector<std::uint64_t>(CHUNKS),
           std::vector<std::uint64_t>(CHUNKS)};
  mark(text, first, CHUNKS - first, m.commas.data(), m.newlines.data());
  return m;
}

marked mark_by_hand(std::size_t first) {
  marked m{std::vector<std::uint64_t>(CHUNKS),
           std::vector<std::uint64_t>(CHUNKS)};
  for (std::size_t i = first * SCAN_CHUNK; i < sizeof text; ++i) {
    // The lowest bit stands for the first byte of a chunk, so byte SCAN_CHUNK + 6 is bit 6 of word
    // 1.
    std::uint64_t bit = 1ull << (i % SCAN_CHUNK);
    if (text[i] == ',') m.commas[i / SCAN_CHUNK] |= bit;
    if (text[i] == '\n') m.newlines[i / SCAN_CHUNK] |= bit;
  }
  return m;
}

// The processor-specific and the portable marking agree with a plain byte
// loop, from sparse delimiters to chunks that hold nothing else.
TEST(Marking, AgreesWithAByteLoop) {
  std::mt19937 random(7);
  for (int density : {0, 2, 10, 50, 90, 100}) {
    SCOPED_TRACE(density);
    for (char& c : text) {
      int roll = static_cast<int>(random() % 100);
      c = roll < density ? (random() % 2 ? ',' : '\n')
                         : "a\r\0\x1A,"[random() % 4];
    }
    for (std::size_t first : {0u, 3u}) {
      marked expected = mark_by_hand(first);
      EXPECT_EQ(mark_with(mark_chunks, first), expected);
      EXPECT_EQ(mark_with(mark_chunks_portable, first), expected);
#if defined(__GNUC__) && defined(__x86_64__)
      // Each width this processor has, not only the widest.
      if (processor().avx2) {
        EXPECT_EQ(mark_with(mark_chunks_avx2, first), expected);
      }
      if (processor().avx512) {
        EXPECT_EQ(mark_with(mark_chunks_avx512, first), expected);
      }
#endif
    }
  }
}

} // namespace
