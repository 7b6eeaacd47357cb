#include "extract.h"

#include "platform.h"

#include <bit>
#include <cstring>
#include <memory>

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

bool write_lines(extract_file& file, const char* lines, std::size_t size) {
  if (file.failed) return false;
  std::size_t written = write_block(file.fd, lines, size);
  if (written == size) {
    file.whole += size;
    return true;
  }
  // Whatever reached the file behind the last whole line is cut off.
  file.failed = true;
  const char* p = lines + written;
  while (p != lines && p[-1] != '\n') --p;
  file.whole += static_cast<std::size_t>(p - lines);
  (void)cut_file(file.fd, file.whole);
  return false;
}

bool close_extract(const extract_file& file) {
  bool closed = close_file(file.fd);
  return !file.failed && closed;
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
      // A short record has at most 64 fields, so a field this far ahead is
      // not in it, nor any of the rest.
      if (gap >= static_cast<int>(SHORT_RECORD_LIMIT)) break;
      for (; gap > 1; --gap) commas &= commas - 1;
      begin = rec.text + std::countr_zero(commas) + 1;
      commas &= commas - 1;
      if (commas == 0) break;
    }
    at = copy_short_text(at, begin,
                         static_cast<std::size_t>(
                             rec.text + std::countr_zero(commas) + 1 - begin));
  }
  return end_line(line, at);
}

pass_end extract_fields(input_file& in, record& rec, const field_table& table,
                        line_buffer& lines) {
  // Lines are appended through a local pointer, which no store into the
  // buffer can change; the buffer is handed on once it could not hold
  // another line.
  char* at = lines.buffer + lines.used;
  const char* full =
      lines.buffer + lines.size - (MAX_EXTRACT_LINE + SCAN_SLACK);
  auto hand_on_if_full = [&] {
    if (at <= full) return true;
    lines.used = static_cast<std::size_t>(at - lines.buffer);
    bool going = lines.hand_on();
    at = lines.buffer + lines.used;
    return going;
  };
  auto take = [&](short_record line) {
    at = put_short_line(at, line, table);
    return hand_on_if_full();
  };
  for (;;) {
    if (!take_short_records(in, take)) return PASS_WRITE_ERROR;
    record_result got = read_record(in, rec);
    if (got != RECORD_OK) {
      lines.used = static_cast<std::size_t>(at - lines.buffer);
      if (got == RECORD_TOO_LARGE) return PASS_RECORD_TOO_LARGE;
      return got == RECORD_READ_ERROR ? PASS_READ_ERROR : PASS_COMPLETE;
    }
    if (static_cast<std::size_t>(rec.fields_length) < SHORT_RECORD_LIMIT)
      at = put_short_line(at, short_record_of(rec), table);
    else
      at = put_line(at, rec, table);
    if (!hand_on_if_full()) return PASS_WRITE_ERROR;
  }
}

namespace {

// On one thread a full buffer is written at once.
class writing_buffer final : public line_buffer {
public:
  // The buffer is filled before it is read.
  // cppcheck-suppress uninitMemberVar
  explicit writing_buffer(extract_file& file)
      : line_buffer(store_, OUTPUT_BLOCK_SIZE), file_(file) {}
  bool hand_on() override {
    bool written = write_lines(file_, buffer, used);
    used = 0;
    return written;
  }

private:
  extract_file& file_;
  alignas(INPUT_BLOCK_ALIGNMENT) char store_[OUTPUT_BLOCK_SIZE];
};

// The lines of one block. A full slot is handed on early.
class extract_slot final : public line_buffer {
public:
  // The buffer is filled before it is read.
  // cppcheck-suppress uninitMemberVar
  extract_slot() : line_buffer(store_, OUTPUT_BLOCK_SIZE) {}
  bool hand_on() override { return turn->hand_on_early(); }

  block_turn* turn = nullptr;

private:
  alignas(INPUT_BLOCK_ALIGNMENT) char store_[OUTPUT_BLOCK_SIZE];
};

// The workers build the lines; they are written in record order.
class parallel_extract final : public block_pass {
public:
  parallel_extract(const field_table& table, extract_file& file, int threads)
      : table_(table), file_(file),
        slots_(
            new extract_slot[static_cast<std::size_t>(pass_slots(threads))]) {}

  pass_end run_block(input_file& block, record& rec,
                     block_turn& turn) override {
    extract_slot& slot = slots_[static_cast<std::size_t>(turn.slot())];
    slot.used = 0;
    slot.turn = &turn;
    return extract_fields(block, rec, table_, slot);
  }

  bool hand_on(int index) override {
    extract_slot& slot = slots_[static_cast<std::size_t>(index)];
    bool written = write_lines(file_, slot.buffer, slot.used);
    slot.used = 0;
    return written;
  }

private:
  const field_table& table_;
  extract_file& file_;
  std::unique_ptr<extract_slot[]> slots_;
};

} // namespace

pass_end extract_input(int fd, const field_table& table, extract_file& file) {
  auto buffer = std::make_unique<input_buffer<INPUT_BLOCK_SIZE>>();
  auto rec = std::make_unique<record>();
  auto lines = std::make_unique<writing_buffer>(file);
  input_file in;
  attach_input(in, fd, *buffer);
  pass_end end = extract_fields(in, *rec, table, *lines);
  if (!lines->hand_on() && end == PASS_COMPLETE) end = PASS_WRITE_ERROR;
  return end;
}

pass_end extract_input_in_parallel(int fd, const field_table& table,
                                   extract_file& file, int threads,
                                   std::size_t block_size) {
  parallel_extract program(table, file, threads);
  return run_parallel_pass(fd, program, threads, block_size);
}
