#include "parallel.h"

#include "platform.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Room in front of the bytes of a block: for the characters of a line that
// the block before left unfinished, in a stream, and for the page before
// the block, in a file. No more than a record is ever needed, and the room
// keeps the reads page-aligned.
static constexpr std::size_t LEAD_ROOM = 4096;
static_assert(LEAD_ROOM > MAX_RECORD_LENGTH &&
              LEAD_ROOM % INPUT_BLOCK_ALIGNMENT == 0);

// Bytes behind a block of a file that are read with it, so that the record
// that runs over the block's end can be finished: its line feed lies within
// this many bytes, or it is too large.
static constexpr std::size_t TRAIL = MAX_RECORD_LENGTH + 2;

// A worker's buffer: the room in front, the block, and behind it the trail
// of a file, or the reads of a stream that go on while an unfinished line
// could still be a record.
static constexpr std::size_t BUFFER_BYTES =
    LEAD_ROOM + PASS_BLOCK_SIZE + MAX_RECORD_LENGTH + TRAIL;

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

// A count that workers wait for. It is set under its lock, so that no
// sleeper can miss the change; a look at it takes no lock.
template <typename T> class awaited {
public:
  explicit awaited(T start = 0) : value_(start) {}

  T load() const { return value_.load(); }

  void set(T value) {
    {
      std::lock_guard<std::mutex> held(lock_);
      value_.store(value);
    }
    changed_.notify_all();
  }

  // Wakes every sleeper, to look again at what it waits for.
  void wake() {
    std::lock_guard<std::mutex> held(lock_);
    changed_.notify_all();
  }

  // Waits until the count is wanted, or stop is set; wake() must follow
  // the setting of stop.
  void wait_for(T wanted, const std::atomic<bool>& stop) {
    if (value_.load() == wanted || stop.load()) return;
    std::unique_lock<std::mutex> held(lock_);
    changed_.wait(held, [&] { return value_.load() == wanted || stop.load(); });
  }

private:
  std::atomic<T> value_;
  std::mutex lock_;
  std::condition_variable changed_;
};

// What the run of a block leaves for its turn. Slot i takes blocks i,
// i + n, i + 2n and so on, n being the slot count: block s in round s / n.
struct block_slot {
  std::atomic<bool> done{false}; // the run is over
  bool ends_input = false;       // nothing behind the block is input
  bool read_error = false;       // and a read error ended the input
  pass_end result = PASS_COMPLETE;
  // The round whose block may use the slot; the block before in it has
  // been handed on.
  awaited<std::uint32_t> round;
  // In a stream, 1 + the round whose block may be read: the block before
  // it in the stream has been read.
  awaited<std::uint32_t> stream_round;
};

// A block read by a worker: its records are bytes[from, end).
struct worker_state {
  // The buffer is filled before it is read.
  // cppcheck-suppress uninitMemberVar
  worker_state()
      : storage(
            new char[BUFFER_BYTES + 1 + SCAN_SLACK + INPUT_BLOCK_ALIGNMENT]) {
    std::size_t misalignment =
        reinterpret_cast<std::uintptr_t>(storage.get()) % INPUT_BLOCK_ALIGNMENT;
    bytes = storage.get() + (INPUT_BLOCK_ALIGNMENT - misalignment);
    attach_marks(in, marks);
  }

  std::unique_ptr<char[]> storage;
  char* bytes;
  std::size_t from = 0;
  std::size_t end = 0;
  bool ends_input = false;
  bool read_error = false;
  block_marks<BUFFER_BYTES> marks;
  record rec;
  input_file in{};
};

// The characters behind the last line feed of a stream's block, which go
// on in the next one.
struct carry {
  char text[MAX_RECORD_LENGTH] = {};
  std::size_t size = 0;
};

constexpr std::size_t NO_BLOCK = ~std::size_t{0};

} // namespace

// The workers claim blocks in order, read and take apart each, and the one
// that finds the oldest block done hands it on, and every done one behind
// it. Nothing waits but a worker that is too far ahead of the blocks handed
// on, one whose turn to read a stream has not come, and one whose results
// must be handed on early.
struct parallel_pass {
  parallel_pass(block_pass& program, int fd, std::size_t block_size,
                std::size_t slot_count)
      : program(program), fd(fd), block_size(block_size), slots(slot_count),
        file_start(regular_file_offset(fd)) {}

  block_pass& program;
  int fd;
  std::size_t block_size;
  std::vector<block_slot> slots;
  // A file is read by every worker at once, each its own block at its own
  // offset; a stream by one worker at a time, in order.
  std::int64_t file_start; // below 0 for a stream

  std::atomic<std::size_t> claimed{0};           // blocks given to workers
  std::atomic<std::size_t> last_block{NO_BLOCK}; // the one that ends the input
  awaited<std::size_t> handed_on;                // blocks handed on, in order
  std::atomic<bool> handing_on{false}; // a worker is handing blocks on
  std::atomic<bool> stopped{false};
  std::mutex stop_lock;
  pass_end end = PASS_COMPLETE;
  carry tail; // of the worker reading the stream

  block_slot& slot_of(std::size_t sequence) {
    return slots[sequence % slots.size()];
  }

  std::uint32_t round_of(std::size_t sequence) const {
    return static_cast<std::uint32_t>(sequence / slots.size());
  }

  // Ends the pass. Blocks not handed on yet are dropped, and every waiting
  // worker is woken.
  void stop(pass_end why) {
    {
      std::lock_guard<std::mutex> held(stop_lock);
      if (stopped.load()) return;
      end = why;
      stopped.store(true);
    }
    for (block_slot& slot : slots) {
      slot.round.wake();
      slot.stream_round.wake();
    }
    handed_on.wake();
  }

  // Notes that block `sequence` ends the input.
  void ends_at(std::size_t sequence) {
    std::size_t last = last_block.load();
    while (sequence < last && !last_block.compare_exchange_weak(last, sequence))
      ;
  }
};

bool block_turn::hand_on_early() {
  pass_.handed_on.wait_for(sequence_, pass_.stopped);
  if (pass_.stopped.load()) return false;
  // No other block is handed on until this one is done.
  if (pass_.program.hand_on(slot_)) return true;
  pass_.stop(PASS_WRITE_ERROR);
  return false;
}

// Hands on every block that is done, in order, unless another worker is
// at it already; that one then takes this block too.
static void hand_on_done(parallel_pass& p) {
  for (;;) {
    if (p.handing_on.exchange(true)) return;
    while (!p.stopped.load()) {
      std::size_t sequence = p.handed_on.load();
      block_slot& slot = p.slot_of(sequence);
      if (!slot.done.load()) break;
      bool written =
          p.program.hand_on(static_cast<int>(sequence % p.slots.size()));
      // A stop within the block is reported before a failed write, as on
      // one thread.
      pass_end got = slot.result;
      if (got == PASS_COMPLETE && slot.read_error) got = PASS_READ_ERROR;
      if (got == PASS_COMPLETE && !written) got = PASS_WRITE_ERROR;
      bool ends = got != PASS_COMPLETE || slot.ends_input;
      slot.done.store(false);
      p.handed_on.set(sequence + 1);
      if (ends) {
        p.stop(got);
        break;
      }
      slot.round.set(p.round_of(sequence) + 1);
    }
    // A block may have been done after the look above, by a worker that
    // found the hand-on taken. Given up by an exchange, which the look
    // below cannot pass, as it could pass a plain store on some machines.
    p.handing_on.exchange(false);
    if (p.stopped.load() || !p.slot_of(p.handed_on.load()).done.load()) return;
  }
}

// The last line feed in [from, from + size), or nullptr.
static const char* last_line_feed(const char* from, std::size_t size) {
  for (const char* p = from + size; p != from;)
    if (*--p == '\n') return p;
  return nullptr;
}

// Reads the next block of a stream: the carried characters, then
// block_size bytes or what is left, cut behind the last line feed. A line
// too long for a record ends the input, as the block's run will find.
static void read_stream_block(parallel_pass& p, worker_state& w) {
  carry& tail = p.tail;
  char* const read_to = w.bytes + LEAD_ROOM;
  w.from = LEAD_ROOM - tail.size;
  std::memcpy(w.bytes + w.from, tail.text, tail.size);
  w.ends_input = true;
  w.read_error = false;
  std::size_t have = 0;
  std::size_t wanted = p.block_size;
  for (;;) {
    long n = read_block(p.fd, read_to + have, wanted - have);
    if (n <= 0) {
      w.read_error = n < 0;
      w.end = LEAD_ROOM + have;
      return;
    }
    have += static_cast<std::size_t>(n);
    if (have < wanted) continue;
    const std::size_t end = LEAD_ROOM + have;
    if (const char* nl = last_line_feed(read_to, have)) {
      auto left = static_cast<std::size_t>(w.bytes + end - (nl + 1));
      if (left > MAX_RECORD_LENGTH) {
        w.end = end;
        return;
      }
      std::memcpy(tail.text, nl + 1, left);
      tail.size = left;
      w.end = end - left;
      w.ends_input = false;
      return;
    }
    // No line feed yet: one unfinished line, read on while it could still
    // be a record.
    if (tail.size + have > MAX_RECORD_LENGTH) {
      w.end = end;
      return;
    }
    wanted = have + p.block_size;
  }
}

// The first line feed in [from, to), or nullptr.
static const char* first_line_feed(const char* from, const char* to) {
  if (from >= to) return nullptr;
  return static_cast<const char*>(
      std::memchr(from, '\n', static_cast<std::size_t>(to - from)));
}

// Reads block `sequence` of a file: the bytes [start, start + block_size)
// at block_size * sequence from where the file was when the pass began.
// Its records are those that begin in it: the first behind the first line
// feed from the byte before the block on, the last ended by the first line
// feed from the block's last byte on, which lies in the trail unless that
// record is too large.
static void read_file_block(parallel_pass& p, worker_state& w,
                            std::size_t sequence) {
  const auto start = static_cast<std::uint64_t>(p.file_start) +
                     std::uint64_t{sequence} * p.block_size;
  std::size_t lead = sequence == 0 ? 0 : LEAD_ROOM;
  if (lead > sequence * p.block_size) lead = sequence * p.block_size;
  char* const base = w.bytes + LEAD_ROOM; // the block's first byte
  const std::size_t wanted = lead + p.block_size + TRAIL;
  std::size_t have = 0;
  bool failed = false;
  while (have < wanted) {
    long n = read_block_at(p.fd, base - lead + have, wanted - have,
                           start - lead + have);
    if (n <= 0) {
      failed = n < 0;
      break;
    }
    have += static_cast<std::size_t>(n);
  }
  const char* const data_end = base - lead + have;
  const char* const block_end = base + p.block_size;

  const char* first = base;
  if (sequence > 0) {
    const char* nl = first_line_feed(
        base - 1, data_end < block_end - 1 ? data_end : block_end - 1);
    first = nl ? nl + 1 : nullptr;
  }
  w.read_error = false;
  if (!first) {
    // No record begins in the block; the one that runs through it belongs
    // to a block before.
    w.from = w.end = LEAD_ROOM;
    w.ends_input = data_end < block_end;
    w.read_error = w.ends_input && failed;
    return;
  }
  w.from = static_cast<std::size_t>(first - w.bytes);
  const char* last = first_line_feed(block_end - 1, data_end);
  if (last) {
    w.end = static_cast<std::size_t>(last + 1 - w.bytes);
    w.ends_input = last + 1 == data_end && have < wanted;
    w.read_error = w.ends_input && failed;
  } else {
    // The end of the file, a read error, which the worker cuts back to the
    // last whole line, or a last record too large, which its run finds.
    w.end = static_cast<std::size_t>(data_end - w.bytes);
    w.ends_input = true;
    w.read_error = failed;
  }
}

// Claims the next block and reads it; false when there is none.
static bool take_block(parallel_pass& p, worker_state& w,
                       std::size_t& sequence) {
  if (p.stopped.load() || p.claimed.load() > p.last_block.load()) return false;
  sequence = p.claimed.fetch_add(1);
  block_slot& slot = p.slot_of(sequence);
  slot.round.wait_for(p.round_of(sequence), p.stopped);
  const bool stream = p.file_start < 0;
  if (stream) slot.stream_round.wait_for(p.round_of(sequence) + 1, p.stopped);
  bool taken = !p.stopped.load() && sequence <= p.last_block.load();
  if (stream) {
    if (taken) {
      read_stream_block(p, w);
      if (w.ends_input) p.ends_at(sequence);
    }
    // Behind a block that ended the input, the turn is passed on so that
    // the worker waiting for it sees the end too.
    p.slot_of(sequence + 1).stream_round.set(p.round_of(sequence + 1) + 1);
  } else if (taken) {
    read_file_block(p, w, sequence);
    if (w.ends_input) p.ends_at(sequence);
  }
  return taken;
}

// Takes the block apart and hands on what is done.
static void run_block(parallel_pass& p, worker_state& w, std::size_t sequence) {
  block_slot& slot = p.slot_of(sequence);
  // The characters before a Ctrl-Z form the input's last line; before a
  // read error, only whole lines are records.
  bool ends_input = w.ends_input;
  bool read_error = w.read_error;
  if (std::size_t cut = text_end(w.bytes, w.from, w.end); cut < w.end) {
    w.end = cut;
    ends_input = true;
    read_error = false;
  } else if (read_error) {
    const char* nl = last_line_feed(w.bytes + w.from, w.end - w.from);
    w.end = nl ? static_cast<std::size_t>(nl + 1 - w.bytes) : w.from;
  }
  attach_block(w.in, w.bytes, w.from, w.end);
  block_turn turn(p, sequence, static_cast<int>(sequence % p.slots.size()));
  slot.result = p.program.run_block(w.in, w.rec, turn);
  slot.ends_input = ends_input;
  slot.read_error = read_error;
  slot.done.store(true);
  hand_on_done(p);
}

static void work(parallel_pass& p, worker_state& w) {
  std::size_t sequence = 0;
  while (take_block(p, w, sequence)) run_block(p, w, sequence);
}

pass_end run_parallel_pass(int fd, block_pass& program, int threads,
                           std::size_t block_size) {
  parallel_pass p(program, fd,
                  block_size < PASS_BLOCK_SIZE ? block_size : PASS_BLOCK_SIZE,
                  static_cast<std::size_t>(pass_slots(threads)));

  // This thread takes the first block. An input that fits in it needs no
  // other thread.
  p.slots[0].stream_round.set(1);
  auto first = std::make_unique<worker_state>();
  std::size_t sequence = 0;
  if (!take_block(p, *first, sequence)) return p.end;
  std::vector<std::unique_ptr<worker_state>> states;
  std::vector<std::thread> workers;
  if (p.last_block.load() != 0) {
    for (int i = 1; i < threads; ++i) {
      states.push_back(std::make_unique<worker_state>());
      workers.emplace_back(work, std::ref(p), std::ref(*states.back()));
    }
  }
  run_block(p, *first, sequence);
  work(p, *first);
  for (std::thread& worker : workers) worker.join();
  return p.end;
}
