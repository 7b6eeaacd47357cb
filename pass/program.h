// How a pass over the records of an input ends, and the one record loop
// that both programs run over a block.
#pragma once

#include "format/record.h"

enum pass_end {
  PASS_COMPLETE,         // every record was taken
  PASS_RECORD_TOO_LARGE, // a record longer than MAX_RECORD_LENGTH
  PASS_TOO_FEW_FIELDS,   // a record without the field that is needed
  PASS_READ_ERROR,       // the input could not be read to its end
  PASS_WRITE_ERROR,      // the results could not be written
  PASS_NO_MEMORY,        // not even one worker's memory could be had
  PASS_FORM_NOT_READ,    // the input is compressed in a form not read
  PASS_SEVERAL_FILES     // the input is a zip of several files, not read
};

// What a program makes of a record it takes: go on to the next one, pause
// behind it, or stop the pass at it for want of the field it needs.
enum record_step { NEXT_RECORD, PAUSE_BEHIND, STOP_TOO_FEW_FIELDS };

// How a run over the records of a block ended: paused behind a record, to
// go on from there, or else with how the block's records ended
// (PASS_COMPLETE at the end of the block, or the stop at a record).
struct run_end {
  bool paused;
  pass_end end;
};

inline constexpr run_end RUN_PAUSED{true, PASS_COMPLETE};

// Runs the records of the block that are still ahead through take, which is
// called with a short_record for a record whose fields are shorter than
// SHORT_RECORD_LIMIT and with a const record& for any other, and gives a
// record_step for each.
template <typename Take>
run_end take_records(block_cursor& in, record& rec, Take take) {
  record_step step = NEXT_RECORD;
  auto take_short = [&](short_record line) {
    step = take(line);
    return step == NEXT_RECORD;
  };
  for (;;) {
    if (take_short_records(in, take_short)) {
      record_result got = read_record(in, rec);
      if (got == RECORD_END) return {false, PASS_COMPLETE};
      if (got == RECORD_TOO_LARGE) return {false, PASS_RECORD_TOO_LARGE};
      const record& line = rec;
      step = static_cast<std::size_t>(line.fields_length) < SHORT_RECORD_LIMIT
                 ? take(short_record_of(line))
                 : take(line);
      if (step == NEXT_RECORD) continue;
    }
    return step == PAUSE_BEHIND ? RUN_PAUSED
                                : run_end{false, PASS_TOO_FEW_FIELDS};
  }
}
