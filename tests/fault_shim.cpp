// Faults for the tests, put under a program with LD_PRELOAD: its reads of
// one file and its writes to another are made short, interrupted, or failed
// from a given offset on. Set by the environment:
//
//   FAULT_READ_PATH    the file whose reads are changed
//   FAULT_READ_FAIL_AT reads of bytes from this offset on fail with EIO; a
//                      read that reaches it stops short before it
//   FAULT_WRITE_PATH   the file whose writes are changed
//   FAULT_WRITE_ROOM   the file has room for this many bytes: a write that
//                      goes past them stops short, and the next one fails
//                      with ENOSPC
//   FAULT_READ_AGAIN   a positioned read from an offset that was read from
//                      before fails with EIO: a block read a second time
//   FAULT_READ_CHANGED a positioned read from an offset that was read from
//                      before reads every 1 as a 2, as from the file
//                      rewritten in between
//   FAULT_SHORT        reads and writes of these files move a few bytes at a
//                      time
//   FAULT_INTERRUPT    every other call on these files fails with EINTR
//                      first
//   FAULT_CLOSE_EINTR  closing the written file closes it, then reports
//                      EINTR, as an interrupted close may
//   FAULT_THREADS      this many threads can be started; starting more
//                      fails with EAGAIN, as under a limit on processes
//   FAULT_MEMORY_MOST  allocations of more bytes than this fail, as under a
//                      limit on the address space
//
// The files are told apart by device and inode, so any name or descriptor
// of them counts. Only calls through the C library's read, pread, write and
// writev are seen, not the library's own writes to standard output.
// Both pread and pread64 are replaced, so the headers must not make the one
// a name of the other.
#undef _FILE_OFFSET_BITS
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

struct file_id {
  bool set = false;
  dev_t device = 0;
  ino_t inode = 0;
};

struct settings {
  file_id read_file;
  file_id write_file;
  long long read_fail_at = -1;
  bool read_again_fails = false;
  bool read_again_changed = false;
  long long write_room = -1;
  bool short_calls = false;
  bool interrupt = false;
  bool close_interrupted = false;
  long long threads = -1;
};

file_id id_of(const char* variable) {
  file_id id;
  struct stat st;
  const char* path = std::getenv(variable);
  if (path && stat(path, &st) == 0) {
    id.set = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
  }
  return id;
}

long long number_of(const char* variable) {
  const char* text = std::getenv(variable);
  return text ? std::atoll(text) : -1;
}

const settings& config() {
  static const settings s = [] {
    settings made;
    made.read_file = id_of("FAULT_READ_PATH");
    made.write_file = id_of("FAULT_WRITE_PATH");
    made.read_fail_at = number_of("FAULT_READ_FAIL_AT");
    made.read_again_fails = std::getenv("FAULT_READ_AGAIN") != nullptr;
    made.read_again_changed = std::getenv("FAULT_READ_CHANGED") != nullptr;
    made.write_room = number_of("FAULT_WRITE_ROOM");
    made.short_calls = std::getenv("FAULT_SHORT") != nullptr;
    made.interrupt = std::getenv("FAULT_INTERRUPT") != nullptr;
    made.close_interrupted = std::getenv("FAULT_CLOSE_EINTR") != nullptr;
    made.threads = number_of("FAULT_THREADS");
    return made;
  }();
  return s;
}

bool is(const file_id& id, int fd) {
  struct stat st;
  return id.set && fstat(fd, &st) == 0 && st.st_dev == id.device &&
         st.st_ino == id.inode;
}

std::atomic<unsigned> calls{0};

// Whether this call is one to interrupt; and the shortened count.
bool interrupted() {
  if (!config().interrupt || calls.fetch_add(1) % 2 != 0) return false;
  errno = EINTR;
  return true;
}

std::size_t shortened(std::size_t size) {
  if (!config().short_calls || size <= 1) return size;
  std::size_t most = 1 + calls.fetch_add(1) % 13;
  return size < most ? size : most;
}

// How much of a call of size bytes at offset may go ahead before a limit;
// -1 when none may.
long long within(long long limit, long long offset, std::size_t size) {
  if (limit < 0) return static_cast<long long>(size);
  if (offset >= limit) return -1;
  long long room = limit - offset;
  return room < static_cast<long long>(size) ? room
                                             : static_cast<long long>(size);
}

// Whether offset was read from before, and remembers it; for a few
// thousand blocks.
bool read_before(off_t offset) {
  static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  static off_t seen[16384];
  static std::size_t count = 0;
  pthread_mutex_lock(&lock);
  bool found = false;
  for (std::size_t i = 0; i < count && !found; ++i) found = seen[i] == offset;
  if (!found && count < sizeof seen / sizeof seen[0]) seen[count++] = offset;
  pthread_mutex_unlock(&lock);
  return found;
}

template <typename Function> Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using read_function = ssize_t (*)(int, void*, std::size_t);
using pread_function = ssize_t (*)(int, void*, std::size_t, off_t);
using write_function = ssize_t (*)(int, const void*, std::size_t);
using writev_function = ssize_t (*)(int, const iovec*, int);
using close_function = int (*)(int);

ssize_t read_at(int fd, void* buffer, std::size_t size, off_t offset,
                bool positioned) {
  static const auto real_read = next<read_function>("read");
  static const auto real_pread = next<pread_function>("pread");
  auto pass = [&](std::size_t n) {
    return positioned ? real_pread(fd, buffer, n, offset)
                      : real_read(fd, buffer, n);
  };
  if (!is(config().read_file, fd)) return pass(size);
  if (interrupted()) return -1;
  size = shortened(size);
  off_t at = positioned ? offset : lseek(fd, 0, SEEK_CUR);
  long long allowed = within(config().read_fail_at, at, size);
  const bool again =
      positioned &&
      (config().read_again_fails || config().read_again_changed) &&
      read_before(offset);
  if (allowed < 0 || (again && config().read_again_fails)) {
    errno = EIO;
    return -1;
  }
  ssize_t got = pass(static_cast<std::size_t>(allowed));
  if (again && config().read_again_changed)
    for (ssize_t i = 0; i < got; ++i)
      if (static_cast<char*>(buffer)[i] == '1')
        static_cast<char*>(buffer)[i] = '2';
  return got;
}

} // namespace

extern "C" ssize_t read(int fd, void* buffer, std::size_t size) {
  return read_at(fd, buffer, size, 0, false);
}

extern "C" ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) {
  return read_at(fd, buffer, size, offset, true);
}

extern "C" ssize_t pread64(int fd, void* buffer, std::size_t size,
                           off64_t offset) {
  return read_at(fd, buffer, size, static_cast<off_t>(offset), true);
}

extern "C" ssize_t write(int fd, const void* data, std::size_t size) {
  static const auto real_write = next<write_function>("write");
  if (!is(config().write_file, fd)) return real_write(fd, data, size);
  if (interrupted()) return -1;
  size = shortened(size);
  long long allowed = within(config().write_room, lseek(fd, 0, SEEK_CUR), size);
  if (allowed < 0) {
    errno = ENOSPC;
    return -1;
  }
  return real_write(fd, data, static_cast<std::size_t>(allowed));
}

// A gathering write to the file writes the first of its pieces, through
// write: a short write, as the system may make.
extern "C" ssize_t writev(int fd, const iovec* pieces, int count) {
  static const auto real_writev = next<writev_function>("writev");
  if (!is(config().write_file, fd)) return real_writev(fd, pieces, count);
  for (int i = 0; i < count; ++i)
    if (pieces[i].iov_len > 0)
      return write(fd, pieces[i].iov_base, pieces[i].iov_len);
  return 0;
}

extern "C" int close(int fd) {
  static const auto real_close = next<close_function>("close");
  bool interrupt = config().close_interrupted && is(config().write_file, fd);
  int closed = real_close(fd);
  if (!interrupt || closed != 0) return closed;
  errno = EINTR;
  return -1;
}

using create_function = int (*)(pthread_t*, const pthread_attr_t*,
                                void* (*)(void*), void*);

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                              void* (*start)(void*), void* argument) {
  static const auto real_create = next<create_function>("pthread_create");
  static std::atomic<long long> started{0};
  if (config().threads >= 0 && started.fetch_add(1) >= config().threads)
    return EAGAIN;
  return real_create(thread, attr, start, argument);
}

// The C library's own allocator, under the name it exports for those that
// replace malloc.
extern "C" void* __libc_malloc(std::size_t size);

extern "C" void* malloc(std::size_t size) {
  // Read apart from the other settings, which may allocate as they are
  // read.
  static std::atomic<long long> most{-2};
  long long limit = most.load();
  if (limit == -2) {
    const char* text = std::getenv("FAULT_MEMORY_MOST");
    limit = text ? std::atoll(text) : -1;
    most.store(limit);
  }
  if (limit >= 0 && size > static_cast<unsigned long long>(limit)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}
