// Cutting an input into blocks of whole records. Every rule about where the
// records of the input begin and end is here, once: the byte-order mark,
// the Ctrl-Z rule, the read-error rule, and how a record runs over the end
// of a block. The functions only look at bytes already read; the pass does
// the reading.
#pragma once

#include "format/record.h"

#include <cstddef>

// What stopped the reading of an input short of its end: behind it, only
// whole lines are records.
enum read_fault {
  NO_FAULT,
  FAULT_READ,     // a read error
  FAULT_NO_MEMORY // the memory to decode the input could not be had
};

// The records of a block are bytes[from, end) of the buffer it was read
// into, each ended by a line feed but for the input's last line.
struct block_cut {
  std::size_t from;
  std::size_t end;
  bool ends_input;  // nothing behind the block is input
  read_fault fault; // what ended it, where it ended short
  // A byte-order mark in front of from began the input: the one place
  // that says so.
  bool behind_mark = false;
};

// A UTF-8 byte-order mark as the first bytes of the input, as spreadsheets
// write it, says that the text is UTF-8. It is no part of the first record,
// and counts for no record's length; anywhere else it is ordinary text.
inline constexpr char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";
inline constexpr std::size_t BYTE_ORDER_MARK_LENGTH = 3;

// Where the records of the input's first bytes, bytes[from, end), begin:
// behind a byte-order mark, or at from.
std::size_t behind_byte_order_mark(const char* bytes, std::size_t from,
                                   std::size_t end);

// Bytes of a file read behind a block, so that the record that runs over the
// block's end can be finished: its line feed lies within them, or the record
// is too large.
inline constexpr std::size_t FILE_TRAIL = 504;
static_assert(FILE_TRAIL >= MAX_RECORD_LENGTH && FILE_TRAIL % 8 == 0,
              "a line with no line feed in the trail is too large, and reads "
              "stay in whole words, as some special files want them");

// Bytes of a file read in front of a block: the last of them says whether a
// record begins at the block's first byte.
inline constexpr std::size_t FILE_LEAD = 8;

// What was read for one block of a file: bytes[start, end) hold the file
// from FILE_LEAD bytes (none for the first block) in front of the block on.
// The block itself is bytes[block, block + size), and FILE_TRAIL bytes were
// asked for behind it. Reading stopped early, at the end of the file or at a
// read error (failed), when end < block + size + FILE_TRAIL.
struct file_read {
  std::size_t start;
  std::size_t block;
  std::size_t size;
  std::size_t end;
  bool failed;
};

// The records of a file's block are those that begin in it: the first
// behind the first line feed from the byte in front of the block on (the
// first block's behind any byte-order mark), the last ended by the first
// line feed from the block's last byte on.
block_cut cut_file_block(const char* bytes, const file_read& read);

// How the reading of a stream's block ended.
enum stream_read {
  STREAM_GOES_ON,  // the block is full, and the stream goes on behind it
  STREAM_ENDED,    // at the end of the stream, or at a Ctrl-Z
  STREAM_FAILED,   // at a read error
  STREAM_NO_MEMORY // where the memory to decode it could not be had
};

// The block of a stream whose characters are bytes[from, end): those carried
// over from the block before, then those read since; for the first block,
// those behind any byte-order mark. The block's records end at its last
// line feed; the characters behind it go on in the next block, unless the
// stream ends with them, or they are already too many for a record: then
// they are the block's last line.
block_cut cut_stream_block(const char* bytes, std::size_t from, std::size_t end,
                           stream_read how);

// Whether the characters of a stream read so far, bytes[from, end), end in
// more than a record can hold: the input ends in that line, too large, and
// nothing behind it need be read.
bool ends_in_too_large(const char* bytes, std::size_t from, std::size_t end);

// Where the text of bytes[from, end) ends: at its first Ctrl-Z, which ends
// the input for good, or at end.
std::size_t end_at_ctrl_z(const char* bytes, std::size_t from, std::size_t end);

// Applies the rules of the text to a cut: the characters before a Ctrl-Z
// are the input's last line, and before a read error only whole lines are
// records.
void apply_text_rules(const char* bytes, block_cut& cut);
