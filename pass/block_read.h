// Reading the blocks of an input, each into a buffer of its own, cut to
// whole records with the text rules applied, and ready to be read record by
// record. Every figure of a buffer's room is here, with the reasons that
// bind them.
#pragma once

#include "format/block_cut.h"
#include "format/record.h"
#include "format/scan.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// The largest block read at once.
inline constexpr std::size_t PASS_BLOCK_SIZE = std::size_t{256} * 1024;

// The most bytes that the records of one block span: the block, the
// record that runs from it into the trail, and the characters of an
// unfinished line that a stream carries in front of it.
inline constexpr std::size_t BLOCK_RECORDS_SPAN =
    PASS_BLOCK_SIZE + 2 * std::size_t{MAX_RECORD_LENGTH};

class pass_input;
struct file_input;

// A block as read and cut, with what its records are read with.
//
// The buffer is the room in front of the block, for a stream's carried
// characters or a file's lead; the block; a file's trail; the byte that a
// line running to the end takes its terminator comma in; and the slack that
// marking and copying may read behind it. The block is page-aligned, since
// reads into a misaligned buffer are several times slower.
class block_buffer {
public:
  static constexpr std::size_t LEAD_ROOM = 512;
  static constexpr std::size_t BYTES = LEAD_ROOM + PASS_BLOCK_SIZE + FILE_TRAIL;
  static constexpr std::size_t PAGE = 4096;
  static constexpr std::size_t TERMINATOR = 1;
  // What the buffer takes, with the room to align the block.
  static constexpr std::size_t STORAGE = PAGE + BYTES + TERMINATOR + SCAN_SLACK;

  static_assert(LEAD_ROOM >= MAX_RECORD_LENGTH && LEAD_ROOM >= FILE_LEAD,
                "the room in front holds a carried line, or a file's lead");
  static_assert(LEAD_ROOM % SCAN_CHUNK == 0 && PAGE % SCAN_CHUNK == 0,
                "the records are marked in whole chunks from the buffer on");
  static_assert(SCAN_SLACK >= SHORT_RECORD_LIMIT,
                "a short field's 64 bytes may be copied anywhere");

  // Throws std::bad_alloc where its memory cannot be had.
  block_buffer();

  char* bytes; // bytes[0, BYTES + TERMINATOR + SCAN_SLACK)
  block_cut cut{};
  std::size_t sequence = 0; // the block's number in the input, from 0
  // The file it was read from, which it can be read from again; null for a
  // stream's.
  const file_input* file = nullptr;
  block_cursor in{};
  record rec{};

private:
  std::unique_ptr<char[]> storage_;
  block_marks<BYTES> marks_;
};

// An input that is a regular file, read block by block at any offset:
// blocks may be read at once, in any order, and read again.
struct file_input {
  int fd;
  std::uint64_t start; // where the file stood when the pass began
  std::size_t block_size;
};

// Reads block `sequence` of the file into the buffer, cut and attached.
void read_file_block(const file_input& file, block_buffer& into,
                     std::size_t sequence);

// An input read in order, one block after the other: a pipe, a terminal,
// a device, or the text of a compressed input.
struct stream_input {
  pass_input* source;
  std::size_t block_size;
  // The characters behind the last line feed of the block read last, which
  // go on in the next one.
  char carried[MAX_RECORD_LENGTH] = {};
  std::size_t carried_size = 0;
};

// Reads the stream's next block, number `sequence`, into the buffer, cut
// and attached. A Ctrl-Z, or a line already too large for a record, ends
// the reading at once.
void read_stream_block(stream_input& stream, block_buffer& into,
                       std::size_t sequence);
