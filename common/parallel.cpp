#include "parallel.h"

#include "platform.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A line that the block before left unfinished goes on in the next one: its
// characters are copied in front of the bytes read. A longer one is no
// record, so no more is ever carried; the room keeps the reads
// page-aligned.
static constexpr std::size_t CARRY_ROOM = 4096;
static_assert(CARRY_ROOM >= MAX_RECORD_LENGTH &&
              CARRY_ROOM % INPUT_BLOCK_ALIGNMENT == 0);

// A block holds the carried characters and what was read behind them: one
// read, or more while they hold no line feed and could still be a record.
static constexpr std::size_t BLOCK_BYTES =
    CARRY_ROOM + PASS_BLOCK_SIZE + MAX_RECORD_LENGTH;
static constexpr std::size_t SLOT_BYTES = BLOCK_BYTES + 1 + SCAN_SLACK;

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

struct block_slot {
  char* bytes;
  std::size_t from; // the block is bytes[from, end)
  std::size_t end;
  bool last;       // the input ends with this block
  bool read_error; // a read error ended it
  bool done;       // its run is over, and it waits for its turn
  pass_end result;
};

// What a worker takes a block apart with.
struct worker_state {
  // The record's buffer is filled before it is read.
  // cppcheck-suppress uninitMemberVar
  worker_state() { attach_marks(in, marks); }
  block_marks<BLOCK_BYTES> marks;
  record rec;
  input_file in{};
};

} // namespace

struct parallel_pass {
  parallel_pass(block_pass& program, int fd, std::size_t block_size,
                std::size_t slot_count)
      : program(program), fd(fd), block_size(block_size), slots(slot_count) {}

  block_pass& program;
  int fd;
  std::size_t block_size;
  std::vector<block_slot> slots;

  std::mutex lock;
  std::condition_variable work_ready;   // a block was read, or reading ended
  std::condition_variable turn_changed; // a block was handed on, or a stop
  std::size_t published = 0;            // blocks read
  std::size_t taken = 0;                // blocks given to workers
  std::size_t handed_on = 0;            // blocks handed on, in order
  bool reading_over = false;
  bool handing_on = false; // a worker is handing blocks on
  bool stopped = false;
  pass_end end = PASS_COMPLETE;

  block_slot& slot_of(std::size_t sequence) {
    return slots[sequence % slots.size()];
  }

  // Ends the pass. Blocks not handed on yet are dropped.
  void stop(pass_end why) {
    if (stopped) return;
    stopped = true;
    end = why;
    work_ready.notify_all();
    turn_changed.notify_all();
  }
};

bool block_turn::hand_on_early() {
  std::unique_lock<std::mutex> held(pass_.lock);
  pass_.turn_changed.wait(
      held, [&] { return pass_.stopped || pass_.handed_on == sequence_; });
  if (pass_.stopped) return false;
  // No other block is handed on until this one is done.
  held.unlock();
  if (pass_.program.hand_on(slot_)) return true;
  held.lock();
  pass_.stop(PASS_WRITE_ERROR);
  return false;
}

// Hands on every block that is done, in order, unless another worker is
// at it already; it then takes these too.
static void hand_on_done(parallel_pass& p, std::unique_lock<std::mutex>& held) {
  if (p.handing_on) return;
  p.handing_on = true;
  while (!p.stopped && p.handed_on < p.published) {
    block_slot& slot = p.slot_of(p.handed_on);
    if (!slot.done) break;
    held.unlock();
    bool written =
        p.program.hand_on(static_cast<int>(p.handed_on % p.slots.size()));
    held.lock();
    slot.done = false;
    ++p.handed_on;
    // A stop within the block is reported before a failed write, as on
    // one thread.
    pass_end got = slot.result;
    if (got == PASS_COMPLETE && slot.read_error) got = PASS_READ_ERROR;
    if (got == PASS_COMPLETE && !written) got = PASS_WRITE_ERROR;
    if (got != PASS_COMPLETE) p.stop(got);
    p.turn_changed.notify_all();
  }
  p.handing_on = false;
}

static void work(parallel_pass& p, worker_state& w) {
  std::unique_lock<std::mutex> held(p.lock);
  for (;;) {
    p.work_ready.wait(held, [&] {
      return p.stopped || p.taken < p.published || p.reading_over;
    });
    if (p.stopped || p.taken == p.published) return;
    std::size_t sequence = p.taken++;
    block_slot& slot = p.slot_of(sequence);
    held.unlock();
    attach_block(w.in, slot.bytes, slot.from, slot.end);
    block_turn turn(p, sequence, static_cast<int>(sequence % p.slots.size()));
    pass_end got = p.program.run_block(w.in, w.rec, turn);
    held.lock();
    slot.result = got;
    slot.done = true;
    hand_on_done(p, held);
  }
}

// The last line feed in [from, from + size), or nullptr.
static const char* last_line_feed(const char* from, std::size_t size) {
  for (const char* p = from + size; p != from;)
    if (*--p == '\n') return p;
  return nullptr;
}

// The characters behind the last line feed of a block, which go on in the
// next one.
struct carry {
  char text[MAX_RECORD_LENGTH];
  std::size_t size = 0;
};

// Reads the next block into slot: the carried characters, then what the
// reads give, cut behind the last line feed. The text rules that need more
// than one record are applied here: a Ctrl-Z ends the input, and a line
// that is too long for a record ends it too, as the block's run will find.
static void read_block_into(parallel_pass& p, block_slot& slot, carry& tail) {
  char* const read_to = slot.bytes + CARRY_ROOM;
  slot.from = CARRY_ROOM - tail.size;
  std::memcpy(slot.bytes + slot.from, tail.text, tail.size);
  slot.last = true;
  slot.read_error = false;
  std::size_t have = 0;
  for (;;) {
    long n = read_block(p.fd, read_to + have, p.block_size);
    if (n < 0) {
      // Only whole lines are records: the carried characters and any read
      // behind them are dropped.
      slot.read_error = true;
      slot.end = slot.from;
      return;
    }
    if (n == 0) {
      slot.end = CARRY_ROOM + have;
      return;
    }
    char* fresh = read_to + have;
    auto count = static_cast<std::size_t>(n);
    if (const void* z = std::memchr(fresh, CTRL_Z, count)) {
      slot.end =
          static_cast<std::size_t>(static_cast<const char*>(z) - slot.bytes);
      return;
    }
    have += count;
    const std::size_t end = CARRY_ROOM + have;
    if (const char* nl = last_line_feed(fresh, count)) {
      auto left = static_cast<std::size_t>(slot.bytes + end - (nl + 1));
      if (left > MAX_RECORD_LENGTH) {
        slot.end = end;
        return;
      }
      std::memcpy(tail.text, nl + 1, left);
      tail.size = left;
      slot.end = end - left;
      slot.last = false;
      return;
    }
    // No line feed yet: one unfinished line.
    if (tail.size + have > MAX_RECORD_LENGTH) {
      slot.end = end;
      return;
    }
  }
}

pass_end run_parallel_pass(int fd, block_pass& program, int threads,
                           std::size_t block_size) {
  parallel_pass p(program, fd,
                  block_size < PASS_BLOCK_SIZE ? block_size : PASS_BLOCK_SIZE,
                  static_cast<std::size_t>(pass_slots(threads)));
  std::unique_ptr<char[]> storage(
      new char[p.slots.size() * SLOT_BYTES + INPUT_BLOCK_ALIGNMENT]);
  char* aligned =
      storage.get() +
      (INPUT_BLOCK_ALIGNMENT -
       reinterpret_cast<std::uintptr_t>(storage.get()) % INPUT_BLOCK_ALIGNMENT);
  for (std::size_t i = 0; i < p.slots.size(); ++i)
    p.slots[i].bytes = aligned + i * SLOT_BYTES;

  std::vector<std::unique_ptr<worker_state>> states;
  std::vector<std::thread> workers;
  carry tail;
  for (std::size_t sequence = 0;; ++sequence) {
    block_slot& slot = p.slot_of(sequence);
    {
      std::unique_lock<std::mutex> held(p.lock);
      p.turn_changed.wait(held, [&] {
        return p.stopped || sequence < p.handed_on + p.slots.size();
      });
      if (p.stopped) break;
    }
    read_block_into(p, slot, tail);
    {
      std::lock_guard<std::mutex> held(p.lock);
      slot.done = false;
      ++p.published;
      if (slot.last) p.reading_over = true;
    }
    // An input that fits in one block needs no thread: the end of the input
    // may show only in the next read, which then gives an empty block.
    bool empty_end = slot.last && slot.from == slot.end && !slot.read_error;
    if (workers.empty() && (sequence == 0 || empty_end)) {
      if (!slot.last) continue;
      states.push_back(std::make_unique<worker_state>());
      work(p, *states.back());
      break;
    }
    if (workers.empty()) {
      for (int i = 0; i < threads; ++i) {
        states.push_back(std::make_unique<worker_state>());
        workers.emplace_back(work, std::ref(p), std::ref(*states.back()));
      }
    }
    p.work_ready.notify_one();
    if (slot.last) break;
  }
  {
    std::lock_guard<std::mutex> held(p.lock);
    p.reading_over = true;
    p.work_ready.notify_all();
  }
  for (std::thread& worker : workers) worker.join();
  return p.end;
}
