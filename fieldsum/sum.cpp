#include "sum.h"

#include "field_value.h"

sum_end sum_field(input_file& in, record& rec, std::int16_t field_number,
                  double& sum) {
  for (;;) {
    record_result got = read_record(in, rec);
    if (got == RECORD_END) return in.failed ? SUM_READ_ERROR : SUM_COMPLETE;
    if (got == RECORD_TOO_LARGE) return SUM_RECORD_TOO_LARGE;
    // A field number of 0 or below names no field and is never found.
    if (field_number < 1) return SUM_TOO_FEW_FIELDS;
    field_cursor field;
    first_field(field, rec);
    if (!skip_fields(field, field_number - 1)) return SUM_TOO_FEW_FIELDS;
    sum += parse_field_value(field.begin, field.end);
  }
}
