// Records of a comma-delimited text file, read one line at a time from a
// block; format/fields.h finds their fields.
#pragma once

#include "format/scan.h"

#include <cstddef>
#include <cstdint>

// The longest record accepted, its newline included.
inline constexpr int MAX_RECORD_LENGTH = 498;

// A record has at most one field more than it has characters.
inline constexpr int MAX_FIELDS_IN_RECORD = MAX_RECORD_LENGTH + 1;

inline constexpr char CTRL_Z = 26;

// The record limit: whether a line of length characters, its newline
// counted as one, is too large for a record. A line that has length
// characters before its newline is read is too large already.
inline constexpr bool is_too_large(std::size_t length) {
  return length > MAX_RECORD_LENGTH;
}

// The block is marked a little at a time, a window of chunks just ahead of
// the records being read, so that its bytes are still in the nearest cache
// when the records are taken apart.
inline constexpr std::size_t MARK_WINDOW = 64; // chunks: 4 KiB

// The marks of a block of up to BLOCK_SIZE bytes.
template <std::size_t BLOCK_SIZE> struct block_marks {
  // One word more than the chunks, for short_line_commas, which may read
  // words not marked yet; they start out as zeros.
  std::uint64_t commas[chunks_for(BLOCK_SIZE + 1) + 1] = {};
  std::uint64_t newlines[chunks_for(BLOCK_SIZE + 1)];
};

// A block of whole records being read, with the marks of its chunks. A
// carriage return directly before a line feed is part of the newline; any
// other is an ordinary character.
//
// The line ends are found chunk by chunk: lines holds the line feeds of the
// chunk walked - 1 that are still ahead, and the chunks before it have none
// left. Every line feed from pos up to end is ahead; what stands behind end
// is not marked as line feeds.
struct block_cursor {
  char* block;
  std::uint64_t* commas;   // the commas of the block's chunks
  std::uint64_t* newlines; // their line feeds
  std::size_t pos;         // the unread bytes are block[pos, end)
  std::size_t end;
  std::size_t marked_chunks; // the chunks [0, marked_chunks) are marked
  std::size_t walked;        // the chunks [0, walked) have been walked into
  std::uint64_t lines;       // the line feeds of chunk walked - 1 ahead
};

template <std::size_t BLOCK_SIZE>
void attach_marks(block_cursor& in, block_marks<BLOCK_SIZE>& marks) {
  in.commas = marks.commas;
  in.newlines = marks.newlines;
}

// Takes the bytes block[from, end) as a whole input of their own, marked
// with the marks attached: records ended by newlines, the last of which may
// lack one. block is aligned to SCAN_CHUNK, has a byte for the last line's
// terminator comma and SCAN_SLACK bytes behind end, and end < the marks'
// BLOCK_SIZE. The bytes from the start of from's chunk up to from are
// overwritten.
void attach_block(block_cursor& in, char* block, std::size_t from,
                  std::size_t end);

enum record_result { RECORD_END, RECORD_TOO_LARGE, RECORD_OK };

// One record. Its text lies in the block. The fields are text[0,
// fields_length); a terminator comma stands at text[fields_length], so every
// field, the last one included, ends at a comma. The newline that ends the line
// counts in length but belongs to no field.
struct record {
  char* text;
  std::int16_t length;
  std::int16_t fields_length;
  const char* marked_text;     // the start of the marked buffer of text
  const std::uint64_t* commas; // its commas
};

// Reads the next record. After RECORD_TOO_LARGE the block is not to be read
// further.
inline record_result read_record(block_cursor& in, record& rec);

// The length of a line of raw characters ended by a line feed, without the
// carriage return directly before the line feed, which is part of the
// newline.
inline std::size_t without_carriage_return(const char* text, std::size_t raw) {
  return raw > 0 && text[raw - 1] == '\r' ? raw - 1 : raw;
}

// A record whose fields are shorter than this has all its commas, the
// terminator comma included, in one 64-bit mask.
inline constexpr std::size_t SHORT_RECORD_LIMIT = 64;
static_assert(SHORT_RECORD_LIMIT <= SCAN_CHUNK,
              "a short record's commas and terminator fit one mask");
static_assert(SCAN_SLACK >= SHORT_RECORD_LIMIT,
              "copy_short_text may read a short field's 64 bytes anywhere");

// A record with fields_length < SHORT_RECORD_LIMIT, taken apart without a
// cursor: bit i of commas is set for a comma at text[i], and the highest bit
// set is the terminator comma. While the record is taken, the terminator is
// in the mask alone, and text[i] there is still the line's carriage return
// or line feed (take_short_records).
struct short_record {
  const char* text;
  std::uint64_t commas;
};

// The comma marks from bit `bit` of those of a chunk, low, on into high,
// those of the next chunk.
inline std::uint64_t commas_from(std::uint64_t low, std::uint64_t high,
                                 std::size_t bit) {
  // high is shifted in two steps, which gives nothing for bit 0.
  return low >> bit | (high << 1) << (63 - bit);
}

// The commas of a line of raw characters, from the marks from its start on,
// with the terminator comma behind them, which need not be marked. What the
// marks hold behind the terminator is other text, or marks not yet made,
// and is cleared.
inline std::uint64_t line_commas(std::uint64_t marks, std::size_t raw) {
  std::uint64_t terminator = std::uint64_t{1} << raw;
  return (marks | terminator) & ((terminator << 1) - 1);
}

// The commas of the raw characters [at, at + raw) of a marked buffer, with
// the terminator comma at at + raw.
inline std::uint64_t short_line_commas(const std::uint64_t* commas,
                                       std::size_t at, std::size_t raw) {
  const std::uint64_t* word = commas + at / SCAN_CHUNK;
  return line_commas(commas_from(word[0], word[1], at % SCAN_CHUNK), raw);
}

// The short_record of a record with fields_length < SHORT_RECORD_LIMIT.
inline short_record short_record_of(const record& rec) {
  auto at = static_cast<std::size_t>(rec.text - rec.marked_text);
  return {rec.text,
          short_line_commas(rec.commas, at,
                            static_cast<std::size_t>(rec.fields_length))};
}

// Reads the short records that lie ahead in the marked part of the block,
// ended by a newline, and calls take with each, which gives false to stop.
// Stops too before a record that is not short, and at the end of the marked
// part, the block's last line without a newline included; read_record goes
// on from there. Gives false when take did.
//
// This is read_record's fast path for files of short lines. Only what each
// record needs stays in registers for a whole run of lines; what a new chunk
// needs is read from in.
template <typename Take>
inline bool take_short_records(block_cursor& in, Take take) {
  char* at = in.block + in.pos; // the next record
  std::uint64_t lines = in.lines;
  // The chunk walked - 1 starts at base. A short line ends in it and starts
  // in it, where its commas are those of the chunk from its start on, or in
  // the chunk before. Only the chunk's first line can do that, and its
  // commas, straddling, are found once, as the chunk is entered. The block
  // is aligned to SCAN_CHUNK, so a byte's place in its chunk is that of its
  // address.
  auto bit_of = [](const char* p) {
    return reinterpret_cast<std::uintptr_t>(p) % SCAN_CHUNK;
  };
  std::size_t last = in.walked > 0 ? in.walked - 1 : 0;
  char* base = in.block + last * SCAN_CHUNK;
  std::uint64_t current = in.commas[last];
  std::uint64_t straddling =
      commas_from(last > 0 ? in.commas[last - 1] : 0, current, bit_of(at));
  bool going = true;
  for (;;) {
    if (lines == 0) {
      if (in.walked == in.marked_chunks) break;
      base = in.block + in.walked * SCAN_CHUNK;
      std::uint64_t next = in.commas[in.walked];
      // A line from at that does not start in this chunk starts in the one
      // before: a longer line is not short.
      straddling = commas_from(current, next, bit_of(at));
      current = next;
      lines = in.newlines[in.walked];
      ++in.walked;
      continue;
    }
    char* nl = base + std::countr_zero(lines);
    std::size_t raw =
        without_carriage_return(at, static_cast<std::size_t>(nl - at));
    if (raw >= SHORT_RECORD_LIMIT) break;
    lines &= lines - 1;
    short_record rec{
        at, line_commas(at < base ? straddling : current >> bit_of(at), raw)};
    char* terminator = at + raw;
    at = nl + 1;
    const bool go = take(rec);
    // The terminator comma, as accept_line puts it, is written once the
    // record has been taken: a read of its last field that took in a byte
    // written just before waited for the write to be stored, since a
    // processor hands a write on only to reads that lie within it. Nothing
    // reads it afterwards; the summer's loop measured slower without it.
    *terminator = ',';
    // A stop leaves the loop at once, which keeps the loop's state in
    // registers: a flag tested with the count made the loop spill it.
    if (!go) {
      going = false;
      break;
    }
  }
  in.pos = static_cast<std::size_t>(at - in.block);
  in.lines = lines;
  return going;
}

// Marks the next window of the block, once every chunk marked has been
// walked into.
void mark_ahead(block_cursor& in);

// Takes the raw line marked_text[at, at + raw) of a marked buffer as the
// record, or refuses it as too large. The character behind the line, its
// line feed, carriage return or the byte behind the block, is overwritten with
// the terminator comma: the only change ever made to the text read.
inline record_result accept_line(record& rec, char* marked_text,
                                 std::uint64_t* commas, std::size_t at,
                                 std::size_t raw, bool newline) {
  char* text = marked_text + at;
  if (newline) raw = without_carriage_return(text, raw);
  std::size_t length = raw + (newline ? 1 : 0);
  if (is_too_large(length)) return RECORD_TOO_LARGE;
  text[raw] = ','; // the terminator comma
  mark_comma(commas, at + raw);
  rec.text = text;
  rec.length = static_cast<std::int16_t>(length);
  rec.fields_length = static_cast<std::int16_t>(raw);
  rec.marked_text = marked_text;
  rec.commas = commas;
  return RECORD_OK;
}

inline record_result read_record(block_cursor& in, record& rec) {
  if (in.pos == in.end) return RECORD_END;
  // No line feed is ahead in the block: the input's last line, without a
  // newline, ends at the block's end.
  std::size_t nl = in.end;
  bool newline = false;
  while (in.lines == 0 && in.walked < chunks_for(in.end)) {
    if (in.walked == in.marked_chunks) mark_ahead(in);
    in.lines = in.newlines[in.walked++];
  }
  if (in.lines != 0) {
    nl = (in.walked - 1) * SCAN_CHUNK +
         static_cast<std::size_t>(std::countr_zero(in.lines));
    in.lines &= in.lines - 1;
    newline = true;
  }
  record_result got =
      accept_line(rec, in.block, in.commas, in.pos, nl - in.pos, newline);
  in.pos = newline ? nl + 1 : in.end;
  return got;
}
