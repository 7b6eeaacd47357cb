// fieldsum: adds up one field over all records of a comma-delimited file.
#include "console/console.h"
#include "console/field_number.h"
#include "console/progress.h"
#include "fieldsum/decimal_sum.h"
#include "fieldsum/sum.h"
#include "format/record.h"
#include "pass/pass.h"
#include "platform/platform.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Runs one pass over the input file and reports the sum of the chosen field. The arguments are
// checked and the file opened before the banner; the pass then fills either a double or a decimal
// total, depending on the environment. A pass that ends early does not stop the run: its message
// comes first, then the sum and both times, and only the exit code tells a complete, finite sum
// from the rest.
int main(int argc, char** argv) {
  if (!open_standard_streams()) return EXIT_USAGE;
  ignore_file_size_signal();
  if (answers_a_question(argc, argv, "fieldsum", msg_usage_sum,
                         msg_example_sum))
    return finish_run(true);
  if (argc != 3)
    fail_with_usage(msg_improper_arguments, argv[0], msg_usage_sum);
  const char* input_name = argv[1];
  int input_fd = open_input_file(input_name);
  if (input_fd < 0)
    fail_with_usage(msg_cannot_open_input, input_name, msg_usage_sum);

  print_banner();
  std::int16_t field_number = parse_field_number(argv[2]);
  int threads =
      pass_threads(std::getenv("FIELDTOOLS_THREADS"), usable_processors());

  // The values as doubles added in record order, as the format's sums
  // have always been taken; or, asked for, exactly as they are written.
  const char* sum_mode = std::getenv("FIELDTOOLS_SUM");
  // Only the spelling "exact" selects the decimal total; unset or any other value adds doubles.
  const bool exact = sum_mode && std::strcmp(sum_mode, "exact") == 0;
  double sum = 0.0;
  decimal_sum total;
  time_stamp start;
  take_time_stamp(start);
  progress_line progress;
  progress.start(input_fd, std::getenv("FIELDTOOLS_PROGRESS"));
  pass_end end = exact
                     ? sum_input_exactly(input_fd, field_number, total, threads)
                     : sum_input(input_fd, field_number, sum, threads);
  progress.stop();

  // An end matches at most one of these tests, and PASS_COMPLETE matches none.
  if (end == PASS_NO_MEMORY) print_text(msg_no_memory);
  if (end == PASS_FORM_NOT_READ) print_text(msg_form_not_read, input_name);
  if (end == PASS_SEVERAL_FILES) print_text(msg_several_files, input_name);
  if (end == PASS_RECORD_TOO_LARGE) print_text(msg_record_too_large);
  if (end == PASS_READ_ERROR) print_text(msg_cannot_read_input, input_name);
  if (end == PASS_TOO_FEW_FIELDS) {
    char number[FIELD_NUMBER_TEXT_SIZE];
    format_field_number(field_number, number);
    print_text(msg_too_few_fields, number);
  }
  char sum_text[SUM_TEXT_SIZE];
  bool finite = true;
  if (exact) {
    finite = total.format(sum_text);
  } else {
    // A field such as 1e999 is read as infinity, and infinities of opposite sign add up to nan;
    // both fail this test and so the run.
    finite = std::isfinite(sum);
    format_sum(sum, sum_text);
  }
  if (!finite) print_text(msg_sum_out_of_range);
  time_stamp stop;
  take_time_stamp(stop);

  // After an early end this is the total of what was added until then.
  print_text(msg_summed_value, sum_text);
  print_text(msg_start_time_sum, start.text);
  print_text(msg_end_time, stop.text);
  // An input that is not read is refused, as a name that cannot be opened.
  return finish_run(end == PASS_COMPLETE && finite,
                    end == PASS_FORM_NOT_READ || end == PASS_SEVERAL_FILES
                        ? EXIT_USAGE
                        : EXIT_INCOMPLETE);
}
