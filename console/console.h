// Everything the programs tell the user, on standard output, and the exit
// statuses that end their runs.
#pragma once

#include <cstddef>
#include <cstdint>

// The console texts. Each holds at most one conversion: %s for a text, %d for
// a field number, %lf for the sum.
inline constexpr char msg_banner_1[] =
    "\nComma-delimited field tools, release 1.0\n";
inline constexpr char msg_banner_2[] =
    "       field summer and field extractor\n";
inline constexpr char msg_improper_arguments[] =
    "\n* Improper number of arguments for '%s' *\n";
inline constexpr char msg_cannot_open_input[] =
    "\n* Cannot open input file '%s' * \n";
inline constexpr char msg_cannot_open_output[] =
    "\n* Cannot open output file '%s' * \n";
inline constexpr char msg_output_is_input[] =
    "\n* Output file '%s' is the input file * \n";
inline constexpr char msg_cannot_read_input[] =
    "\n* Cannot read input file '%s' * \n";
inline constexpr char msg_cannot_write_output[] =
    "\n* Cannot write output file '%s' * \n";
inline constexpr char msg_output_is_stdout[] =
    "\n* Output file '%s' is the standard output * \n";
inline constexpr char msg_no_memory[] = "\n* Not enough memory *\n";
inline constexpr char msg_form_not_read[] =
    "\n* Input file '%s' is compressed in a form not read * \n";
inline constexpr char msg_several_files[] =
    "\n* Input file '%s' is a zip of several files * \n";
inline constexpr char msg_record_too_large[] = "\n* Record too large *\n";
inline constexpr char msg_too_few_fields[] =
    "\n* Number of fields in file is less than %d *\n";
inline constexpr char msg_sum_out_of_range[] =
    "\n* Summed value is out of range *\n";
inline constexpr char msg_summed_value[] = "\nSummed value = %lf";
inline constexpr char msg_start_time_sum[] = "\n\nStart time is %s ... \n";
inline constexpr char msg_start_time_ext[] = "\nStart time is %s ... \n";
inline constexpr char msg_end_time[] = "End   time is %s ... \n";
inline constexpr char msg_usage_heading[] =
    "\nFormat for space-delimited command-line parameters are:\n";
inline constexpr char msg_usage_sum[] = "<input file> <field number>\n";
inline constexpr char msg_usage_ext[] =
    "<input file> <output extract file> <field numbers ... (100 max)>\n";
inline constexpr char msg_example_sum[] =
    "\nExample: fieldsum orders.csv 7  adds up field 7 of every record.\n"
    "The manual page says more: man fieldsum\n";
inline constexpr char msg_example_ext[] =
    "\nExample: fieldext orders.csv out.csv 1 7  writes fields 1 and 7 of\n"
    "every record to out.csv. The manual page says more: man fieldext\n";
inline constexpr char msg_version[] = "%s, release " FIELDTOOLS_VERSION "\n";

// Exit statuses. A run that reached its pass but whose result is incomplete
// or lost ends with EXIT_INCOMPLETE, so that a calling script never takes it
// for a success.
enum exit_status { EXIT_COMPLETE = 0, EXIT_USAGE = 1, EXIT_INCOMPLETE = 2 };

// Prints a console text with its conversion replaced by argument.
void print_text(const char* text, const char* argument = nullptr);

void print_banner();
void print_usage(const char* usage_line);

// Where the only argument asks for help (--help, -h) or the release
// (--version), prints it and gives true; the run then ends with
// finish_run(true), having opened nothing.
bool answers_a_question(int argc, char** argv, const char* program,
                        const char* usage_line, const char* example);

// Prints the message with its argument and the program's usage text, then
// ends the run with EXIT_USAGE.
[[noreturn]] void fail_with_usage(const char* message, const char* argument,
                                  const char* usage_line);

// The time of day as HH:MM:SS.
struct time_stamp {
  char text[9];
};

void take_time_stamp(time_stamp& stamp);
void format_time_stamp(int hour, int minute, int second, time_stamp& stamp);

// %d of a field number.
inline constexpr std::size_t FIELD_NUMBER_TEXT_SIZE = 8;
void format_field_number(std::int16_t number,
                         char (&text)[FIELD_NUMBER_TEXT_SIZE]);

// %lf of the sum: every digit of the integer part and six decimals, rounded
// half away from zero from the exact value of the double; inf, -inf or nan
// for a value that is not finite.
inline constexpr std::size_t SUM_TEXT_SIZE = 320;
void format_sum(double sum, char (&text)[SUM_TEXT_SIZE]);
// The same of a decimal magnitude, its digits [digits, last): every digit
// of the integer part, a point and at least seven decimals, which are
// rounded in place. At most SUM_TEXT_SIZE - 3 digits with the point.
void format_decimal(bool negative, char* digits, const char* last,
                    char (&text)[SUM_TEXT_SIZE]);

// The exit status of a run that reached its pass: EXIT_COMPLETE only when
// the pass was complete and everything printed reached standard output;
// else `failed`.
int finish_run(bool complete, exit_status failed = EXIT_INCOMPLETE);
