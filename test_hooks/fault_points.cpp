/*
 * Brings about failures on demand, as environment variables ask: reads and writes that fail, come
 * short or are interrupted, thread starts and allocations that are refused. opened ties a
 * descriptor to the input or the extract by its name, and calls on other descriptors pass
 * unchanged. The before_ hooks of reads and writes refuse a call or cut its size, and the after_
 * hooks add up what went through, which places the next call against its limit. The global
 * operator new and delete are replaced here too, by a pair that must agree on the layout of a
 * block.
 */
#include "test_hooks/fault_points.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#ifdef __linux__
#include <unistd.h>
#endif

namespace fault_point {
namespace {

// In the numbers -1 means not set, and a null name matches no file.
struct settings {
  const char* read_name = nullptr;
  const char* write_name = nullptr;
  long long read_fail_at = -1;
  bool read_again_fails = false;
  bool read_again_changed = false;
  long long write_room = -1;
  bool short_calls = false;
  long long read_piece = -1;
  bool interrupt = false;
  bool close_interrupted = false;
  long long threads = -1;
  bool no_library = false;
  long long gzip_chunk = -1;
  bool always_cut = false;
};

// Text that is no number gives 0, not -1, so the setting is in force: a write room of 0 refuses
// the first write.
long long number_of(const char* variable) {
  const char* text = std::getenv(variable);
  return text ? std::atoll(text) : -1;
}

// The environment is read once, at the first call; changes to these variables after that have no
// effect.
const settings& config() {
  static const settings s = [] {
    settings made;
    made.read_name = std::getenv("FAULT_READ_PATH");
    made.write_name = std::getenv("FAULT_WRITE_PATH");
    made.read_fail_at = number_of("FAULT_READ_FAIL_AT");
    made.read_again_fails = std::getenv("FAULT_READ_AGAIN") != nullptr;
    made.read_again_changed = std::getenv("FAULT_READ_CHANGED") != nullptr;
    made.write_room = number_of("FAULT_WRITE_ROOM");
    made.short_calls = std::getenv("FAULT_SHORT") != nullptr;
    made.read_piece = number_of("FAULT_READ_PIECE");
#ifndef _WIN32
    // Windows has no interrupted calls, and no interrupted close.
    made.interrupt = std::getenv("FAULT_INTERRUPT") != nullptr;
    made.close_interrupted = std::getenv("FAULT_CLOSE_EINTR") != nullptr;
#endif
    made.threads = number_of("FAULT_THREADS");
    made.no_library = std::getenv("FAULT_NO_LIBRARY") != nullptr;
    made.gzip_chunk = number_of("FAULT_GZIP_CHUNK");
    made.always_cut = std::getenv("FAULT_CUT_FRAMES") != nullptr;
    return made;
  }();
  return s;
}

// The descriptors of the input and the extract whose calls are changed,
// and where the input's reads in turn have come to.
std::atomic<int> input_fd{-1};
std::atomic<int> extract_fd{-1};
std::atomic<std::uint64_t> input_read{0};
// Bytes written to the extract so far, which serve as the offset of its next write.
std::atomic<std::uint64_t> extract_written{0};
std::atomic<unsigned> calls{0};

// The first call, the third and so on are refused, so a lone thread that tries again gets through.
bool interrupted() {
  return config().interrupt && calls.fetch_add(1) % 2 == 0;
}

// The most allowed runs from 1 to 13 bytes and starts over: a count of 4 lets 5 bytes through. It
// is never 0, which a reader would take for the end of the file.
std::size_t shortened(std::size_t size) {
  if (!config().short_calls || size <= 1) return size;
  std::size_t most = 1 + calls.fetch_add(1) % 13;
  return size < most ? size : most;
}

// How much of a call of size bytes at offset may go ahead before a limit;
// -1 when none may.
long long within(long long limit, std::uint64_t offset, std::size_t size) {
  if (limit < 0) return static_cast<long long>(size);
  auto at = static_cast<long long>(offset);
  // With a limit of 100, 20 bytes at offset 90 are cut to 10, and the next call, at 100, is
  // refused.
  if (at >= limit) return -1;
  long long room = limit - at;
  return room < static_cast<long long>(size) ? room
                                             : static_cast<long long>(size);
}

// Whether offset was read from before, and remembers it; for a few
// thousand blocks.
bool read_before(std::uint64_t offset) {
  // The lock covers both search and insertion, so that of two threads with the same new offset
  // only one is told it is new. Once the table is full, further offsets are not remembered and
  // count as new each time.
  static std::mutex lock;
  static std::uint64_t seen[16384];
  static std::size_t count = 0;
  std::lock_guard<std::mutex> held(lock);
  for (std::size_t i = 0; i < count; ++i)
    if (seen[i] == offset) return true;
  if (count < sizeof seen / sizeof seen[0]) seen[count++] = offset;
  return false;
}

// Carries the answer from before_read to after_read of the same call; being per thread, it is not
// mixed up with reads that other workers have under way.
thread_local bool read_again = false; // the read under way reads again

} // namespace

// Names are compared as text, so the variable must spell the path just as the program opens it.
// Opening the same name again moves the faults to the new descriptor.
void opened(const char* name, int fd) {
  if (config().read_name && std::strcmp(name, config().read_name) == 0)
    input_fd.store(fd);
  if (config().write_name && std::strcmp(name, config().write_name) == 0)
    extract_fd.store(fd);
}

// Cuts size in place, and the caller reads no more than is left in it. The limit comes last,
// against the size already shortened: with a limit of 1000, 64 bytes at offset 996 become 4.
verdict before_read(int fd, std::size_t& size, std::uint64_t offset,
                    bool positioned) {
  read_again = false;
  if (fd != input_fd.load()) return GO_ON;
  if (interrupted()) return INTERRUPTED;
  size = shortened(size);
  if (config().read_piece > 0 &&
      size > static_cast<std::size_t>(config().read_piece))
    size = static_cast<std::size_t>(config().read_piece);
  const std::uint64_t at = positioned ? offset : input_read.load();
  long long allowed = within(config().read_fail_at, at, size);
  // An interrupted call has returned before this, so its retry is not taken for a second read. The
  // offset is looked up last, and so recorded only while one of the two settings is on.
  read_again = positioned &&
               (config().read_again_fails || config().read_again_changed) &&
               read_before(offset);
  if (allowed < 0 || (read_again && config().read_again_fails)) return FAILED;
  size = static_cast<std::size_t>(allowed);
  return GO_ON;
}

void after_read(int fd, char* bytes, long got, bool positioned) {
  if (fd != input_fd.load() || got <= 0) return;
  if (!positioned) input_read.fetch_add(static_cast<std::uint64_t>(got));
  // Swapping one digit for another keeps the length, as if the file's contents had changed between
  // two reads but not its size.
  if (read_again && config().read_again_changed)
    for (long i = 0; i < got; ++i)
      if (bytes[i] == '1') bytes[i] = '2';
}

verdict before_write(int fd, std::size_t& size) {
  if (fd != extract_fd.load()) return GO_ON;
  if (interrupted()) return INTERRUPTED;
  size = shortened(size);
  long long allowed = within(config().write_room, extract_written.load(), size);
  if (allowed < 0) return FAILED;
  size = static_cast<std::size_t>(allowed);
  return GO_ON;
}

// Counts what the system took, which may be less than before_write allowed.
void after_write(int fd, long written) {
  if (fd == extract_fd.load() && written > 0)
    extract_written.fetch_add(static_cast<std::uint64_t>(written));
}

bool close_interrupted(int fd) {
  return config().close_interrupted && fd == extract_fd.load();
}

// With FAULT_THREADS at 2, the first two starts go ahead and the later ones throw the error that
// std::thread gives when the system has no thread left; 0 refuses them all. The count runs over
// the whole process.
void before_thread_start() {
  static std::atomic<long long> started{0};
  if (config().threads >= 0 && started.fetch_add(1) >= config().threads)
    throw std::system_error(
        std::make_error_code(std::errc::resource_unavailable_try_again));
}

namespace {

std::uint64_t address_space_in_use() {
  std::uint64_t pages = 0;
#ifdef __linux__
  // The first field of statm is the total size of the address space, in pages. If it cannot be
  // read, the result is 0.
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    unsigned long long size = 0;
    if (std::fscanf(statm, "%llu", &size) == 1) pages = size;
    (void)std::fclose(statm);
  }
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
#else
  return pages;
#endif
}

std::atomic<std::uint64_t> pass_base{0};

} // namespace

void pass_begins() {
  if (std::getenv("FAULT_PASS_REPORT")) pass_base = address_space_in_use();
}

// The file is opened anew for each report, so it holds only the last pass: workers, address space
// in use as the pass began, and ledger_most.
void pass_started(int workers, std::uint64_t ledger_most) {
  const char* name = std::getenv("FAULT_PASS_REPORT");
  if (!name) return;
  if (std::FILE* report = std::fopen(name, "w")) {
    (void)std::fprintf(report, "%d %llu %llu\n", workers,
                       static_cast<unsigned long long>(pass_base.load()),
                       static_cast<unsigned long long>(ledger_most));
    (void)std::fclose(report);
  }
}

namespace {

// Guards second_ran, which is never set back: once block 1 has run, block 0 no longer waits.
std::mutex runs_lock;
std::condition_variable second_run_ended;
bool second_ran = false;

} // namespace

void before_run(std::size_t block) {
  if (block != 0 || !std::getenv("FAULT_SECOND_RUNS_FIRST")) return;
  std::unique_lock<std::mutex> held(runs_lock);
  // The time limit keeps the program from hanging where block 1 does not run until block 0 is
  // done, or there is no block 1.
  second_run_ended.wait_for(held, std::chrono::seconds(2),
                            [] { return second_ran; });
}

void after_run(std::size_t block) {
  if (block != 1) return;
  {
    // Set under the lock, so that the change cannot fall between the waiter's check and its sleep,
    // where the wake-up would be lost.
    std::lock_guard<std::mutex> held(runs_lock);
    second_ran = true;
  }
  second_run_ended.notify_all();
}

bool library_missing() {
  return config().no_library;
}

// A setting of 0 or less leaves the caller's own size.
std::size_t gzip_chunk_size(std::size_t own) {
  return config().gzip_chunk > 0 ? static_cast<std::size_t>(config().gzip_chunk)
                                 : own;
}

bool frames_always_cut() {
  return config().always_cut;
}

} // namespace fault_point

// Every allocation of the program comes here: one of more bytes than
// FAULT_MEMORY_MOST fails, as the system's would under a limit. The block
// is the system's malloc, with room in front for an alignment beyond it.
namespace {

std::size_t most_memory() {
  // Read apart from the other settings, which may allocate as they are
  // read.
  static const long long most = [] {
    const char* text = std::getenv("FAULT_MEMORY_MOST");
    return text ? std::atoll(text) : -1;
  }();
  // Without a limit this is the largest size_t, which no request exceeds. The limit holds for each
  // request alone, not for their sum.
  return most < 0 ? ~std::size_t{0} : static_cast<std::size_t>(most);
}

// Returns null on failure and leaves throwing to the caller. A request of 0 bytes asks malloc for
// 1, since malloc(0) may return null.
void* allocate(std::size_t size, std::size_t alignment) {
  if (size > most_memory()) return nullptr;
  if (alignment <= alignof(std::max_align_t))
    return std::malloc(size ? size : 1);
  // The block as malloc gave it is kept in front of the aligned one.
  auto* raw = static_cast<char*>(std::malloc(size + alignment + sizeof(void*)));
  if (!raw) return nullptr;
  // With 8-byte pointers, 100 bytes aligned to 64 take 172 from malloc. If raw is 1008, the search
  // starts at 1016 and at becomes 1024, with raw kept in the 8 bytes from 1016. At most alignment
  // - 1 bytes are skipped, so std::align finds room.
  void* at = raw + sizeof(void*);
  std::size_t space = size + alignment;
  std::align(alignment, size, at, space);
  std::memcpy(static_cast<char*>(at) - sizeof(void*), &raw, sizeof raw);
  return at;
}

// The alignment must be the one given to allocate: it alone tells whether p came straight from
// malloc or has the pointer to free stored in front.
void release(void* p, std::size_t alignment) {
  if (!p) return;
  if (alignment <= alignof(std::max_align_t)) {
    std::free(p);
    return;
  }
  void* raw;
  std::memcpy(&raw, static_cast<char*>(p) - sizeof(void*), sizeof raw);
  std::free(raw);
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
  void* p = allocate(size, alignment);
  if (!p) throw std::bad_alloc();
  return p;
}

// malloc meets this alignment by itself, so the forms without an alignment add nothing in front of
// the block.
constexpr std::size_t PLAIN = alignof(std::max_align_t);

} // namespace

void* operator new(std::size_t size) {
  return allocate_or_throw(size, PLAIN);
}
void* operator new[](std::size_t size) {
  return allocate_or_throw(size, PLAIN);
}
// The nothrow forms pass the null on instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, PLAIN);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, PLAIN);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment,
                   const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p) noexcept {
  release(p, PLAIN);
}
void operator delete[](void* p) noexcept {
  release(p, PLAIN);
}
// The size is not needed: free knows its block.
void operator delete(void* p, std::size_t) noexcept {
  release(p, PLAIN);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p, PLAIN);
}
// Called when a constructor throws in a nothrow new expression.
void operator delete(void* p, const std::nothrow_t&) noexcept {
  release(p, PLAIN);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  release(p, PLAIN);
}
// The language hands over the alignment of the matching new, which release needs to find the
// block.
void operator delete(void* p, std::align_val_t alignment) noexcept {
  release(p, static_cast<std::size_t>(alignment));
}
void operator delete[](void* p, std::align_val_t alignment) noexcept {
  release(p, static_cast<std::size_t>(alignment));
}
void operator delete(void* p, std::size_t,
                     std::align_val_t alignment) noexcept {
  release(p, static_cast<std::size_t>(alignment));
}
void operator delete[](void* p, std::size_t,
                       std::align_val_t alignment) noexcept {
  release(p, static_cast<std::size_t>(alignment));
}
void operator delete(void* p, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  release(p, static_cast<std::size_t>(alignment));
}
void operator delete[](void* p, std::align_val_t alignment,
                       const std::nothrow_t&) noexcept {
  release(p, static_cast<std::size_t>(alignment));
}
