// The pass of the field extractor and the extract file it writes.
#pragma once

#include "record.h"

#include <cstddef>
#include <cstdint>

inline constexpr int MAX_FIELD_NUMBERS = 100;

// A record has at most one field more than it has characters.
inline constexpr int MAX_FIELDS_IN_RECORD = MAX_RECORD_LENGTH + 1;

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

// The extract file, written through one buffer in large blocks. The first
// write that fails marks it failed; nothing more is written after that.
struct output_file {
  int fd;
  char* buffer;
  std::size_t size;
  std::size_t used;
  bool failed;
};

// The most that one record can add to the extract file: every chosen field
// as long as a record, each with its comma, and the newline.
inline constexpr std::size_t MAX_EXTRACT_LINE =
    MAX_FIELD_NUMBERS * (MAX_RECORD_LENGTH + 1) + 2;
inline constexpr std::size_t OUTPUT_BLOCK_SIZE = std::size_t{256} * 1024;
static_assert(OUTPUT_BLOCK_SIZE >= 2 * MAX_EXTRACT_LINE);

void attach_output(output_file& out, int fd, char* buffer, std::size_t size);

// Writes out what the buffer holds and closes the file; false when any
// write, this one or an earlier one, failed.
bool close_output(output_file& out);

enum extract_end {
  EXTRACT_COMPLETE,         // a line was written for every record
  EXTRACT_RECORD_TOO_LARGE, // a record longer than MAX_RECORD_LENGTH
  EXTRACT_READ_ERROR,       // the input could not be read to its end
  EXTRACT_WRITE_ERROR       // the extract file could not be written
};

// Writes one line with the chosen fields for every record until the input
// ends or a record or a failed write stops the pass.
extract_end extract_fields(input_file& in, record& rec,
                           const field_table& table, output_file& out);
