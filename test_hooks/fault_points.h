// Faults for the tests, built into the programs of a test build
// (FIELDTOOLS_FAULT_POINTS) on every platform, and into no other: the
// platform layer asks here before each read of the input, each write and
// the close of the extract, the pass and the decoders before each thread
// they start, and every allocation before it is made. Set by the environment,
// read once:
//
//   FAULT_READ_PATH    the input, by the name the command line gives it,
//                      whose reads are changed
//   FAULT_READ_FAIL_AT reads of bytes from this offset on fail; a read that
//                      reaches it stops short before it
//   FAULT_READ_AGAIN   a positioned read from an offset that was read from
//                      before fails: a block read a second time
//   FAULT_READ_CHANGED a positioned read from an offset that was read from
//                      before reads every 1 as a 2, as from the file
//                      rewritten in between
//   FAULT_WRITE_PATH   the extract, by the name the command line gives it,
//                      whose writes are changed
//   FAULT_WRITE_ROOM   the extract has room for this many bytes: a write
//                      that goes past them stops short, and the next one
//                      fails as on a full disk
//   FAULT_SHORT        reads and writes of these files move a few bytes at
//                      a time
//   FAULT_READ_PIECE   reads of the input give at most this many bytes
//   FAULT_INTERRUPT    every other call on these files is interrupted
//                      first, where the system has interrupted calls
//   FAULT_CLOSE_EINTR  closing the extract closes it, then reports that
//                      the close was interrupted, where the system can
//   FAULT_THREADS      this many threads can be started; starting more
//                      fails, as under a limit on processes
//   FAULT_MEMORY_MOST  allocations of more bytes than this fail, as under a
//                      limit on the address space
//   FAULT_PASS_REPORT  the file that a pass writes, once its workers have
//                      started, how many it started, the bytes of address
//                      space in use when it began (on Linux), and the most
//                      that the memory ledger holds a run to
//   FAULT_NO_LIBRARY   the library that decodes a compressed input cannot
//                      be loaded, as where it is not installed
//   FAULT_GZIP_CHUNK   a gzip file is decoded on several threads in chunks
//                      of this many compressed bytes, so that a small file
//                      crosses many of them
//   FAULT_SECOND_RUNS_FIRST  the first block's run waits until the second
//                      block's has ended, or two seconds have passed:
//                      blocks run out of their order
#pragma once

#include <cstddef>
#include <cstdint>

namespace fault_point {

// What a call on fd is to do instead of all it was asked.
enum verdict {
  GO_ON,       // go ahead, with the size given back
  INTERRUPTED, // fail as interrupted, to be made again
  FAILED       // fail for good: an error of reading, or a full disk
};

#ifdef FIELDTOOLS_FAULT_POINTS
// The input or the extract has been opened under name as fd.
void opened(const char* name, int fd);

// Before a read of size bytes from fd, at offset where positioned, else
// from where the last read of fd ended; and after it, with the got bytes
// it gave.
verdict before_read(int fd, std::size_t& size, std::uint64_t offset,
                    bool positioned);
void after_read(int fd, char* bytes, long got, bool positioned);

// Before a write of size bytes to fd; and after it, with what it wrote.
verdict before_write(int fd, std::size_t& size);
void after_write(int fd, long written);

// Whether closing fd, which has been closed, is to report an interrupted
// close.
bool close_interrupted(int fd);

// Before a thread is started: throws std::system_error, as starting it
// would under a limit on processes, where it is not to be started.
void before_thread_start();

// A pass begins; and it has started its workers, under the ledger's most.
void pass_begins();
void pass_started(int workers, std::uint64_t ledger_most);

// Before a block's runs into its slot, and after them, by its number in
// the input.
void before_run(std::size_t block);
void after_run(std::size_t block);

// Whether the decoders' libraries are to be missing.
bool library_missing();

// The size of a gzip file's chunks: `own`, unless the test sets it.
std::size_t gzip_chunk_size(std::size_t own);

// Whether the text of a file of zstd frames is cut, whatever the cut
// keeps of it.
bool frames_always_cut();
#else
// Other builds have no fault points: every call goes ahead as asked.
inline void opened(const char*, int) {}
inline verdict before_read(int, std::size_t&, std::uint64_t, bool) {
  return GO_ON;
}
inline void after_read(int, char*, long, bool) {}
inline verdict before_write(int, std::size_t&) {
  return GO_ON;
}
inline void after_write(int, long) {}
inline bool close_interrupted(int) {
  return false;
}
inline void before_thread_start() {}
inline void pass_begins() {}
inline void pass_started(int, std::uint64_t) {}
inline void before_run(std::size_t) {}
inline void after_run(std::size_t) {}
inline bool library_missing() {
  return false;
}
inline std::size_t gzip_chunk_size(std::size_t own) {
  return own;
}
inline bool frames_always_cut() {
  return false;
}
#endif

} // namespace fault_point
