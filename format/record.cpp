#include "record.h"

#include <algorithm>
#include <bit>
#include <cstring>

void mark_ahead(block_cursor& in) {
  std::size_t chunks = chunks_for(in.end);
  std::size_t count = std::min(MARK_WINDOW, chunks - in.marked_chunks);
  mark_chunks(in.block, in.marked_chunks, count, in.commas, in.newlines);
  in.marked_chunks += count;
  // The last chunk may hold the start of what follows the block.
  if (in.marked_chunks == chunks && in.end % SCAN_CHUNK != 0)
    in.newlines[chunks - 1] &= (std::uint64_t{1} << in.end % SCAN_CHUNK) - 1;
}

void attach_block(block_cursor& in, char* block, std::size_t from,
                  std::size_t end) {
  in.block = block;
  in.pos = from;
  in.end = end;
  // Marking starts at from's chunk; what stands before from in it must not
  // look like a line end.
  in.marked_chunks = from / SCAN_CHUNK;
  std::size_t chunk_start = in.marked_chunks * SCAN_CHUNK;
  std::memset(block + chunk_start, 0, from - chunk_start);
  in.walked = in.marked_chunks;
  in.lines = 0;
  in.behind_mark = false;
}

// x86-64 processors before 2008 have no instruction that counts a word's
// bits, so the compiler makes std::popcount a call into its library; this
// chooses the instruction at run time where the build does not assume it.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__POPCNT__)
#define FIELDTOOLS_CHOOSE_POPCNT 1
#endif

// Whole chunks of commas are counted at once, so skipping many fields costs
// little more than skipping one.
__attribute__((always_inline)) static inline bool
skip_many(field_cursor& cursor, int n) {
  // Find the comma that ends the field before the one sought: the (n - 1)-th
  // comma behind the current field's. Marks behind the terminator comma
  // belong to other text and are left out.
  comma_scan& scan = cursor.commas;
  const char* last_chunk = chunk_of(cursor.last);
  std::uint64_t up_to_last =
      (std::uint64_t{2} << (cursor.last - last_chunk)) - 1;
  int need = n - 1;
  for (;;) {
    std::uint64_t mask =
        scan.chunk == last_chunk ? scan.mask & up_to_last : scan.mask;
    int count = std::popcount(mask);
    if (count >= need) {
      for (int i = 1; i < need; ++i) mask &= mask - 1;
      int bit = std::countr_zero(mask);
      scan.mask &= ~((std::uint64_t{2} << bit) - 1);
      cursor.end = scan.chunk + bit;
      return next_field(cursor);
    }
    if (scan.chunk == last_chunk) return false;
    need -= count;
    scan.chunk += SCAN_CHUNK;
    scan.mask = *++scan.commas;
  }
}

#if FIELDTOOLS_CHOOSE_POPCNT
__attribute__((target("popcnt"))) static bool
skip_many_popcnt(field_cursor& cursor, int n) {
  return skip_many(cursor, n);
}
#endif

bool skip_many_fields(field_cursor& cursor, int n) {
#if FIELDTOOLS_CHOOSE_POPCNT
  static const bool popcnt = __builtin_cpu_supports("popcnt");
  if (popcnt) return skip_many_popcnt(cursor, n);
#endif
  return skip_many(cursor, n);
}

std::int16_t parse_field_number(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::uint32_t value = 0;
  while (*p >= '0' && *p <= '9')
    value = value * 10 + static_cast<std::uint32_t>(*p++ - '0');
  if (negative) value = 0 - value;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}
