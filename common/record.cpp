#include "record.h"

#include "platform.h"

void attach_input(input_file& in, int fd, char* block, std::size_t block_size) {
  in.fd = fd;
  in.block = block;
  in.block_size = block_size;
  in.pos = 0;
  in.end = 0;
  in.drained = false;
  in.failed = false;
}

// Reads the next block; false when it holds no character. A Ctrl-Z cuts the
// block short and ends the input, so nothing behind it is ever read.
static bool refill(input_file& in) {
  in.pos = 0;
  in.end = 0;
  if (in.drained) return false;
  long n = read_block(in.fd, in.block, in.block_size);
  if (n <= 0) {
    in.drained = true;
    in.failed = n < 0;
    return false;
  }
  in.end = static_cast<std::size_t>(n);
  if (const void* z = std::memchr(in.block, CTRL_Z, in.end)) {
    in.end = static_cast<std::size_t>(static_cast<const char*>(z) - in.block);
    in.drained = true;
  }
  return in.end > 0;
}

// Accepts the raw line text[0, raw) as a record, or refuses it as too large.
// A carriage return that ends a line with a newline is part of that newline.
static record_result accept(record& rec, char* text, std::size_t raw,
                            bool newline) {
  if (newline && raw > 0 && text[raw - 1] == '\r') --raw;
  std::size_t length = raw + (newline ? 1 : 0);
  if (length > MAX_RECORD_LENGTH) return RECORD_TOO_LARGE;
  text[raw] = ','; // the terminator comma
  rec.text = text;
  rec.length = static_cast<std::int16_t>(length);
  rec.fields_length = static_cast<std::int16_t>(raw);
  return RECORD_OK;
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
      return accept(rec, rec.buffer, have, true);
    }
    if (!refill(in)) {
      // The characters before a read error are not a record.
      if (in.failed) return RECORD_END;
      return accept(rec, rec.buffer, have, false);
    }
  }
}

record_result read_record(input_file& in, record& rec) {
  if (in.pos == in.end && !refill(in)) return RECORD_END;
  char* start = in.block + in.pos;
  std::size_t avail = in.end - in.pos;
  if (char* nl = static_cast<char*>(std::memchr(start, '\n', avail))) {
    std::size_t raw = static_cast<std::size_t>(nl - start);
    in.pos += raw + 1;
    return accept(rec, start, raw, true);
  }
  if (in.drained) {
    // The last line, without a newline; the spare byte behind the block
    // takes its terminator comma.
    in.pos = in.end;
    return accept(rec, start, avail, false);
  }
  return read_straddling(in, rec);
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
