#include "console/console.h"

#include "platform/platform.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

// Failed writes to standard output are not looked at here: the stream
// remembers them, and finish_run reports them once, in the exit status.
void print_text(const char* text, const char* argument) {
  const char* conversion = std::strchr(text, '%');
  if (!conversion || !argument) {
    (void)std::fputs(text, stdout);
    return;
  }
  (void)std::fwrite(text, 1, static_cast<std::size_t>(conversion - text),
                    stdout);
  (void)std::fputs(argument, stdout);
  const char* rest = conversion + 1;
  while (*rest == 'l') ++rest;
  (void)std::fputs(rest + 1, stdout);
}

void print_banner() {
  print_text(msg_banner_1);
  print_text(msg_banner_2);
}

void print_usage(const char* usage_line) {
  print_text(msg_usage_heading);
  print_text(usage_line);
}

bool answers_a_question(int argc, char** argv, const char* program,
                        const char* usage_line, const char* example) {
  if (argc != 2) return false;
  const std::string_view asked = argv[1];
  if (asked == "--version") {
    print_text(msg_version, program);
    return true;
  }
  if (asked != "--help" && asked != "-h") return false;
  print_usage(usage_line);
  print_text(example);
  return true;
}

void fail_with_usage(const char* message, const char* argument,
                     const char* usage_line) {
  print_text(message, argument);
  print_usage(usage_line);
  // The run fails whether or not the texts could be written.
  (void)std::fflush(stdout);
  std::exit(EXIT_USAGE);
}

void format_time_stamp(int hour, int minute, int second, time_stamp& stamp) {
  const int parts[3] = {hour, minute, second};
  char* p = stamp.text;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) *p++ = ':';
    *p++ = static_cast<char>('0' + parts[i] / 10 % 10);
    *p++ = static_cast<char>('0' + parts[i] % 10);
  }
  *p = '\0';
}

void take_time_stamp(time_stamp& stamp) {
  int hour = 0;
  int minute = 0;
  int second = 0;
  local_time_of_day(hour, minute, second);
  format_time_stamp(hour, minute, second, stamp);
}

void format_field_number(std::int16_t number,
                         char (&text)[FIELD_NUMBER_TEXT_SIZE]) {
  *std::to_chars(text, text + FIELD_NUMBER_TEXT_SIZE - 1, number).ptr = '\0';
}

// Digits behind the decimal point in the exact decimal expansion of the
// smallest double; no double needs more.
static constexpr int EXACT_DECIMALS = 1074;

void format_sum(double sum, char (&text)[SUM_TEXT_SIZE]) {
  if (std::isnan(sum)) {
    std::strcpy(text, "nan");
    return;
  }
  if (std::isinf(sum)) {
    std::strcpy(text, sum < 0 ? "-inf" : "inf");
    return;
  }
  // The exact value first, then one rounding to six decimals: rounding the
  // double straight to six decimals would send exact ties to even.
  char exact[1 + 309 + 1 + EXACT_DECIMALS + 1];
  char* last = std::to_chars(exact, exact + sizeof exact, std::fabs(sum),
                             std::chars_format::fixed, EXACT_DECIMALS)
                   .ptr;
  format_decimal(std::signbit(sum), exact, last, text);
}

void format_decimal(bool negative, char* digits, const char* last,
                    char (&text)[SUM_TEXT_SIZE]) {
  char* point = static_cast<char*>(std::memchr(digits, '.', last - digits));
  char* cut = point + 7; // the first digit that is dropped
  bool carry = *cut >= '5';
  for (char* d = cut - 1; carry && d >= digits; --d) {
    if (*d == '.') continue;
    if (*d == '9') {
      *d = '0';
    } else {
      ++*d;
      carry = false;
    }
  }
  char* out = text;
  if (negative) *out++ = '-';
  if (carry) *out++ = '1';
  std::size_t kept = static_cast<std::size_t>(cut - digits);
  std::memcpy(out, digits, kept);
  out[kept] = '\0';
}

int finish_run(bool complete, exit_status failed) {
  bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
  return complete && written ? EXIT_COMPLETE : failed;
}
