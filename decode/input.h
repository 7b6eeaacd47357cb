// The input of a pass as its blocks are read: a file of text at any
// offset, or in order, as a stream's bytes or as the text decoded from a
// compressed input.
#pragma once

#include "decode/ahead.h"
#include "decode/decoder.h"
#include "pass/program.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class pass_input {
public:
  // Takes the input fd, and reads its first bytes for its form. A
  // compressed one is decoded: for a pass of several threads, on threads
  // of its own; a zstd file of several frames on up to `threads` of them.
  pass_input(int fd, int threads);

  // PASS_COMPLETE, or PASS_NO_MEMORY where a decoder's memory cannot be
  // had; no text of the input has then been taken.
  pass_end opened = PASS_COMPLETE;
  input_form form = TEXT_INPUT;
  int fd;
  // A regular file of text, read at any offset from where it stood.
  bool is_file = false;
  std::uint64_t start = 0;

  // The next bytes in order, up to size of them: the count, 0 at the end,
  // -1 where they cannot be read.
  long read(char* into, std::size_t size);

  // Whether read failed for want of a decoder's memory, as a frame of a
  // large window may need it.
  bool out_of_memory() const;

private:
  // The bytes read for the form, which a stream of text gives first.
  unsigned char first_[FORM_MAGIC_LENGTH] = {};
  std::size_t first_size_ = 0;
  std::size_t first_taken_ = 0;
  bool first_failed_ = false; // the read for them failed
  std::unique_ptr<compressed_bytes> bytes_;
  std::unique_ptr<text_decoder> decoder_;
  std::unique_ptr<decode_ahead> ahead_;
};
