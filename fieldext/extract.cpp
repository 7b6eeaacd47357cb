#include "extract.h"

#include "platform.h"

#include <bit>
#include <cstring>

void fill_field_table(char* const* arguments, int count, field_table& table) {
  std::uint8_t copies[MAX_FIELDS_IN_RECORD + 1] = {};
  for (int i = 0; i < count && i < MAX_FIELD_NUMBERS; ++i) {
    std::int16_t number = parse_field_number(arguments[i]);
    if (number >= 1 && number <= MAX_FIELDS_IN_RECORD) ++copies[number];
  }
  table.count = 0;
  int previous = 1;
  for (int k = 1; k <= MAX_FIELDS_IN_RECORD; ++k) {
    for (int c = 0; c < copies[k]; ++c) {
      table.gap[table.count++] = static_cast<std::int16_t>(k - previous);
      previous = k;
    }
  }
}

void attach_output(output_file& out, int fd, char* buffer, std::size_t size) {
  out.fd = fd;
  out.buffer = buffer;
  out.size = size;
  out.used = 0;
  out.failed = false;
}

static void flush_output(output_file& out) {
  if (!out.failed && out.used > 0)
    out.failed = !write_block(out.fd, out.buffer, out.used);
  out.used = 0;
}

bool close_output(output_file& out) {
  flush_output(out);
  bool closed = close_file(out.fd);
  return !out.failed && closed;
}

// Every field is copied with the comma that ends it in the record, the
// last one with the terminator comma, so that a line needs no commas of its
// own: the comma behind the line's last field gives way to its newline.
static char* end_line(const char* line, char* __restrict at) {
  if (at != line) --at;
  std::memcpy(at, OUTPUT_NEWLINE, OUTPUT_NEWLINE_LENGTH);
  return at + OUTPUT_NEWLINE_LENGTH;
}

// Appends the line of one record at at, where the buffer has room for the
// longest line and the slack of copy_text.
static char* put_line(char* __restrict at, const record& rec,
                      const field_table& table) {
  char* line = at;
  field_cursor field;
  first_field(field, rec);
  for (int i = 0; i < table.count; ++i) {
    if (!skip_fields(field, table.gap[i])) break;
    at = copy_text(at, field.begin,
                   static_cast<std::size_t>(field.end - field.begin) + 1);
  }
  return end_line(line, at);
}

// put_line for a short record: the current field begins at begin and ends
// at the lowest comma left in the mask. A field and its comma are at most 64
// bytes.
static char* put_short_line(char* __restrict at, short_record rec,
                            const field_table& table) {
  char* line = at;
  std::uint64_t commas = rec.commas;
  const char* begin = rec.text;
  for (int i = 0; i < table.count; ++i) {
    if (int gap = table.gap[i]; gap > 0) {
      for (; gap > 1; --gap) commas &= commas - 1;
      begin = rec.text + std::countr_zero(commas) + 1;
      commas &= commas - 1;
      // Past the terminator comma: the record has no such field.
      if (commas == 0) break;
    }
    at = copy_short_text(at, begin,
                         static_cast<std::size_t>(
                             rec.text + std::countr_zero(commas) + 1 - begin));
  }
  return end_line(line, at);
}

extract_end extract_fields(input_file& in, record& rec,
                           const field_table& table, output_file& out) {
  // Lines are appended through a local pointer, which no store into the
  // buffer can change; the buffer is flushed once it could not hold another
  // line.
  char* at = out.buffer + out.used;
  const char* full = out.buffer + out.size - (MAX_EXTRACT_LINE + SCAN_SLACK);
  auto flush_if_full = [&] {
    if (at <= full) return true;
    out.used = static_cast<std::size_t>(at - out.buffer);
    flush_output(out);
    at = out.buffer;
    return !out.failed;
  };
  auto take = [&](short_record line) {
    at = put_short_line(at, line, table);
    return flush_if_full();
  };
  for (;;) {
    if (!take_short_records(in, take)) return EXTRACT_WRITE_ERROR;
    record_result got = read_record(in, rec);
    if (got != RECORD_OK) {
      out.used = static_cast<std::size_t>(at - out.buffer);
      if (got == RECORD_TOO_LARGE) return EXTRACT_RECORD_TOO_LARGE;
      return in.failed ? EXTRACT_READ_ERROR : EXTRACT_COMPLETE;
    }
    if (static_cast<std::size_t>(rec.fields_length) < SHORT_RECORD_LIMIT)
      at = put_short_line(at, short_record_of(rec), table);
    else
      at = put_line(at, rec, table);
    if (!flush_if_full()) return EXTRACT_WRITE_ERROR;
  }
}
