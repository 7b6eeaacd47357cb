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
  bool ctrl_z;     // a Ctrl-Z in it ended the input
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

// The characters behind the last line feed of a block, which go on in the
// next one.
struct carry {
  char text[MAX_RECORD_LENGTH];
  std::size_t size = 0;
};

struct parallel_pass {
  parallel_pass(block_pass& program, int fd, std::size_t block_size,
                std::size_t slot_count)
      : program(program), fd(fd), block_size(block_size), slots(slot_count) {}

  block_pass& program;
  int fd;
  std::size_t block_size;
  std::vector<block_slot> slots;

  std::mutex lock;
  // Reading is a turn that the workers take one at a time, in the order of
  // the blocks, each reading the block it then takes apart.
  std::condition_variable read_turn;
  std::condition_variable turn_changed; // a block was handed on, or a stop
  std::size_t read = 0;                 // blocks read
  std::size_t handed_on = 0;            // blocks handed on, in order
  bool reading = false;                 // a worker is reading
  bool reading_over = false;
  bool handing_on = false; // a worker is handing blocks on
  bool stopped = false;
  pass_end end = PASS_COMPLETE;
  carry tail; // the reader's

  block_slot& slot_of(std::size_t sequence) {
    return slots[sequence % slots.size()];
  }

  // Ends the pass. Blocks not handed on yet are dropped.
  void stop(pass_end why) {
    if (stopped) return;
    stopped = true;
    end = why;
    read_turn.notify_all();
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
  while (!p.stopped && p.handed_on < p.read) {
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
    if (got == PASS_COMPLETE && slot.read_error && !slot.ctrl_z)
      got = PASS_READ_ERROR;
    if (got == PASS_COMPLETE && !written) got = PASS_WRITE_ERROR;
    // Blocks read behind a Ctrl-Z are dropped.
    if (got != PASS_COMPLETE || slot.ctrl_z) p.stop(got);
    p.turn_changed.notify_all();
    p.read_turn.notify_one();
  }
  p.handing_on = false;
}

// The last line feed in [from, from + size), or nullptr.
static const char* last_line_feed(const char* from, std::size_t size) {
  for (const char* p = from + size; p != from;)
    if (*--p == '\n') return p;
  return nullptr;
}

// Reads the next block into slot: the carried characters, then block_size
// bytes or what is left of the input, cut behind the last line feed. A
// line too long for a record ends the input, as the block's run will find;
// so does a Ctrl-Z, which the worker finds, in the block that holds it or
// in the carried characters of the next.
static void read_block_into(parallel_pass& p, block_slot& slot) {
  carry& tail = p.tail;
  char* const read_to = slot.bytes + CARRY_ROOM;
  slot.from = CARRY_ROOM - tail.size;
  std::memcpy(slot.bytes + slot.from, tail.text, tail.size);
  slot.last = true;
  slot.read_error = false;
  std::size_t have = 0;
  std::size_t wanted = p.block_size;
  for (;;) {
    long n = read_block(p.fd, read_to + have, wanted - have);
    if (n < 0) {
      // The block's lines end here, and its unfinished one is dropped by
      // the worker unless a Ctrl-Z ended the input before.
      slot.read_error = true;
      slot.end = CARRY_ROOM + have;
      return;
    }
    if (n == 0) {
      slot.end = CARRY_ROOM + have;
      return;
    }
    have += static_cast<std::size_t>(n);
    if (have < wanted) continue;
    const std::size_t end = CARRY_ROOM + have;
    if (const char* nl = last_line_feed(read_to, have)) {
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
    // No line feed yet: one unfinished line, read on while it could still
    // be a record.
    if (tail.size + have > MAX_RECORD_LENGTH) {
      slot.end = end;
      return;
    }
    wanted = have + p.block_size;
  }
}

// Takes the turn to read and reads the next block; false when there is
// nothing more to read.
static bool read_next(parallel_pass& p, std::unique_lock<std::mutex>& held,
                      std::size_t& sequence) {
  p.read_turn.wait(held, [&] {
    return p.stopped || p.reading_over ||
           (!p.reading && p.read < p.handed_on + p.slots.size());
  });
  if (p.stopped || p.reading_over) return false;
  p.reading = true;
  sequence = p.read;
  block_slot& slot = p.slot_of(sequence);
  held.unlock();
  read_block_into(p, slot);
  held.lock();
  slot.done = false;
  ++p.read;
  p.reading = false;
  if (slot.last) {
    p.reading_over = true;
    p.read_turn.notify_all();
  } else {
    p.read_turn.notify_one();
  }
  return true;
}

// Takes the block apart and hands on what is done.
static void run_block(parallel_pass& p, worker_state& w,
                      std::unique_lock<std::mutex>& held,
                      std::size_t sequence) {
  block_slot& slot = p.slot_of(sequence);
  held.unlock();
  // The reader leaves the search for a Ctrl-Z to the workers. The
  // characters before one form the input's last line.
  slot.ctrl_z = false;
  if (const void* z =
          std::memchr(slot.bytes + slot.from, CTRL_Z, slot.end - slot.from)) {
    slot.end =
        static_cast<std::size_t>(static_cast<const char*>(z) - slot.bytes);
    slot.ctrl_z = true;
  } else if (slot.read_error) {
    // Only whole lines are records.
    slot.end = slot.from;
  }
  attach_block(w.in, slot.bytes, slot.from, slot.end);
  block_turn turn(p, sequence, static_cast<int>(sequence % p.slots.size()));
  pass_end got = p.program.run_block(w.in, w.rec, turn);
  held.lock();
  slot.result = got;
  slot.done = true;
  hand_on_done(p, held);
}

static void work(parallel_pass& p, worker_state& w) {
  std::unique_lock<std::mutex> held(p.lock);
  std::size_t sequence = 0;
  while (read_next(p, held, sequence)) run_block(p, w, held, sequence);
}

pass_end run_parallel_pass(int fd, block_pass& program, int threads,
                           std::size_t block_size) {
  parallel_pass p(program, fd,
                  block_size < PASS_BLOCK_SIZE ? block_size : PASS_BLOCK_SIZE,
                  static_cast<std::size_t>(pass_slots(threads)));
  std::unique_ptr<char[]> storage(
      new char[p.slots.size() * SLOT_BYTES + INPUT_BLOCK_ALIGNMENT]);
  std::size_t misalignment =
      reinterpret_cast<std::uintptr_t>(storage.get()) % INPUT_BLOCK_ALIGNMENT;
  char* aligned = storage.get() + (INPUT_BLOCK_ALIGNMENT - misalignment);
  for (std::size_t i = 0; i < p.slots.size(); ++i)
    p.slots[i].bytes = aligned + i * SLOT_BYTES;

  // This thread reads the first block. An input that fits in it needs no
  // other thread.
  auto first = std::make_unique<worker_state>();
  std::unique_lock<std::mutex> held(p.lock);
  std::size_t sequence = 0;
  if (!read_next(p, held, sequence)) return p.end;
  std::vector<std::unique_ptr<worker_state>> states;
  std::vector<std::thread> workers;
  if (!p.reading_over) {
    for (int i = 1; i < threads; ++i) {
      states.push_back(std::make_unique<worker_state>());
      workers.emplace_back(work, std::ref(p), std::ref(*states.back()));
    }
  }
  run_block(p, *first, held, sequence);
  held.unlock();
  work(p, *first);
  for (std::thread& worker : workers) worker.join();
  return p.end;
}
