#include "fieldext/extract.h"

#include "console/field_number.h"
#include "format/block_cut.h"
#include "format/fields.h"
#include "pass/ledger.h"
#include "platform/platform.h"

#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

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

// Appends the line of one record, of either form, at at, where the buffer
// has room for the longest line and the slack of copy_text. Every field is
// copied with the byte that ends it in the record, a comma, or for the
// record's last field its line end (a short record's terminator comma is in
// its marks alone), which is then made a comma: the comma behind the line's
// last field gives way to its newline. It is built into the record loop:
// a call for each line took a thirtieth of an extract's time.
//
// Count is the table's count where it is one, or ANY_COUNT.
inline constexpr int ANY_COUNT = -1;
template <int Count, typename Record>
[[gnu::always_inline]] static inline char*
put_line(char* __restrict at, const Record& rec, const field_table& table) {
  char* line = at;
  auto field = first_field(rec);
  const int count = Count == ANY_COUNT ? table.count : Count;
  for (int i = 0; i < count; ++i) {
    if (!skip_fields(field, table.gap[i])) break;
    const char* begin = field_begin(field);
    const auto length = static_cast<std::size_t>(field_end(field) + 1 - begin);
    // A short record's field and its comma are at most 64 bytes.
    if constexpr (std::is_same_v<Record, short_record>)
      at = copy_short_text(at, begin, length);
    else
      at = copy_text(at, begin, length);
    at[-1] = ',';
  }
  if (at != line) --at;
  std::memcpy(at, OUTPUT_NEWLINE, OUTPUT_NEWLINE_LENGTH);
  return at + OUTPUT_NEWLINE_LENGTH;
}

namespace {

// A block's lines, as a slot holds them or as they wait to be written.
struct line_buffer {
  alignas(SCAN_CHUNK) char bytes[OUTPUT_BLOCK_SIZE];
};

// The workers build the lines, and the turn's holder writes them in record
// order.
//
// A slot's lines wait to be written with those of the slots behind them, in
// fewer and larger writes: the slot hands its buffer on, and takes a spare
// one in its place. They are written once they come to WRITE_SIZE or
// WRITE_BLOCKS blocks, and where the turn's holder would otherwise wait for
// the workers (flush): lines that waited there made the extract of tiny
// records on two threads a fifth slower. Where no spare can be had, the
// lines are written at once.
struct extracting {
  static constexpr ledger::program_room ROOM = ledger::EXTRACTOR;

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
  std::unique_ptr<line_buffer> waiting[WRITE_BLOCKS]{};
  std::unique_ptr<line_buffer> spare[WRITE_BLOCKS]{};
  write_piece pieces[WRITE_BLOCKS]{};
  std::size_t count = 0;
  std::size_t size = 0; // of the lines waiting

  // A record's fields that are written; where none is, its line is
  // empty and nothing is cut.
  fields_read fields() const {
    fields_read read;
    int number = 1;
    for (int i = 0; i < table.count; ++i) read.add(number += table.gap[i]);
    return read;
  }

  run_end run(block_buffer& block, slot& s) const {
    // Lines are appended through a local pointer, which no store into the
    // slot can change; the slot is full once it could not hold another
    // line.
    char* const lines = s.lines->bytes;
    char* at = lines + s.used;
    // The extract is marked as its input was, in front of the first
    // block's first line: on the block's first run, before any record.
    if (block.cut.behind_mark && block.in.pos == block.cut.from) {
      std::memcpy(at, BYTE_ORDER_MARK, BYTE_ORDER_MARK_LENGTH);
      at += BYTE_ORDER_MARK_LENGTH;
    }
    const char* const full =
        lines + OUTPUT_BLOCK_SIZE - (MAX_EXTRACT_LINE + SCAN_SLACK);
    // An extract of one field, the commonest, has a loop of its own.
    run_end end = table.count == 1 ? put_lines<1>(block, at, full)
                                   : put_lines<ANY_COUNT>(block, at, full);
    s.used = static_cast<std::size_t>(at - lines);
    return end;
  }

  // Appends the lines of the block's records ahead at `at`, while they
  // leave it at or in front of `full`.
  template <int Count>
  run_end put_lines(block_buffer& block, char*& at, const char* full) const {
    char* end_of_lines = at;
    run_end end = take_records(block.in, block.rec, [&](const auto& line) {
      end_of_lines = put_line<Count>(end_of_lines, line, table);
      return end_of_lines <= full ? NEXT_RECORD : PAUSE_BEHIND;
    });
    at = end_of_lines;
    return end;
  }

  pass_end consume(slot& s) {
    pieces[count] = {s.lines->bytes, s.used};
    if (!spare[count]) spare[count].reset(new (std::nothrow) line_buffer);
    if (!spare[count]) {
      // Written with the lines that wait, from the slot itself.
      bool written = write_lines(file, pieces, count + 1);
      s.used = 0;
      give_back_waiting();
      return written ? PASS_COMPLETE : PASS_WRITE_ERROR;
    }
    size += s.used;
    waiting[count] = std::move(s.lines);
    s.lines = std::move(spare[count]);
    s.used = 0;
    ++count;
    if (size < WRITE_SIZE && count < WRITE_BLOCKS) return PASS_COMPLETE;
    return write_waiting() ? PASS_COMPLETE : PASS_WRITE_ERROR;
  }

  // Fewer lines than SMALL_WRITE wait on all the same.
  pass_end flush() {
    return size < SMALL_WRITE || write_waiting() ? PASS_COMPLETE
                                                 : PASS_WRITE_ERROR;
  }

  // The lines that wait, in front of any that come.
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

static_assert(flushing_program<extracting>);
static_assert(sizeof(extracting::slot) + sizeof(line_buffer) <=
                      ledger::EXTRACTOR.slot &&
                  WRITE_BLOCKS * sizeof(line_buffer) + sizeof(extracting) <=
                      ledger::EXTRACTOR.own,
              "the extractor's slots and the lines that wait keep the ledger");

} // namespace

pass_end extract_input(int fd, const field_table& table, extract_file& file,
                       int threads, std::size_t block_size) {
  extracting program{table, file};
  pass_end end = run_pass(fd, program, threads, block_size);
  // The lines that wait come before where the pass ended.
  return program.write_waiting() ? end : PASS_WRITE_ERROR;
}
