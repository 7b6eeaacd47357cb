// A stretch of text cut down, line by line, to what a program reads of its
// records, so that decoded text waiting for the pass takes less room: a
// line whose fields a program reads all is kept as those fields at their
// numbers, the others left empty, and reads the same. Any other line is
// kept as it is: one the record limit refuses, one without every field
// read, one whose last field read ends in a carriage return, the first
// line of a stretch and the last, which may be parts of lines of the
// stretches around it, and everything from a Ctrl-Z on. Where the lines
// cut keep most of their text, the rest of the stretch is kept as it is.
#pragma once

#include "format/record.h"

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>

// The fields that a program reads of each record, by number.
struct fields_read {
  int last = 0; // the highest; 0 where no line is cut
  std::bitset<MAX_FIELDS_IN_RECORD + 1> wanted;

  void add(int number) {
    if (number < 1 || number > MAX_FIELDS_IN_RECORD) return;
    wanted.set(static_cast<std::size_t>(number));
    if (number > last) last = number;
  }
};

// Cuts the lines of one stretch of text after another, each given a piece
// at a time.
class line_cutter {
public:
  static constexpr std::size_t PIECE = std::size_t{16} * 1024;
  // The most that cut writes for a piece: the unfinished line held from
  // the one before, and the piece; it may overwrite SCAN_SLACK bytes more.
  static constexpr std::size_t MOST_OUT = MAX_RECORD_LENGTH + PIECE;
  // The text with its slack, aligned, and its marks, a word more than its
  // chunks for the comma walk's stop.
  static constexpr std::size_t TEXT_BYTES = MOST_OUT + SCAN_SLACK + SCAN_CHUNK;
  static constexpr std::size_t MARK_WORDS = MOST_OUT / SCAN_CHUNK + 2;
  static constexpr std::size_t MEMORY =
      TEXT_BYTES + 2 * sizeof(std::uint64_t) * MARK_WORDS;

  // Throws std::bad_alloc where its memory cannot be had. With `always`,
  // the lines are cut whatever the cut keeps of them.
  explicit line_cutter(const fields_read& fields, bool always = false);

  // A new stretch begins: its first line is kept as it is.
  void begin();
  // Where the next piece goes, up to PIECE bytes of it.
  char* room() { return text_ + held_; }
  // Cuts what is held and the piece of size bytes written at room(),
  // writes what is kept at out, and gives its size. The stretch's last
  // line, unfinished, is held for the next piece; with `ends`, the stretch
  // ends with the piece, and all of it is written.
  std::size_t cut(std::size_t size, char* out, bool ends);

private:
  // The line [from, nl) with its line feed at nl, cut down at out: false,
  // with nothing written, where it is kept as it is.
  bool cut_line(std::size_t from, std::size_t nl, char*& out) const;

  enum mode {
    AS_IS_TO_LINE_END, // the first line, or the rest of one too long
    CUTTING,
    AS_IS_TO_END // from a Ctrl-Z on, or where cutting does not pay
  };

  const fields_read& fields_;
  bool always_;
  std::unique_ptr<char[]> bytes_;
  char* text_ = nullptr; // aligned to SCAN_CHUNK
  std::unique_ptr<std::uint64_t[]> commas_;
  std::unique_ptr<std::uint64_t[]> newlines_;
  std::size_t held_ = 0; // the unfinished line at text_'s start
  mode mode_ = AS_IS_TO_LINE_END;
};
