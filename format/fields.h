// The fields of a record: found from left to right, on either form of a
// record, with first_field, skip_fields and the field's field_begin and
// field_end, whichever form it has.
#pragma once

#include "format/record.h"
#include "format/scan.h"

#include <bit>
#include <cstddef>
#include <cstdint>

// A field of a short record: it begins at begin and ends at the lowest
// comma left in the mask.
struct short_field {
  const char* text;
  const char* begin;
  std::uint64_t commas;
};

// Field 1.
inline short_field first_field(short_record rec) {
  return {rec.text, rec.text, rec.commas};
}

inline const char* field_begin(const short_field& field) {
  return field.begin;
}

inline const char* field_end(const short_field& field) {
  return field.text + std::countr_zero(field.commas);
}

// Moves the field n fields ahead; false, with the field somewhere on the
// record, when the record has fewer fields than that, or n < 0.
inline bool skip_fields(short_field& field, int n) {
  // A short record has at most SHORT_RECORD_LIMIT fields.
  if (static_cast<unsigned>(n) >= SHORT_RECORD_LIMIT) return false;
  if (n == 0) return true;
  for (; n > 1; --n) field.commas &= field.commas - 1;
  field.begin = field.text + std::countr_zero(field.commas) + 1;
  field.commas &= field.commas - 1;
  return field.commas != 0;
}

// A field of any record, walked from left to right: the k-th comma ends
// field k, and field k + 1 begins behind it. The field is [begin, end); end
// is its comma.
struct field_cursor {
  const char* begin;
  const char* end;
  const char* last; // the terminator comma, which ends the last field
  comma_scan commas;
};

// Field 1.
inline field_cursor first_field(const record& rec) {
  field_cursor cursor;
  cursor.begin = rec.text;
  cursor.last = rec.text + rec.fields_length;
  start_comma_scan(cursor.commas, rec.marked_text, rec.commas,
                   static_cast<std::size_t>(rec.text - rec.marked_text));
  cursor.end = next_comma(cursor.commas);
  return cursor;
}

inline const char* field_begin(const field_cursor& field) {
  return field.begin;
}

inline const char* field_end(const field_cursor& field) {
  return field.end;
}

// Moves the cursor to the next field; false, and the cursor left where it
// is, when the current field is the record's last.
inline bool next_field(field_cursor& cursor) {
  if (cursor.end == cursor.last) return false;
  cursor.begin = cursor.end + 1;
  cursor.end = next_comma(cursor.commas);
  return true;
}

// skip_fields for many fields at once.
bool skip_many_fields(field_cursor& cursor, int n);

// Moves the cursor n fields ahead; false, with the cursor somewhere on the
// record, when the record has fewer fields than that, or n < 0.
inline bool skip_fields(field_cursor& cursor, int n) {
  if (n < 0) return false;
  if (n > 8) return skip_many_fields(cursor, n);
  for (; n > 0; --n)
    if (!next_field(cursor)) return false;
  return true;
}
