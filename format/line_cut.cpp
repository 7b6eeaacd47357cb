#include "format/line_cut.h"

#include "format/scan.h"

#include <cstring>

line_cutter::line_cutter(const fields_read& fields, bool always)
    : fields_(fields), always_(always), bytes_(new char[TEXT_BYTES]),
      commas_(new std::uint64_t[MARK_WORDS]),
      newlines_(new std::uint64_t[MARK_WORDS]) {
  const auto misaligned =
      reinterpret_cast<std::uintptr_t>(bytes_.get()) % SCAN_CHUNK;
  text_ = bytes_.get() + (misaligned ? SCAN_CHUNK - misaligned : 0);
}

void line_cutter::begin() {
  held_ = 0;
  mode_ = AS_IS_TO_LINE_END;
}

bool line_cutter::cut_line(std::size_t from, std::size_t nl, char*& out) const {
  // The line with its line feed, and with a carriage return in front of
  // that, which is then part of the newline.
  if (is_too_large(nl + 1 - from)) return false;
  const std::size_t fields_end =
      without_carriage_return(text_ + from, nl - from) + from;
  char* at = out;
  // Fields read one after the other are copied as one stretch, with their
  // commas: [copy_from, copy_to).
  std::size_t copy_from = from;
  std::size_t copy_to = from;
  std::size_t word = from / SCAN_CHUNK;
  std::uint64_t commas = bits_from(commas_[word], from % SCAN_CHUNK);
  for (int field = 1;; ++field) {
    while (commas == 0) commas = commas_[++word];
    std::size_t end = word * SCAN_CHUNK + std::countr_zero(commas);
    commas &= commas - 1;
    const bool last_of_line = end >= fields_end;
    if (last_of_line) end = fields_end;
    // A field not read leaves its comma, and the stretch to copy goes on
    // from the comma behind it.
    if (!fields_.wanted[static_cast<std::size_t>(field)]) {
      at = copy_text(at, text_ + copy_from, copy_to - copy_from);
      if (field > 1) *at++ = ',';
      copy_from = end;
    }
    copy_to = end;
    if (field == fields_.last) break;
    if (last_of_line) return false; // fewer fields than are read
  }
  at = copy_text(at, text_ + copy_from, copy_to - copy_from);
  // A carriage return that ends the last field read is part of its text,
  // which in front of a line feed it would not be.
  if (at != out && at[-1] == '\r') return false;
  *at++ = '\n';
  out = at;
  return true;
}

std::size_t line_cutter::cut(std::size_t size, char* out, bool ends) {
  char* const start = out;
  const std::size_t length = held_ + size;
  auto as_is = [&](std::size_t from, std::size_t to) {
    std::memcpy(out, text_ + from, to - from);
    out += to - from;
  };
  std::size_t from = 0; // the first line not yet written
  if (mode_ != AS_IS_TO_END) {
    // From the line that a Ctrl-Z is in, the text is kept as it is.
    const void* z = std::memchr(text_, CTRL_Z, length);
    const std::size_t cut_to =
        z ? static_cast<std::size_t>(static_cast<const char*>(z) - text_)
          : length;
    const std::size_t chunks = chunks_for(length);
    mark_chunks(text_, 0, chunks, commas_.get(), newlines_.get());
    // The comma walk of a line stops at its line feed at the latest.
    commas_[chunks] = ~std::uint64_t{0};
    for (std::size_t c = 0; c < chunks; ++c) {
      std::uint64_t lines = newlines_[c];
      for (; lines != 0; lines &= lines - 1) {
        const std::size_t nl = c * SCAN_CHUNK + std::countr_zero(lines);
        if (nl >= cut_to) break;
        if (mode_ != CUTTING || !cut_line(from, nl, out)) as_is(from, nl + 1);
        mode_ = CUTTING;
        from = nl + 1;
      }
      if (c * SCAN_CHUNK + SCAN_CHUNK > cut_to) break;
    }
    if (z) mode_ = AS_IS_TO_END;
    // Lines that keep most of their text are not worth the cutting: the
    // rest of the stretch is kept as it is.
    const auto kept = static_cast<std::size_t>(out - start);
    if (mode_ == CUTTING && !always_ && from > PIECE / 2 && 4 * kept > 3 * from)
      mode_ = AS_IS_TO_END;
  }
  // The unfinished line is held for the next piece, where the record limit
  // does not already refuse it.
  const std::size_t unfinished = length - from;
  if (mode_ == CUTTING && !ends && !is_too_large(unfinished)) {
    std::memmove(text_, text_ + from, unfinished);
    held_ = unfinished;
  } else {
    as_is(from, length);
    held_ = 0;
    if (mode_ == CUTTING) mode_ = AS_IS_TO_LINE_END;
  }
  return static_cast<std::size_t>(out - start);
}
