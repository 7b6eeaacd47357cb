#include "extract.h"

#include "platform.h"

#include <algorithm>
#include <cstring>

void fill_field_table(char* const* arguments, int count, field_table& table) {
  std::int16_t numbers[MAX_FIELD_NUMBERS];
  int n = 0;
  for (int i = 0; i < count && i < MAX_FIELD_NUMBERS; ++i) {
    std::int16_t number = parse_field_number(arguments[i]);
    if (number > 0) numbers[n++] = number;
  }
  std::sort(numbers, numbers + n);
  table.count = 0;
  for (int i = 0; i < n; ++i) {
    if (table.count > 0 && table.number[table.count - 1] == numbers[i]) {
      ++table.copies[table.count - 1];
      continue;
    }
    table.number[table.count] = numbers[i];
    table.copies[table.count] = 1;
    ++table.count;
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

// The buffer always has room for a whole line when one is begun.
static char* put(char* at, const char* text, std::size_t length) {
  std::memcpy(at, text, length);
  return at + length;
}

// Appends the line of one record to the buffer.
static char* put_line(char* at, const record& rec, const field_table& table) {
  const char* last = record_end(rec);
  const char* begin = rec.text;
  const char* comma = field_end(rec, begin); // field k is [begin, comma)
  int k = 1;
  bool first = true;
  for (int i = 0; i < table.count; ++i) {
    for (; k < table.number[i]; ++k) {
      if (comma == last) return put(at, OUTPUT_NEWLINE, OUTPUT_NEWLINE_LENGTH);
      begin = comma + 1;
      comma = field_end(rec, begin);
    }
    std::size_t length = static_cast<std::size_t>(comma - begin);
    for (int c = 0; c < table.copies[i]; ++c) {
      if (!first) *at++ = ',';
      first = false;
      at = put(at, begin, length);
    }
  }
  return put(at, OUTPUT_NEWLINE, OUTPUT_NEWLINE_LENGTH);
}

extract_end extract_fields(input_file& in, record& rec,
                           const field_table& table, output_file& out) {
  for (;;) {
    record_result got = read_record(in, rec);
    if (got == RECORD_END)
      return in.failed ? EXTRACT_READ_ERROR : EXTRACT_COMPLETE;
    if (got == RECORD_TOO_LARGE) return EXTRACT_RECORD_TOO_LARGE;
    if (out.size - out.used < MAX_EXTRACT_LINE) {
      flush_output(out);
      if (out.failed) return EXTRACT_WRITE_ERROR;
    }
    char* at = put_line(out.buffer + out.used, rec, table);
    out.used = static_cast<std::size_t>(at - out.buffer);
  }
}
