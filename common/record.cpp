#include "record.h"

#include "platform.h"

#include <algorithm>
#include <bit>
#include <cstring>

void mark_ahead(input_file& in) {
  std::size_t count =
      std::min(MARK_WINDOW, chunks_for(in.end + 1) - in.marked_chunks);
  in.end_count =
      mark_chunks(in.block, in.marked_chunks, count, in.commas, in.line_ends);
  in.next_end = 0;
  in.marked_chunks += count;
}

// Skips the line ends before block[pos].
static void find_line_ends_from_pos(input_file& in) {
  for (;;) {
    while (in.next_end < in.end_count && in.line_ends[in.next_end] < in.pos)
      ++in.next_end;
    if (in.next_end < in.end_count) return;
    mark_ahead(in);
  }
}

// A Ctrl-Z cuts the block short and ends the input, so nothing behind it is
// ever read. A sentinel newline behind the block's bytes ends every search
// for one.
bool refill(input_file& in) {
  // The block is empty until the read gives it bytes, and so are its marks.
  in.pos = 0;
  in.end = 0;
  in.marked_chunks = 0;
  in.next_end = 0;
  in.end_count = 0;
  if (in.drained) return false;
  long n = read_block(in.fd, in.block, in.block_size);
  if (n <= 0) {
    in.drained = true;
    in.failed = n < 0;
    return false;
  }
  auto got = static_cast<std::size_t>(n);
  in.end = text_end(in.block, 0, got);
  if (in.end < got) in.drained = true;
  in.block[in.end] = '\n';
  return in.end > 0;
}

std::size_t text_end(const char* block, std::size_t from, std::size_t end) {
  const void* z = std::memchr(block + from, CTRL_Z, end - from);
  return z ? static_cast<std::size_t>(static_cast<const char*>(z) - block)
           : end;
}

void attach_block(input_file& in, char* block, std::size_t from,
                  std::size_t end) {
  in.fd = -1;
  in.block = block;
  in.pos = from;
  in.end = end;
  // Marking starts at from's chunk; what stands before from in it must not
  // look like a line end.
  in.marked_chunks = from / SCAN_CHUNK;
  std::size_t chunk_start = in.marked_chunks * SCAN_CHUNK;
  std::memset(block + chunk_start, 0, from - chunk_start);
  in.next_end = 0;
  in.end_count = 0;
  in.drained = true;
  in.failed = false;
  block[end] = '\n';
}

// Takes the line gathered in the record's own buffer as the record.
static record_result accept_gathered(record& rec, std::size_t raw,
                                     bool newline) {
  mark_commas(rec.buffer, chunks_for(raw + 1), rec.buffer_commas);
  return accept_line(rec, rec.buffer, rec.buffer_commas, 0, raw, newline);
}

// A line that runs past the end of the block is gathered in the record's own
// buffer. 499 raw characters without a line feed among them can never make a
// record of 498 or fewer, so no more than that is ever kept.
static record_result read_straddling(input_file& in, record& rec) {
  std::size_t have = 0;
  for (;;) {
    char* start = in.block + in.pos;
    std::size_t avail = in.end - in.pos;
    char* nl = static_cast<char*>(std::memchr(start, '\n', avail));
    std::size_t take = nl ? static_cast<std::size_t>(nl - start) : avail;
    if (have + take > MAX_RECORD_LENGTH) return RECORD_TOO_LARGE;
    std::memcpy(rec.buffer + have, start, take);
    have += take;
    if (nl) {
      in.pos += take + 1;
      find_line_ends_from_pos(in);
      return accept_gathered(rec, have, true);
    }
    if (!refill(in)) {
      // The characters before a read error are not a record.
      if (in.failed) return RECORD_READ_ERROR;
      return accept_gathered(rec, have, false);
    }
  }
}

record_result read_record_at_block_end(input_file& in, record& rec) {
  if (!in.drained) return read_straddling(in, rec);
  // The last line, without a newline; the sentinel behind it becomes its
  // terminator comma.
  record_result got =
      accept_line(rec, in.block, in.commas, in.pos, in.end - in.pos, false);
  in.pos = in.end;
  return got;
}

// Whole chunks of commas are counted at once, so skipping many fields costs
// little more than skipping one.
bool skip_many_fields(field_cursor& cursor, int n) {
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
