#include "fieldext/extract_file.h"

// Cuts the file back to its whole lines and ends the run by the signal.
[[noreturn]] static void cut_and_end(const extract_file& file, int signal) {
  (void)cut_file(file.fd, file.lines_written.load());
  end_by_signal(signal);
}

std::size_t whole_lines(const write_piece* pieces, std::size_t written) {
  // The piece that the first byte not written is in, or at the end of.
  std::size_t i = 0;
  std::size_t in_front = 0; // the bytes of the pieces in front of piece i
  while (written - in_front > pieces[i].size) in_front += pieces[i++].size;
  // Back from there to a newline, over the pieces in front if need be.
  std::size_t at = written - in_front;
  for (;;) {
    while (at > 0 && pieces[i].data[at - 1] != '\n') --at;
    if (at > 0 || i == 0) return in_front + at;
    --i;
    in_front -= pieces[i].size;
    at = pieces[i].size;
  }
}

bool write_lines(extract_file& file, const write_piece* pieces,
                 std::size_t count) {
  if (file.failed) return false;
  // No write starts once a stop signal has come, and one that was under way
  // when it came ends the run as soon as it is over (see cut_on_stop).
  file.writing.store(true);
  if (int signal = file.stopped_by.load()) cut_and_end(file, signal);
  std::size_t size = 0;
  for (std::size_t i = 0; i < count; ++i) size += pieces[i].size;
  std::size_t written = write_pieces(file.fd, pieces, count);
  const bool all_written = written == size;
  if (!all_written) {
    // Whatever reached the file behind the last whole line is cut off.
    file.failed = true;
    written = whole_lines(pieces, written);
  }
  file.lines_written.fetch_add(written);
  if (!all_written) (void)cut_file(file.fd, file.lines_written.load());
  file.writing.store(false);
  if (int signal = file.stopped_by.load()) cut_and_end(file, signal);
  return all_written;
}

// The extract that a stop signal cuts back. Lines are written by one thread
// at a time, on any thread, and the signal may come on any: where no write
// is under way, the handler cuts the file at once; else the write's own
// thread does, once the write is over. Each side sets its flag before it
// looks at the other's, so that one of them always sees both.
static std::atomic<extract_file*> extract_to_cut{nullptr};

// A pipe or a device cannot be cut, and a write to it may never end: the
// run ends at once.
static void cut_on_stop(int signal) {
  extract_file* file = extract_to_cut.load();
  if (!file || !file->cuttable) end_by_signal(signal);
  file->stopped_by.store(signal);
  if (!file->writing.load()) cut_and_end(*file, signal);
}

void cut_extract_on_stop(extract_file& file) {
  file.cuttable = regular_file_offset(file.fd) >= 0;
  extract_to_cut.store(&file);
  on_stop_signal(cut_on_stop);
}

bool close_extract(const extract_file& file) {
  bool closed = close_file(file.fd);
  return !file.failed && closed;
}
