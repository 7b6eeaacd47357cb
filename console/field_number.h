// The field numbers of the command line.
#pragma once

#include <cstdint>

// The field number that a command-line argument names: blanks and tabs
// skipped, an optional sign, then decimal digits, wrapping around in 32 bits
// and kept to the low 16. Text that is no number gives 0, or the number that
// its leading digits form.
std::int16_t parse_field_number(const char* text);
