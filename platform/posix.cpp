#include "platform/platform.h"

#include "test_hooks/fault_points.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

#ifdef __linux__
#include <sched.h>
#endif

// The calls on the input and the extract, through the faults of a test
// build. A call the faults refuse sets errno as the system would, with
// failure for one that fails for good.
static bool refused(fault_point::verdict verdict, int failure) {
  if (verdict == fault_point::GO_ON) return false;
  errno = verdict == fault_point::INTERRUPTED ? EINTR : failure;
  return true;
}

static ssize_t read_call(int fd, void* bytes, std::size_t size, off_t offset,
                         bool positioned) {
  if (refused(fault_point::before_read(
                  fd, size, static_cast<std::uint64_t>(offset), positioned),
              EIO))
    return -1;
  ssize_t n =
      positioned ? pread(fd, bytes, size, offset) : read(fd, bytes, size);
  fault_point::after_read(fd, static_cast<char*>(bytes), static_cast<long>(n),
                          positioned);
  return n;
}

// A changed write writes as much of the first piece as it may.
static ssize_t writev_call(int fd, const iovec* pieces, int count) {
  std::size_t size = 0;
  for (int i = 0; i < count; ++i) size += pieces[i].iov_len;
  const std::size_t asked = size;
  if (refused(fault_point::before_write(fd, size), ENOSPC)) return -1;
  ssize_t n = size == asked ? writev(fd, pieces, count)
                            : write(fd, pieces[0].iov_base,
                                    std::min(size, pieces[0].iov_len));
  fault_point::after_write(fd, static_cast<long>(n));
  return n;
}

static int close_call(int fd) {
  const bool interrupt = fault_point::close_interrupted(fd);
  int closed = close(fd);
  if (!interrupt || closed != 0) return closed;
  errno = EINTR;
  return -1;
}

bool open_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one. It is opened the wrong way
    // round, so that using it fails as using a closed one does: a report
    // that nobody can see is not a success.
    int null = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (null != fd) {
      if (null >= 0) close(null);
      return false;
    }
  }
  return true;
}

int usable_processors() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
  return static_cast<int>(std::thread::hardware_concurrency());
}

int open_input_file(const char* name) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  fault_point::opened(name, fd);
  // A directory opens on some systems but reads as nothing or as an error;
  // it is no input file.
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return -1;
  }
#ifdef POSIX_FADV_SEQUENTIAL
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return fd;
}

open_result open_extract_file(const char* name, int input_fd, int& fd) {
  // Opened without emptying, so that nothing is lost when it turns out to be
  // the input file under another name or through a link.
  fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return OPEN_FAILED;
  fault_point::opened(name, fd);
  struct stat out;
  struct stat in;
  struct stat console;
  if (fstat(fd, &out) != 0 || fstat(input_fd, &in) != 0 ||
      fstat(1, &console) != 0) {
    close(fd);
    return OPEN_FAILED;
  }
  auto same = [&](const struct stat& other) {
    return !S_ISCHR(out.st_mode) && out.st_dev == other.st_dev &&
           out.st_ino == other.st_ino;
  };
  if (same(in) || same(console)) {
    close(fd);
    return same(in) ? OPEN_SAME_FILE : OPEN_SAME_AS_STDOUT;
  }
  // Emptied in place, so the file keeps its owner and permissions. Devices
  // and pipes have nothing to empty, and neither has a file just created:
  // emptying that anyway makes some file systems write all of its new
  // contents to disk while closing it.
  if (S_ISREG(out.st_mode) && out.st_size > 0 && ftruncate(fd, 0) != 0) {
    close(fd);
    return OPEN_FAILED;
  }
  return OPEN_OK;
}

long read_block(int fd, char* block, std::size_t size) {
  for (;;) {
    ssize_t n = read_call(fd, block, size, 0, false);
    if (n >= 0) {
      note_read(static_cast<long>(n));
      return static_cast<long>(n);
    }
    if (errno != EINTR) return -1;
  }
}

std::int64_t regular_file_size(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

bool standard_error_is_terminal() {
  return isatty(2) == 1;
}

std::int64_t regular_file_offset(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return lseek(fd, 0, SEEK_CUR);
}

long read_block_at(int fd, char* block, std::size_t size,
                   std::uint64_t offset) {
  for (;;) {
    ssize_t n = read_call(fd, block, size, static_cast<off_t>(offset), true);
    if (n >= 0) {
      note_read(static_cast<long>(n));
      return static_cast<long>(n);
    }
    if (errno != EINTR) return -1;
  }
}

std::size_t write_pieces(int fd, const write_piece* pieces, std::size_t count) {
  iovec left[MAX_WRITE_PIECES];
  for (std::size_t i = 0; i < count; ++i)
    left[i] = {const_cast<char*>(pieces[i].data), pieces[i].size};
  iovec* next = left;
  iovec* const end = left + count;
  std::size_t done = 0;
  while (next != end) {
    if (next->iov_len == 0) {
      ++next;
      continue;
    }
    ssize_t n = writev_call(fd, next, static_cast<int>(end - next));
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    done += static_cast<std::size_t>(n);
    // Past the pieces written, into the one written in part.
    for (auto k = static_cast<std::size_t>(n); k > 0;) {
      std::size_t step = std::min(k, next->iov_len);
      next->iov_base = static_cast<char*>(next->iov_base) + step;
      next->iov_len -= step;
      k -= step;
      if (next->iov_len == 0) ++next;
    }
  }
  return done;
}

bool cut_file(int fd, std::uint64_t size) {
  return ftruncate(fd, static_cast<off_t>(size)) == 0;
}

// An interrupted close may have lost a write error that it would have
// reported, and the descriptor is gone either way: it is a failure.
bool close_file(int fd) {
  return close_call(fd) == 0;
}

// The thread sanitizer starts threads its own way, which refuses a changed
// default.
#if defined(__SANITIZE_THREAD__)
#define THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define THREAD_SANITIZER 1
#endif
#endif

#ifdef __linux__
static_assert(sizeof(cpu_set_t) <= sizeof(thread_placement::allowed));

static cpu_set_t allowed_of(const thread_placement& placement) {
  cpu_set_t allowed;
  std::memcpy(&allowed, placement.allowed, sizeof allowed);
  return allowed;
}

// Moving takes effect before the call returns.
static bool run_only_on(int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return sched_setaffinity(0, sizeof one, &one) == 0;
}
#endif

thread_placement place_threads(int threads) {
  thread_placement placement;
#ifdef __linux__
  cpu_set_t allowed;
  int creator = sched_getcpu();
  if (creator < 0 || sched_getaffinity(0, sizeof allowed, &allowed) != 0 ||
      !CPU_ISSET(creator, &allowed))
    return placement;
  placement.creator = creator;
  placement.hold = threads > 1 && threads == CPU_COUNT(&allowed);
  std::memcpy(placement.allowed, &allowed, sizeof allowed);
#else
  (void)threads;
#endif
  return placement;
}

bool place_thread(const thread_placement& placement, int index) {
#ifdef __linux__
  if (placement.creator < 0) return false;
  if (index == 0) return placement.hold && run_only_on(placement.creator);
  if (!placement.hold && sched_getcpu() != placement.creator) return false;
  cpu_set_t allowed = allowed_of(placement);
  int others = CPU_COUNT(&allowed) - 1;
  if (others < 1) return false;
  int wanted = (index - 1) % others + 1;
  for (int k = 1; k < CPU_SETSIZE; ++k) {
    int cpu = (placement.creator + k) % CPU_SETSIZE;
    if (!CPU_ISSET(cpu, &allowed) || --wanted > 0) continue;
    if (!run_only_on(cpu)) return false;
    if (placement.hold) return true;
    (void)sched_setaffinity(0, sizeof allowed, &allowed);
    return false;
  }
#else
  (void)placement;
  (void)index;
#endif
  return false;
}

void release_thread(const thread_placement& placement) {
#ifdef __linux__
  if (placement.creator < 0) return;
  cpu_set_t allowed = allowed_of(placement);
  (void)sched_setaffinity(0, sizeof allowed, &allowed);
#else
  (void)placement;
#endif
}

void use_small_thread_stacks() {
#if defined(__GLIBC__) && !defined(THREAD_SANITIZER)
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  if (pthread_attr_setstacksize(&attributes, THREAD_STACK_SIZE) == 0)
    pthread_setattr_default_np(&attributes);
  pthread_attr_destroy(&attributes);
#endif
}

static sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void on_stop_signal(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  // The other stop signals wait while the handler runs.
  action.sa_mask = stop_signals();
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored when the program started, as by nohup, stays so.
    struct sigaction was {};
    if (sigaction(signal, nullptr, &was) == 0 && was.sa_handler == SIG_IGN)
      continue;
    sigaction(signal, &action, nullptr);
  }
}

void end_by_signal(int signal) {
  // The signal is blocked while its handler runs: once unblocked, it is
  // taken the default way, which ends the process.
  (void)std::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  (void)std::raise(signal);
  // cppcheck-suppress unreachableCode
  _exit(128 + signal);
}

void ignore_file_size_signal() {
  (void)std::signal(SIGXFSZ, SIG_IGN);
}

void local_time_of_day(int& hour, int& minute, int& second) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  hour = local.tm_hour;
  minute = local.tm_min;
  second = local.tm_sec;
}
