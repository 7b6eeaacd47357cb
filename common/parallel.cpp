#include "parallel.h"

#include "block_cut.h"
#include "platform.h"
#include "schedule_stress.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

int pass_threads(const char* setting, int processors) {
  int threads = processors > 0 ? processors : 1;
  if (setting && *setting) {
    int wanted = 0;
    const char* p = setting;
    for (; *p >= '0' && *p <= '9'; ++p)
      if (wanted <= MAX_PASS_THREADS) wanted = wanted * 10 + (*p - '0');
    if (*p == '\0' && wanted >= 1) threads = wanted;
  }
  return threads < MAX_PASS_THREADS ? threads : MAX_PASS_THREADS;
}

namespace {

// Room in front of a block: for the characters of a line that the block
// before left unfinished, in a stream, and for the lead, in a file.
constexpr std::size_t LEAD_ROOM = 512;
static_assert(LEAD_ROOM >= MAX_RECORD_LENGTH && LEAD_ROOM >= FILE_LEAD &&
              LEAD_ROOM % SCAN_CHUNK == 0);

// A worker's buffer: the room in front, the block, and the trail of a file.
constexpr std::size_t BUFFER_BYTES = LEAD_ROOM + PASS_BLOCK_SIZE + FILE_TRAIL;

// The block is page-aligned, since reads into a misaligned buffer are
// several times slower.
constexpr std::size_t PAGE = 4096;

// A worker's block, as read and cut, with what its records are read with.
struct worker {
  // The buffer is filled before it is read.
  // cppcheck-suppress uninitMemberVar
  worker() : storage(new char[PAGE + BUFFER_BYTES + 1 + SCAN_SLACK]) {
    auto block = reinterpret_cast<std::uintptr_t>(storage.get()) + LEAD_ROOM;
    bytes = storage.get() + (PAGE - block % PAGE);
    attach_marks(in, marks);
  }

  std::unique_ptr<char[]> storage;
  char* bytes;
  block_cut cut{};
  block_marks<BUFFER_BYTES> marks;
  record rec{};
  input_file in{};
  bool on_own_processor = false; // held there by the pass's placement
};

enum slot_state { SLOT_FREE, SLOT_RUNNING, SLOT_FULL, SLOT_DONE };

// How a slot's block stands, and how its run ended.
struct slot_turn {
  // The block that has the slot, or is next to have it while it is free:
  // block, block + n, block + 2n and so on, n being the number of slots.
  std::size_t block = 0;
  slot_state state = SLOT_FREE;
  pass_end result = PASS_COMPLETE;
  bool ends_input = false;
  bool read_error = false;
  std::condition_variable changed; // emptied or freed, or the pass over
  // A copy of block, set with it while the slot is free, for a worker that
  // waits for it without the lock.
  std::atomic<std::size_t> free_for{0};
};

constexpr std::size_t NO_BLOCK = ~std::size_t{0};

// How many times a worker whose slot is still taken yields before it sleeps,
// for each of the other workers. The slot is freed once the turn's holder
// has consumed the blocks in front of it, about one for each other worker,
// so the wait grows with the workers: at 15 threads, 400 yields in all were
// too few for the extract, whose workers then slept and had to be woken for
// every block, while on two threads every yield past some hundred made the
// pass slower.
constexpr int SPINS_PER_OTHER_WORKER = 150;

struct pass {
  pass(slot_program& program, int fd, std::unique_ptr<slot_turn[]> turns,
       std::size_t slot_count, std::size_t block_size, int threads)
      : program(program), fd(fd), block_size(block_size),
        file_start(regular_file_offset(fd)), slot_count(slot_count),
        spins_before_sleep(SPINS_PER_OTHER_WORKER *
                           (std::min(threads, MAX_PASS_THREADS) - 1)),
        slots(std::move(turns)) {
    for (std::size_t i = 0; i < slot_count; ++i) {
      slots[i].block = i;
      slots[i].free_for.store(i, std::memory_order_relaxed);
    }
  }

  slot_program& program;
  const int fd;
  const std::size_t block_size;
  // A file is read by every worker at once, each its own block at its own
  // offset; a stream by one worker at a time, in order.
  const std::int64_t file_start; // below 0 for a stream
  const std::size_t slot_count;
  const int spins_before_sleep;
  std::unique_ptr<slot_turn[]> slots;
  // Set before the workers start. Once a worker has had to wait long for
  // its slot, the block in front of it may be held up on a processor that
  // something else now uses: the threads are let go, for the kernel to
  // move.
  thread_placement placement;
  std::atomic<bool> let_go{false};

  // For the turn's holder alone: where a file's block is read again.
  std::unique_ptr<worker> spare;

  std::mutex lock;                // over everything below but the stream's
  std::size_t claimed = 0;        // blocks claimed
  std::size_t last = NO_BLOCK;    // the block known to end the input
  bool over = false;              // the turn's holder has ended the pass
  std::atomic<bool> ended{false}; // over, for those that wait without the lock
  pass_end end = PASS_COMPLETE;
  std::size_t next = 0;   // the oldest block not yet consumed
  bool consuming = false; // a thread has the consumer's turn

  // The characters behind the last line feed of the stream's last block
  // read, which go on in the next one.
  std::mutex stream_turn;
  char carried[MAX_RECORD_LENGTH] = {};
  std::size_t carried_size = 0;

  bool stream() const { return file_start < 0; }
  // Whether a block can be read again: a file's, with the spare worker.
  bool rereadable() const { return !stream() && spare; }
  std::size_t slot_of(std::size_t sequence) const {
    return sequence % slot_count;
  }
};

// Ends the pass, under its lock: nothing more is consumed, and every thread
// that waits is woken to see it. Gives false, the pass not going on.
bool end_pass(pass& p, pass_end why) {
  p.end = why;
  p.over = true;
  p.ended.store(true, std::memory_order_release);
  for (std::size_t i = 0; i < p.slot_count; ++i)
    p.slots[i].changed.notify_all();
  return false;
}

// Under the lock: takes the consumer's turn for the slot of block
// `sequence` where the turn is free, the block is the oldest not yet
// consumed, and its slot is full or done.
bool take_turn(pass& p, std::size_t sequence) {
  const slot_turn& slot = p.slots[p.slot_of(sequence)];
  if (p.over || p.consuming || p.next != sequence || slot.block != sequence ||
      (slot.state != SLOT_FULL && slot.state != SLOT_DONE))
    return false;
  p.consuming = true;
  return true;
}

// Reads block `sequence` of a file: block_size bytes at block_size *
// sequence from where the file stood when the pass began, with the lead in
// front and the trail behind.
void read_file_block(const pass& p, worker& w, std::size_t sequence) {
  const std::uint64_t at = std::uint64_t{sequence} * p.block_size;
  const std::size_t lead =
      sequence == 0
          ? 0
          : static_cast<std::size_t>(std::min<std::uint64_t>(FILE_LEAD, at));
  file_read read{LEAD_ROOM - lead, LEAD_ROOM, p.block_size, LEAD_ROOM - lead,
                 false};
  const std::size_t wanted = LEAD_ROOM + p.block_size + FILE_TRAIL;
  const std::uint64_t offset =
      static_cast<std::uint64_t>(p.file_start) + at - lead;
  while (read.end < wanted) {
    long n = read_block_at(p.fd, w.bytes + read.end, wanted - read.end,
                           offset + (read.end - read.start));
    if (n <= 0) {
      read.failed = n < 0;
      break;
    }
    read.end += static_cast<std::size_t>(n);
  }
  w.cut = cut_file_block(w.bytes, read);
}

// Reads the next block of the stream: the characters carried over, then
// up to block_size bytes. A Ctrl-Z ends the reading at once.
void read_stream_block(pass& p, worker& w, std::size_t sequence) {
  std::size_t from = LEAD_ROOM - p.carried_size;
  std::memcpy(w.bytes + from, p.carried, p.carried_size);
  std::size_t end = LEAD_ROOM;
  // The first block holds at least a byte-order mark's bytes.
  const std::size_t wanted =
      LEAD_ROOM + (sequence == 0
                       ? std::max(p.block_size, BYTE_ORDER_MARK_LENGTH)
                       : p.block_size);
  stream_read how = STREAM_GOES_ON;
  while (end < wanted) {
    long n = read_block(p.fd, w.bytes + end, wanted - end);
    if (n <= 0) {
      how = n < 0 ? STREAM_FAILED : STREAM_ENDED;
      break;
    }
    std::size_t was = end;
    end += static_cast<std::size_t>(n);
    if (end_at_ctrl_z(w.bytes, was, end) < end) {
      how = STREAM_ENDED;
      break;
    }
    // A line already too large for a record ends the input as well: the
    // stream is read no further, whether or not its writer goes on. (A
    // byte-order mark in front of the first line may make it look so; the
    // cut then finds that it is not, and the line goes on in the next
    // block.)
    if (ends_in_too_large(w.bytes, from, end)) break;
  }
  const std::size_t first = from;
  if (sequence == 0) from = behind_byte_order_mark(w.bytes, from, end);
  w.cut = cut_stream_block(w.bytes, from, end, how);
  w.cut.marked = from != first;
  p.carried_size = w.cut.ends_input ? 0 : end - w.cut.end;
  std::memcpy(p.carried, w.bytes + w.cut.end, p.carried_size);
}

// Takes the worker's block, read and cut, as the input of its run.
void attach(const pass& p, worker& w) {
  attach_block(w.in, w.bytes, w.cut.from, w.cut.end);
  w.in.marked = w.cut.marked;
  w.in.replayable = p.rereadable();
}

// Claims the next block for the worker, waits for its slot, and reads it;
// false when there is none to claim, or the pass is over.
bool claim(pass& p, worker& w, std::size_t& sequence) {
  if (w.on_own_processor && p.let_go.load(std::memory_order_relaxed)) {
    release_thread(p.placement);
    w.on_own_processor = false;
  }
  std::unique_lock<std::mutex> stream_turn;
  if (p.stream()) stream_turn = std::unique_lock<std::mutex>(p.stream_turn);
  schedule_point();
  {
    std::unique_lock<std::mutex> held(p.lock);
    if (p.over || p.claimed > p.last) return false;
    sequence = p.claimed++;
    slot_turn& slot = p.slots[p.slot_of(sequence)];
    auto ready = [&] {
      return (slot.block == sequence && slot.state == SLOT_FREE) || p.over;
    };
    // The turn's holder frees the slot within microseconds, as a rule. A
    // worker that slept would have to be woken, a system call for every
    // block, and at 15 threads those calls held the turn's holder up for a
    // third of the pass: so the worker yields a while before it sleeps,
    // watching the slot's copy of its block without taking the lock from
    // the turn's holder. The lock then decides.
    if (!ready()) {
      held.unlock();
      for (int spins = 0; spins < p.spins_before_sleep; ++spins) {
        if (slot.free_for.load(std::memory_order_acquire) == sequence ||
            p.ended.load(std::memory_order_acquire))
          break;
        std::this_thread::yield();
      }
      held.lock();
      if (!ready()) p.let_go.store(true, std::memory_order_relaxed);
    }
    slot.changed.wait(held, ready);
    if (p.over) return false;
    slot.state = SLOT_RUNNING;
  }
  if (p.stream())
    read_stream_block(p, w, sequence);
  else
    read_file_block(p, w, sequence);
  apply_text_rules(w.bytes, w.cut);
  if (w.cut.ends_input) {
    std::lock_guard<std::mutex> held(p.lock);
    p.last = std::min(p.last, sequence);
  }
  attach(p, w);
  return true;
}

// A file's block read again for the turn's holder, into the spare worker.
struct replay final : block_replay {
  replay(pass& p, std::size_t sequence) : p(p), sequence(sequence) {}
  input_file* read_again(record*& rec) override {
    if (!p.rereadable()) return nullptr;
    worker& w = *p.spare;
    read_file_block(p, w, sequence);
    apply_text_rules(w.bytes, w.cut);
    attach(p, w);
    rec = &w.rec;
    return &w.in;
  }
  pass& p;
  const std::size_t sequence;
};

// The turn's holder consumes the slot of the oldest block, full or done,
// and moves the slot on; then the slots behind it, as long as they are
// ready, and gives the turn back. Gives false when that ended the pass.
bool consume_from(pass& p, std::size_t index) {
  for (bool behind = false;; behind = true) {
    schedule_point();
    // Set under the lock before the turn was taken, and left alone while it
    // is held. With one slot, the next block runs into this one.
    const slot_turn& ready = p.slots[index];
    const bool goes_on = p.slot_count == 1 && ready.state == SLOT_DONE &&
                         ready.result == PASS_COMPLETE && !ready.ends_input &&
                         !ready.read_error;
    replay again(p, ready.block);
    pass_end consumed = p.program.consume(index, goes_on, behind, again);
    schedule_point();
    std::unique_lock<std::mutex> held(p.lock);
    slot_turn& slot = p.slots[index];
    p.consuming = false;
    if (slot.state == SLOT_FULL) {
      if (consumed != PASS_COMPLETE) return end_pass(p, consumed);
      slot.state = SLOT_RUNNING;
      held.unlock();
      slot.changed.notify_all();
      return true;
    }
    // The results in front of a stop are written before it, and a read
    // error comes behind the block's last record.
    pass_end got = consumed != PASS_COMPLETE      ? consumed
                   : slot.result != PASS_COMPLETE ? slot.result
                   : slot.read_error              ? PASS_READ_ERROR
                                                  : PASS_COMPLETE;
    slot.state = SLOT_FREE;
    slot.block += p.slot_count;
    slot.free_for.store(slot.block, std::memory_order_release);
    ++p.next;
    if (got != PASS_COMPLETE || slot.ends_input) return end_pass(p, got);
    const bool going_on = take_turn(p, p.next);
    const std::size_t next = p.slot_of(p.next);
    // Woken outside the lock, the worker that waits for the slot need not
    // wait for the lock as well.
    held.unlock();
    slot.changed.notify_all();
    if (!going_on) return true;
    index = next;
  }
}

// The slot of the block being run is full. Where the turn is free, the
// worker empties the slot itself; else it waits until the turn's holder
// has. Gives false when the run of the block is to be given up, the pass
// being over.
bool slot_full(pass& p, std::size_t sequence) {
  schedule_point();
  const std::size_t index = p.slot_of(sequence);
  std::unique_lock<std::mutex> held(p.lock);
  slot_turn& slot = p.slots[index];
  slot.state = SLOT_FULL;
  if (take_turn(p, sequence)) {
    held.unlock();
    return consume_from(p, index);
  }
  slot.changed.wait(held, [&] { return slot.state != SLOT_FULL || p.over; });
  return !p.over;
}

// Runs the claimed block into its slot, and leaves the slot done; where the
// turn is free, consumes it and the ready slots behind it.
void run_claimed(pass& p, worker& w, std::size_t sequence) {
  const std::size_t index = p.slot_of(sequence);
  pass_end got;
  while ((got = p.program.run(w.in, w.rec, index)) == PASS_SLOT_FULL)
    if (!slot_full(p, sequence)) return;
  schedule_point();
  std::unique_lock<std::mutex> held(p.lock);
  slot_turn& slot = p.slots[index];
  slot.result = got;
  slot.ends_input = w.cut.ends_input;
  slot.read_error = w.cut.read_error;
  slot.state = SLOT_DONE;
  if (!take_turn(p, sequence)) return;
  held.unlock();
  consume_from(p, index);
}

void work(pass& p, worker& w) {
  for (std::size_t sequence = 0; claim(p, w, sequence);)
    run_claimed(p, w, sequence);
}

// The index-th worker that this thread started.
void start_work(pass& p, worker& w, int index) {
  w.on_own_processor = place_thread(p.placement, index);
  work(p, w);
}

} // namespace

pass_end run_slot_pass(int fd, slot_program& program, std::size_t slots,
                       int threads, std::size_t block_size) {
  std::unique_ptr<slot_turn[]> turns;
  std::unique_ptr<worker> first;
  try {
    turns.reset(new slot_turn[slots]);
    first = std::make_unique<worker>();
  } catch (const std::bad_alloc&) {
    return PASS_NO_MEMORY;
  }
  pass p(program, fd, std::move(turns), slots,
         std::min(block_size, PASS_BLOCK_SIZE), threads);
  // Without it, no block is read again, and programs keep what they need.
  if (!p.stream()) {
    try {
      p.spare = std::make_unique<worker>();
    } catch (const std::bad_alloc&) {
    }
  }
  // This thread takes the first block. An input that fits in it needs no
  // other thread.
  std::size_t sequence = 0;
  if (!claim(p, *first, sequence)) return p.end;
  std::vector<std::unique_ptr<worker>> workers;
  std::vector<std::thread> threads_started;
  if (threads > 1 && p.last != 0) {
    use_small_thread_stacks();
    p.placement = place_threads(threads);
    // The workers start reading once all have been started: this thread
    // holds the pass's lock until then, which each takes first. Reading
    // into memory not yet used takes the lock of the process's memory in
    // the kernel, as starting a thread does, and workers that read while
    // threads were being started held that up by milliseconds.
    std::lock_guard<std::mutex> starting(p.lock);
    // A worker whose memory or thread cannot be had is one worker fewer.
    try {
      workers.reserve(static_cast<std::size_t>(threads - 1));
      threads_started.reserve(static_cast<std::size_t>(threads - 1));
      for (int i = 1; i < threads; ++i) {
        workers.push_back(std::make_unique<worker>());
        threads_started.emplace_back(start_work, std::ref(p),
                                     std::ref(*workers.back()), i);
      }
    } catch (const std::bad_alloc&) {
    } catch (const std::system_error&) {
    }
    // This thread is one of the workers, and is placed as they are.
    if (!threads_started.empty())
      first->on_own_processor = place_thread(p.placement, 0);
  }
  run_claimed(p, *first, sequence);
  work(p, *first);
  for (std::thread& t : threads_started) t.join();
  if (first->on_own_processor) release_thread(p.placement);
  return p.end;
}
