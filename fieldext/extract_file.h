// The extract file as the extractor writes it: whole lines only, cut back
// on a failed write and on a stop signal.
#pragma once

#include "platform/platform.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// The extract file. Only whole lines are ever left in it: when a write
// fails, the file is cut back to the end of the last whole line that
// reached it, and nothing more is written.
struct extract_file {
  int fd;
  // What a signal handler may read: the bytes of the whole lines written,
  // whether a write is under way, and the stop signal that came, if any.
  std::atomic<std::uint64_t> lines_written{0};
  std::atomic<bool> writing{false};
  std::atomic<int> stopped_by{0};
  bool cuttable = false; // a regular file, which a stop signal cuts back
  bool failed = false;
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free,
              "read in a signal handler");

// From here on, a stop signal (SIGINT, SIGTERM, SIGHUP) cuts the file back
// to its whole lines, then ends the run by that signal: at once, or where a
// write is under way, as soon as it is over.
void cut_extract_on_stop(extract_file& file);

// The bytes of the pieces, in a row, up to the end of the last line that
// lies in their first `written` bytes, which are fewer than all.
std::size_t whole_lines(const write_piece* pieces, std::size_t written);

// Writes the pieces, lines that end with a newline; false when they could
// not all be written.
bool write_lines(extract_file& file, const write_piece* pieces,
                 std::size_t count);

// Closes the file; false when any write failed or the system reports that
// its data could not be stored.
bool close_extract(const extract_file& file);
