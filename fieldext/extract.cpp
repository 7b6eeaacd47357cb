#include "extract.h"

#include "platform.h"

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
    if (copies[k] == 0) continue;
    table.gap[table.count] = static_cast<std::int16_t>(k - previous);
    table.copies[table.count] = copies[k];
    ++table.count;
    previous = k;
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

// Ends a line of the extract.
static char* put_newline(char* __restrict at) {
  std::memcpy(at, OUTPUT_NEWLINE, OUTPUT_NEWLINE_LENGTH);
  return at + OUTPUT_NEWLINE_LENGTH;
}

// Appends the line of one record at at, where the buffer has room for the
// longest line and the slack of copy_text.
static char* put_line(char* __restrict at, const record& rec,
                      const field_table& table) {
  field_cursor field;
  first_field(field, rec);
  bool first = true;
  for (int i = 0; i < table.count; ++i) {
    if (!skip_fields(field, table.gap[i])) break;
    std::size_t length = static_cast<std::size_t>(field.end - field.begin);
    for (int c = table.copies[i]; c > 0; --c) {
      // A comma is put before every field; the line's first is written over.
      *at = ',';
      at += first ? 0 : 1;
      first = false;
      at = copy_text(at, field.begin, length);
    }
  }
  return put_newline(at);
}

extract_end extract_fields(input_file& in, record& rec,
                           const field_table& table, output_file& out) {
  // Lines are appended through a local pointer, which no store into the
  // buffer can change; the buffer is flushed before a line could overflow.
  char* at = out.buffer + out.used;
  const char* full = out.buffer + out.size - (MAX_EXTRACT_LINE + SCAN_SLACK);
  for (;;) {
    record_result got = read_record(in, rec);
    if (got != RECORD_OK) {
      out.used = static_cast<std::size_t>(at - out.buffer);
      if (got == RECORD_TOO_LARGE) return EXTRACT_RECORD_TOO_LARGE;
      return in.failed ? EXTRACT_READ_ERROR : EXTRACT_COMPLETE;
    }
    if (at > full) {
      out.used = static_cast<std::size_t>(at - out.buffer);
      flush_output(out);
      if (out.failed) return EXTRACT_WRITE_ERROR;
      at = out.buffer;
    }
    at = put_line(at, rec, table);
  }
}
