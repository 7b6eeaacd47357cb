// fieldext: writes chosen fields of every record of a comma-delimited file
// into an extract file.
#include "console.h"
#include "extract.h"
#include "platform.h"
#include "record.h"

static input_buffer<INPUT_BLOCK_SIZE> input_block;
alignas(INPUT_BLOCK_ALIGNMENT) static char out_block[OUTPUT_BLOCK_SIZE];

int main(int argc, char** argv) {
  int arguments = argc - 1;
  if (arguments < 3 || arguments > 2 + MAX_FIELD_NUMBERS)
    fail_with_usage(msg_improper_arguments, argv[0], msg_usage_ext);
  const char* input_name = argv[1];
  const char* extract_name = argv[2];
  int input_fd = open_input_file(input_name);
  if (input_fd < 0)
    fail_with_usage(msg_cannot_open_input, input_name, msg_usage_ext);
  int extract_fd = -1;
  open_result opened = open_extract_file(extract_name, input_fd, extract_fd);
  if (opened == OPEN_SAME_FILE)
    fail_with_usage(msg_output_is_input, extract_name, msg_usage_ext);
  if (opened != OPEN_OK)
    fail_with_usage(msg_cannot_open_output, extract_name, msg_usage_ext);

  print_banner();
  field_table table;
  fill_field_table(argv + 3, arguments - 2, table);

  input_file input;
  attach_input(input, input_fd, input_block);
  output_file extract;
  attach_output(extract, extract_fd, out_block, OUTPUT_BLOCK_SIZE);
  record rec;
  time_stamp start;
  take_time_stamp(start);
  extract_end end = extract_fields(input, rec, table, extract);

  if (end == EXTRACT_RECORD_TOO_LARGE) print_text(msg_record_too_large);
  if (end == EXTRACT_READ_ERROR) print_text(msg_cannot_read_input, input_name);
  bool written = close_output(extract);
  if (!written) print_text(msg_cannot_write_output, extract_name);
  time_stamp stop;
  take_time_stamp(stop);

  print_text(msg_start_time_ext, start.text);
  print_text(msg_end_time, stop.text);
  return finish_run(end == EXTRACT_COMPLETE && written);
}
