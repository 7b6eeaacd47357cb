// How the run of a program over the records of a block ends, and the one
// record loop that both programs run.
#pragma once

#include "record.h"

enum pass_end {
  PASS_COMPLETE,         // every record was taken
  PASS_RECORD_TOO_LARGE, // a record longer than MAX_RECORD_LENGTH
  PASS_TOO_FEW_FIELDS,   // a record without the field that is needed
  PASS_READ_ERROR,       // the input could not be read to its end
  PASS_WRITE_ERROR,      // the results could not be written
  PASS_NO_MEMORY,        // not even one worker's memory could be had
  // No end: the slot that the results go to is full. The run goes on where
  // it stopped once the slot has been emptied.
  PASS_SLOT_FULL
};

// Runs the records of the block that are still ahead through the program:
// take_short(short_record) for those that take_short_records finds, and
// take(const record&) for the others, each giving PASS_COMPLETE to go on,
// or why the run stops behind (PASS_SLOT_FULL) or at (a stop) the record.
// Gives PASS_COMPLETE at the end of the block.
template <typename TakeShort, typename Take>
pass_end take_records(input_file& in, record& rec, TakeShort take_short,
                      Take take) {
  pass_end why = PASS_COMPLETE;
  auto take_one = [&](short_record line) {
    why = take_short(line);
    return why == PASS_COMPLETE;
  };
  for (;;) {
    if (!take_short_records(in, take_one)) return why;
    record_result got = read_record(in, rec);
    if (got == RECORD_END) return PASS_COMPLETE;
    if (got == RECORD_TOO_LARGE) return PASS_RECORD_TOO_LARGE;
    why = take(static_cast<const record&>(rec));
    if (why != PASS_COMPLETE) return why;
  }
}
