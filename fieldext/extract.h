// The pass of the field extractor.
#pragma once

#include "fieldext/extract_file.h"
#include "format/record.h"
#include "pass/pass.h"
#include "pass/program.h"
#include "platform/platform.h"

#include <cstddef>
#include <cstdint>

inline constexpr int MAX_FIELD_NUMBERS = 100;

// The chosen fields in the order in which they stand in a record, a field
// chosen more than once as often as it was chosen: field i of the table
// lies gap[i] fields behind the one before it (behind field 1 for the
// first), and a gap of 0 repeats that field. Writing a record's fields in
// this order gives the same line as going through the command line's
// numbers at every comma.
struct field_table {
  int count;
  std::int16_t gap[MAX_FIELD_NUMBERS];
};

// Fills the table from the field-number arguments (at most
// MAX_FIELD_NUMBERS). Numbers of 0 or below, and numbers above any record's
// field count, name no field and are left out.
void fill_field_table(char* const* arguments, int count, field_table& table);

// The most that one record can add to the extract file: every chosen field
// as long as a record, each with its comma, and the newline.
inline constexpr std::size_t MAX_EXTRACT_LINE =
    MAX_FIELD_NUMBERS * (MAX_RECORD_LENGTH + 1) + 2;
inline constexpr std::size_t OUTPUT_BLOCK_SIZE = std::size_t{256} * 1024;
static_assert(OUTPUT_BLOCK_SIZE >= 2 * MAX_EXTRACT_LINE);

// The lines of several blocks are written at once, a megabyte or so, and
// those of WRITE_BLOCKS blocks at most, unless the writing catches up with
// the workers first: a file takes writes of that size at some 1.5 times
// the rate of a block's lines, 100 KiB or so, as it stores them in larger
// pieces.
inline constexpr std::size_t WRITE_SIZE = std::size_t{1024} * 1024;
inline constexpr std::size_t WRITE_BLOCKS = 12;
static_assert(WRITE_BLOCKS <= MAX_WRITE_PIECES);
// Lines fewer than this wait in any case: a write costs its call more than
// its bytes, and a block of wide records has a few kilobytes of lines.
inline constexpr std::size_t SMALL_WRITE = std::size_t{64} * 1024;

// Writes the extract of every record of the input fd, with up to threads
// workers reading block_size bytes at a time.
pass_end extract_input(int fd, const field_table& table, extract_file& file,
                       int threads, std::size_t block_size = PASS_BLOCK_SIZE);
