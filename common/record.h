// Records of a comma-delimited text file: reading them one line at a time,
// finding their fields, and the field numbers that name them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr int RECORD_BUFFER_SIZE = 500;

// The longest record accepted, its newline included. The record buffer keeps
// room behind it for the terminator comma and one byte more.
inline constexpr int MAX_RECORD_LENGTH = 498;

// The block buffer that an input file is read through: page-aligned, since
// reads into a misaligned buffer are several times slower, and one byte
// longer than a block so that a last line without a newline still has room
// for its terminator comma.
inline constexpr std::size_t INPUT_BLOCK_SIZE = 256 * 1024;
inline constexpr std::size_t INPUT_BLOCK_ALIGNMENT = 4096;

inline constexpr char CTRL_Z = 26;

// An input file being read in blocks. The text rules of the files' home
// platform are applied here, the same on every system: a carriage return
// directly before a line feed is part of the newline, any other carriage
// return is an ordinary character, and a Ctrl-Z ends the input for good.
struct input_file {
  int fd;
  char* block; // block_size bytes and one spare byte
  std::size_t block_size;
  std::size_t pos; // the unread bytes are block[pos, end)
  std::size_t end;
  bool drained; // nothing more will be read: end of file, Ctrl-Z or error
  bool failed;  // a read error ended the input
};

void attach_input(input_file& in, int fd, char* block, std::size_t block_size);

enum record_result { RECORD_END, RECORD_TOO_LARGE, RECORD_OK };

// One record. Its text lies in the block buffer, or in the record's own
// buffer when the line straddles two blocks. The fields are
// text[0, fields_length); a terminator comma stands at text[fields_length],
// so every field, the last one included, ends at a comma. The newline that
// ends the line counts in length but belongs to no field.
struct record {
  char* text;
  std::int16_t length;
  std::int16_t fields_length;
  char buffer[RECORD_BUFFER_SIZE];
};

// Reads the next record. A read error gives RECORD_END, with in.failed set;
// so does the end of the input. After RECORD_TOO_LARGE the input is not to be
// read further.
record_result read_record(input_file& in, record& rec);

// The end of the field that starts at begin: the comma that closes it. The
// record's last field ends at the terminator comma, record_end(rec).
inline const char* field_end(const record& rec, const char* begin) {
  std::size_t rest =
      static_cast<std::size_t>(rec.text + rec.fields_length - begin) + 1;
  return static_cast<const char*>(std::memchr(begin, ',', rest));
}

inline const char* record_end(const record& rec) {
  return rec.text + rec.fields_length;
}

// The field number that a command-line argument names: blanks and tabs
// skipped, an optional sign, then decimal digits, wrapping around in 32 bits
// and kept to the low 16. Text that is no number gives 0, or the number that
// its leading digits form.
std::int16_t parse_field_number(const char* text);
