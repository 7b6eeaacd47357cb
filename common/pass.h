// How a pass over the records of an input ends, for both programs.
#pragma once

enum pass_end {
  PASS_COMPLETE,         // every record was taken
  PASS_RECORD_TOO_LARGE, // a record longer than MAX_RECORD_LENGTH
  PASS_TOO_FEW_FIELDS,   // a record without the field that is needed
  PASS_READ_ERROR,       // the input could not be read to its end
  PASS_WRITE_ERROR       // the results could not be written
};
