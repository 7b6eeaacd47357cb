// The pass of the field summer.
#pragma once

#include "record.h"

#include <cstdint>

enum sum_end {
  SUM_COMPLETE,         // every record was summed
  SUM_RECORD_TOO_LARGE, // a record longer than MAX_RECORD_LENGTH
  SUM_TOO_FEW_FIELDS,   // a record without the chosen field
  SUM_READ_ERROR        // the input could not be read to its end
};

// Adds the value of field field_number of every record to sum, in record
// order, until the input ends or a record stops the pass. The sum then holds
// the records before the one that stopped it.
sum_end sum_field(input_file& in, record& rec, std::int16_t field_number,
                  double& sum);
