// The few services of the operating system that the programs use: opening
// and reading the input, opening and writing the extract file, and the clock.
// Files are plain descriptors so that blocks go straight between the kernel
// and our own buffers.
#pragma once

#include <cstddef>
#include <cstdint>

// What ends a line in the files we write: the platform's line end.
#ifdef _WIN32
inline constexpr char OUTPUT_NEWLINE[] = "\r\n";
#else
inline constexpr char OUTPUT_NEWLINE[] = "\n";
#endif
inline constexpr std::size_t OUTPUT_NEWLINE_LENGTH = sizeof OUTPUT_NEWLINE - 1;

// Makes sure that standard input, output and error are open, opening the
// null device onto any that is closed, so that no file the program opens
// takes their place and console text never lands in it. False when that
// cannot be done.
bool open_standard_streams();

// The processors this process may run on.
int usable_processors();

// Opens a file for reading; -1 when it cannot be opened or is a directory.
int open_input_file(const char* name);

enum open_result { OPEN_OK, OPEN_FAILED, OPEN_SAME_FILE, OPEN_SAME_AS_STDOUT };

// Opens the extract file for writing and empties it, creating it when it is
// missing. The file is refused, and left as it was, when it is the input
// under any name, or the file or pipe that standard output goes to, since
// the lines and the console text would then overwrite each other. A device
// (a terminal, the null device) takes reading and writing apart, and is
// never refused.
open_result open_extract_file(const char* name, int input_fd, int& fd);

// Reads up to size bytes: the count read, 0 at the end of the file, -1 when
// the read failed.
long read_block(int fd, char* block, std::size_t size);

// The bytes that read_block and read_block_at have read so far, on every
// thread: of the input, the one file the programs read. Each read adds its
// count with note_read.
std::uint64_t input_bytes_read();
void note_read(long got);
// Takes back the count of bytes read again, which were counted before.
void note_read_again(std::uint64_t count);

// The size of fd where it is a regular file; -1 where it is not.
std::int64_t regular_file_size(int fd);

// Whether standard error is a terminal (a console on Windows).
bool standard_error_is_terminal();

// Reads at an offset until size bytes are in, the file ends or a read
// fails: the count read, with failed set where a read failed.
std::size_t read_full_at(int fd, char* into, std::size_t size,
                         std::uint64_t offset, bool& failed);

// The current offset of fd when it is a regular file, which can be read at
// any offset; -1 when it is not.
std::int64_t regular_file_offset(int fd);

// Reads up to size bytes at an offset, leaving the file's own offset alone:
// the count read, 0 at the end of the file, -1 when the read failed.
long read_block_at(int fd, char* block, std::size_t size, std::uint64_t offset);

// Bytes to write, one of the pieces that write_pieces writes in a row.
struct write_piece {
  const char* data;
  std::size_t size;
};
inline constexpr std::size_t MAX_WRITE_PIECES = 16;

// Writes the pieces (at most MAX_WRITE_PIECES) one after the other, with as
// few calls as the system allows, going on after short writes and
// interruptions; gives how many bytes were written, fewer than all when the
// writing failed.
std::size_t write_pieces(int fd, const write_piece* pieces, std::size_t count);

// Cuts a file that was written back to its first size bytes; false when it
// cannot be cut, as a device or a pipe cannot.
bool cut_file(int fd, std::uint64_t size);

// Closes a file that was written; false when the system reports that its
// data could not be stored.
bool close_file(int fd);

// A thread's stack, for the threads started from here on: the default of
// several megabytes would, under a limit on the address space, leave room
// for few of them, and the pass needs a few kilobytes.
inline constexpr std::size_t THREAD_STACK_SIZE = std::size_t{256} * 1024;
void use_small_thread_stacks();

// Where the threads of a pass run. The kernel tends to put a new thread
// beside its creator, and to move a busy thread to a processor that was
// idle a moment before, since its measure of a processor's load lags by
// tens of milliseconds: in a pass of a tenth of a second, two workers can
// take turns on one processor for most of it, while the others wait for
// their blocks. So a pass with a thread for every processor that it may
// use holds each thread on a processor of its own, until the pass lets
// them go. In a pass with fewer, a started thread that the kernel put on
// its creator's processor moves to another one, and may then use them all
// again.
struct thread_placement {
  int creator = -1;  // the processor of the thread that starts the pass
  bool hold = false; // each thread is held on a processor of its own
  // The processors that the creator may use, as the system keeps them.
  unsigned char allowed[128] = {};
};

// The placement of a pass of `threads` threads, the calling thread one of
// them. Where the processors cannot be told or set, it places nothing.
thread_placement place_threads(int threads);

// Places the calling thread as the index-th of the pass: 0 for the one
// that starts it, and from 1 for those it starts. Where the placement
// holds threads, the creator stays on its processor and the index-th goes
// to the index-th processor on from the creator's; else the index-th goes
// there only from the creator's processor, and may then use every one
// again. Gives whether the thread is now held.
bool place_thread(const thread_placement& placement, int index);

// Lets a held thread use every processor that the creator could.
void release_thread(const thread_placement& placement);

// Runs handler on a stop signal, one that stops a run from outside:
// SIGINT, SIGTERM or SIGHUP, with the signal as its argument, on any
// thread; on Windows, a console's Ctrl-C, Ctrl-Break or close, as SIGINT,
// on a thread of its own. The handler may call only functions that are
// safe in a signal handler, as cut_file and end_by_signal are.
void on_stop_signal(void (*handler)(int));

// Ends the process by the signal, as if the signal had not been caught, so
// that the shell sees it: on Windows, as a run stopped by Ctrl-C ends, with
// STATUS_CONTROL_C_EXIT.
[[noreturn]] void end_by_signal(int signal);

// Makes writing past a limit on the size of files fail with an error, which
// the programs report, rather than kill the process with SIGXFSZ.
void ignore_file_size_signal();

// The local time of day from the system clock.
void local_time_of_day(int& hour, int& minute, int& second);
