// fieldext: writes chosen fields of every record of a comma-delimited file
// into an extract file.
#include "console/console.h"
#include "console/progress.h"
#include "fieldext/extract.h"
#include "format/record.h"
#include "pass/pass.h"
#include "platform/platform.h"

#include <cstdlib>

// Refuses bad arguments and files before the banner; once the pass has begun, a failure is only
// reported, and the extract is still closed and both times printed.
int main(int argc, char** argv) {
  if (!open_standard_streams()) return EXIT_USAGE;
  ignore_file_size_signal();
  if (answers_a_question(argc, argv, "fieldext", msg_usage_ext,
                         msg_example_ext))
    return finish_run(true);
  int arguments = argc - 1;
  // Two names and 1 to 100 field numbers, so 3 to 102 arguments. fill_field_table would pass over
  // numbers beyond the hundredth without a word.
  if (arguments < 3 || arguments > 2 + MAX_FIELD_NUMBERS)
    fail_with_usage(msg_improper_arguments, argv[0], msg_usage_ext);
  const char* input_name = argv[1];
  const char* extract_name = argv[2];
  // Opened before the extract, which is compared with it: an input that cannot be opened leaves
  // the extract's name untouched.
  int input_fd = open_input_file(input_name);
  if (input_fd < 0)
    fail_with_usage(msg_cannot_open_input, input_name, msg_usage_ext);
  int extract_fd = -1;
  open_result opened = open_extract_file(extract_name, input_fd, extract_fd);
  if (opened == OPEN_SAME_FILE)
    fail_with_usage(msg_output_is_input, extract_name, msg_usage_ext);
  if (opened == OPEN_SAME_AS_STDOUT)
    fail_with_usage(msg_output_is_stdout, extract_name, msg_usage_ext);
  if (opened != OPEN_OK)
    fail_with_usage(msg_cannot_open_output, extract_name, msg_usage_ext);

  print_banner();
  field_table table;
  // For "in out 5 2 2", arguments is 5 and the count 3; the gaps become 1, 0, 3, which is field 2
  // twice, then field 5.
  fill_field_table(argv + 3, arguments - 2, table);
  int threads =
      pass_threads(std::getenv("FIELDTOOLS_THREADS"), usable_processors());

  extract_file extract{extract_fd};
  // The handler keeps the address of extract, so extract must outlive the pass, and this call must
  // come before the first write.
  cut_extract_on_stop(extract);
  time_stamp start;
  take_time_stamp(start);
  progress_line progress;
  progress.start(input_fd, std::getenv("FIELDTOOLS_PROGRESS"));
  pass_end end = extract_input(input_fd, table, extract, threads);
  progress.stop();

  // PASS_WRITE_ERROR has no message here: a failed write sets extract.failed, which makes
  // close_extract return false below.
  if (end == PASS_NO_MEMORY) print_text(msg_no_memory);
  if (end == PASS_FORM_NOT_READ) print_text(msg_form_not_read, input_name);
  if (end == PASS_SEVERAL_FILES) print_text(msg_several_files, input_name);
  if (end == PASS_RECORD_TOO_LARGE) print_text(msg_record_too_large);
  if (end == PASS_READ_ERROR) print_text(msg_cannot_read_input, input_name);
  // Closed before the end time is taken, since closing can still report that data was not stored,
  // and that too makes the run incomplete.
  bool written = close_extract(extract);
  if (!written) print_text(msg_cannot_write_output, extract_name);
  time_stamp stop;
  take_time_stamp(stop);

  print_text(msg_start_time_ext, start.text);
  print_text(msg_end_time, stop.text);
  // An input that is not read is refused, as a name that cannot be opened.
  return finish_run(end == PASS_COMPLETE && written,
                    end == PASS_FORM_NOT_READ || end == PASS_SEVERAL_FILES
                        ? EXIT_USAGE
                        : EXIT_INCOMPLETE);
}
