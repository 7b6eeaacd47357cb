// The libraries that decode the compressed forms. The programs built
// against the system's shared libraries load each one the first time an
// input needs it, so that a run on text starts without mapping any of
// them; other builds have them linked in.
#pragma once

#include "decode/decoder.h"

// Whether the library that decodes inputs of the form can be had, loading
// it if it has not been: false where it is not installed.
bool decoder_library_loads(input_form form);
