#include "format/fields.h"

#include "format/processor.h"

#include <algorithm>
#include <bit>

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
  static const bool popcnt = processor().popcnt;
  if (popcnt) return skip_many_popcnt(cursor, n);
#endif
  return skip_many(cursor, n);
}
