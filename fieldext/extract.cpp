#include "extract.h"

#include "block_cut.h"
#include "platform.h"

#include <cstring>
#include <memory>
#include <new>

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

// Cuts the file back to its whole lines and ends the run by the signal.
[[noreturn]] static void cut_and_end(const extract_file& file, int signal) {
  (void)cut_file(file.fd, file.whole.load());
  end_by_signal(signal);
}

std::size_t whole_lines(const write_piece* pieces, std::size_t written) {
  // The piece that the first byte not written is in, or at the end of.
  std::size_t i = 0;
  std::size_t in_front = 0; // the bytes of the pieces in front of piece i
  while (written - in_front > pieces[i].size) in_front += pieces[i++].size;
  // Back from there to a newline, over the pieces in front if need be.
  std::size_t at = written - in_front;
  for (;;) {
    while (at > 0 && pieces[i].data[at - 1] != '\n') --at;
    if (at > 0 || i == 0) return in_front + at;
    --i;
    in_front -= pieces[i].size;
    at = pieces[i].size;
  }
}

bool write_lines(extract_file& file, const write_piece* pieces,
                 std::size_t count) {
  if (file.failed) return false;
  // No write starts once a stop signal has come, and one that was under way
  // when it came ends the run as soon as it is over (see cut_on_stop).
  file.writing.store(true);
  if (int signal = file.stopped_by.load()) cut_and_end(file, signal);
  std::size_t size = 0;
  for (std::size_t i = 0; i < count; ++i) size += pieces[i].size;
  std::size_t written = write_pieces(file.fd, pieces, count);
  bool whole = written == size;
  if (!whole) {
    // Whatever reached the file behind the last whole line is cut off.
    file.failed = true;
    written = whole_lines(pieces, written);
  }
  file.whole.fetch_add(written);
  if (!whole) (void)cut_file(file.fd, file.whole.load());
  file.writing.store(false);
  if (int signal = file.stopped_by.load()) cut_and_end(file, signal);
  return whole;
}

// The extract that a stop signal cuts back. Lines are written by one thread
// at a time, on any thread, and the signal may come on any: where no write
// is under way, the handler cuts the file at once; else the write's own
// thread does, once the write is over. Each side sets its flag before it
// looks at the other's, so that one of them always sees both.
static std::atomic<extract_file*> extract_to_cut{nullptr};

// A pipe or a device cannot be cut, and a write to it may never end: the
// run ends at once.
static void cut_on_stop(int signal) {
  extract_file* file = extract_to_cut.load();
  if (!file || !file->cuttable) end_by_signal(signal);
  file->stopped_by.store(signal);
  if (!file->writing.load()) cut_and_end(*file, signal);
}

void cut_extract_on_stop(extract_file& file) {
  file.cuttable = regular_file_offset(file.fd) >= 0;
  extract_to_cut.store(&file);
  on_stop_signal(cut_on_stop);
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

// put_line for a short record. A field and its comma are at most 64 bytes.
static char* put_short_line(char* __restrict at, short_record rec,
                            const field_table& table) {
  char* line = at;
  short_field field = first_short_field(rec);
  for (int i = 0; i < table.count; ++i) {
    if (!skip_short_fields(field, table.gap[i])) break;
    at = copy_short_text(
        at, field.begin,
        static_cast<std::size_t>(field_end(field) + 1 - field.begin));
  }
  return end_line(line, at);
}

namespace {

// A block's lines, as a slot holds them or as they wait to be written.
struct line_buffer {
  alignas(SCAN_CHUNK) char bytes[OUTPUT_BLOCK_SIZE];
};

// The workers build the lines, and the turn's holder writes them in record
// order.
//
// Where the writing is behind the workers, the lines of a block wait to be
// written with those of the blocks behind it: the slot hands its buffer on
// to wait, and takes a spare one in its place; where no spare can be had,
// the lines are written at once. Where the workers are the slower side,
// each block's lines are written as they come: lines waiting there made
// the extract of tiny records on two threads a fifth slower.
struct extracting {
  struct slot {
    std::size_t used = 0;
    // Written before it is read.
    std::unique_ptr<line_buffer> lines{new line_buffer};
  };

  const field_table& table;
  extract_file& file;
  // The buffers of the lines consumed and not yet written, waiting[0,
  // count), and the spare buffers that took their place, spare[i] for
  // waiting[i]; those to come are had when first needed.
  std::unique_ptr<line_buffer> waiting[WRITE_BLOCKS - 1]{};
  std::unique_ptr<line_buffer> spare[WRITE_BLOCKS - 1]{};
  write_piece pieces[WRITE_BLOCKS]{};
  std::size_t count = 0;
  std::size_t size = 0; // of the lines waiting

  pass_end run(input_file& block, record& rec, slot& s) const {
    // Lines are appended through a local pointer, which no store into the
    // slot can change; the slot is full once it could not hold another
    // line.
    char* const lines = s.lines->bytes;
    char* at = lines + s.used;
    // The extract is marked as its input was.
    if (block.marked) {
      std::memcpy(at, BYTE_ORDER_MARK, BYTE_ORDER_MARK_LENGTH);
      at += BYTE_ORDER_MARK_LENGTH;
      block.marked = false;
    }
    const char* const full =
        lines + OUTPUT_BLOCK_SIZE - (MAX_EXTRACT_LINE + SCAN_SLACK);
    auto room = [&] { return at <= full ? PASS_COMPLETE : PASS_SLOT_FULL; };
    pass_end end = take_records(
        block, rec,
        [&](short_record line) {
          at = put_short_line(at, line, table);
          return room();
        },
        [&](const record& line) {
          if (static_cast<std::size_t>(line.fields_length) < SHORT_RECORD_LIMIT)
            at = put_short_line(at, short_record_of(line), table);
          else
            at = put_line(at, line, table);
          return room();
        });
    s.used = static_cast<std::size_t>(at - lines);
    return end;
  }

  // Lines that may wait are written with the next block's, in fewer and
  // larger writes: with one slot, until it is full, and with more, while
  // the writing is behind.
  pass_end consume(slot& s, bool goes_on, bool behind, block_replay&) {
    if (goes_on) return PASS_COMPLETE;
    pieces[count] = {s.lines->bytes, s.used};
    const std::size_t with = size + s.used;
    if ((behind || with < SMALL_WRITE) && with < WRITE_SIZE &&
        count < WRITE_BLOCKS - 1) {
      if (!spare[count]) spare[count].reset(new (std::nothrow) line_buffer);
      if (spare[count]) {
        size += s.used;
        waiting[count] = std::move(s.lines);
        s.lines = std::move(spare[count]);
        s.used = 0;
        ++count;
        return PASS_COMPLETE;
      }
    }
    // Written with the lines that wait, from the slot itself.
    bool written = write_lines(file, pieces, count + 1);
    s.used = 0;
    give_back_waiting();
    return written ? PASS_COMPLETE : PASS_WRITE_ERROR;
  }

  // The lines in front of where the pass ended.
  bool write_waiting() {
    bool written = write_lines(file, pieces, count);
    give_back_waiting();
    return written;
  }

  void give_back_waiting() {
    for (std::size_t i = 0; i < count; ++i) spare[i] = std::move(waiting[i]);
    count = 0;
    size = 0;
  }
};

} // namespace

pass_end extract_input(int fd, const field_table& table, extract_file& file,
                       int threads, std::size_t block_size) {
  extracting program{table, file};
  pass_end end = run_pass(fd, program, threads, block_size);
  // The lines that wait come before where the pass ended.
  return program.write_waiting() ? end : PASS_WRITE_ERROR;
}
