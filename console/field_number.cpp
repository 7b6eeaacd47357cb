/*
 * Turns an argument into a field number, with no report of bad text.
 */
#include "console/field_number.h"

std::int16_t parse_field_number(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::uint32_t value = 0;
  while (*p >= '0' && *p <= '9')
    value = value * 10 + static_cast<std::uint32_t>(*p++ - '0');
  // Unsigned arithmetic wraps without undefined behaviour: 65537 gives 1, and 40000 gives -25536.
  if (negative) value = 0 - value;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}
