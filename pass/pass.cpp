#include "pass/pass.h"

#include "decode/input.h"
#include "pass/ledger.h"
#include "platform/platform.h"
#include "test_hooks/fault_points.h"
#include "test_hooks/schedule_stress.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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

// The whole square root of n, rounded down.
std::uint64_t square_root(std::uint64_t n) {
  std::uint64_t r = 0;
  while ((r + 1) * (r + 1) <= n) ++r;
  return r;
}

// A compressed input's text cut down to the fields that the program reads,
// as it waits to be read.
class field_cutter final : public text_cutter {
public:
  explicit field_cutter(const fields_read& fields)
      : cutter_(fields, fault_point::frames_always_cut()) {}
  void begin() override { cutter_.begin(); }
  char* room() override { return cutter_.room(); }
  std::size_t cut(std::size_t size, char* out, bool ends) override {
    return cutter_.cut(size, out, ends);
  }

private:
  line_cutter cutter_;
};
static_assert(line_cutter::PIECE == decode_ahead::CUT_PIECE &&
                  line_cutter::MOST_OUT <= decode_ahead::CUT_OUT &&
                  SCAN_SLACK <= decode_ahead::CUT_SLACK &&
                  sizeof(field_cutter) + line_cutter::MEMORY <=
                      decode_ahead::CUTTER_MEMORY,
              "the cutter keeps to what the frames' threads give it");

class field_cutting final : public text_cutting {
public:
  explicit field_cutting(const fields_read& fields) : fields_(fields) {}
  std::unique_ptr<text_cutter> make() const override {
    return std::make_unique<field_cutter>(fields_);
  }

private:
  const fields_read& fields_;
};

struct worker {
  block_buffer block;
  bool held = false; // on a processor of its own, by the pass's placement
};

// A worker, made without zeroing its block's marks again, as a value-
// initialising make_unique would: the marks that must start out as zeros
// are set so by the block itself.
std::unique_ptr<worker> new_worker() {
  return std::unique_ptr<worker>(new worker);
}

// A slot is open from when it is freed for a block until the block's run
// fills it or is over: the block is claimed once the claims reach it.
enum slot_state { SLOT_OPEN, SLOT_FULL, SLOT_DONE };

// How a slot's block stands, and how its run ended.
struct slot_turn {
  // The block that has the slot, or is next to have it while it is free:
  // block, block + n, block + 2n and so on, n being the number of slots.
  // Set under the lock, and read without it by a worker that waits for it.
  std::atomic<std::size_t> block{0};
  slot_state state = SLOT_OPEN;
  pass_end result = PASS_COMPLETE;
  bool ends_input = false;
  read_fault fault = NO_FAULT;
  std::condition_variable changed; // emptied, or the pass over
};

constexpr std::size_t NO_BLOCK = ~std::size_t{0};

// How long a worker waits awake to claim a block before it sleeps: long
// enough for the turn's holder to free a slot where the workers are the
// slower side, so that a worker sleeps only where the turn's holder is.
constexpr std::chrono::nanoseconds AWAKE_WAIT{20'000};

// A moment of a wait that watches memory.
inline void pause_a_moment() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || (defined(__arm__) && __ARM_ARCH >= 7)
  asm volatile("yield" ::: "memory");
#endif
}

struct pass {
  pass(slot_program& program, pass_input& input,
       std::unique_ptr<slot_turn[]> turns, std::size_t slot_count,
       std::size_t block_size)
      : program(program),
        is_stream(!input.is_file), file{input.fd, input.start, block_size},
        slot_count(slot_count), slots(std::move(turns)) {
    stream.source = &input;
    stream.block_size = block_size;
    for (std::size_t i = 0; i < slot_count; ++i)
      slots[i].block.store(i, std::memory_order_relaxed);
  }

  slot_program& program;
  // A file is read by every worker at once, each its own block at its own
  // offset; a stream by one worker at a time, in order, under stream_turn.
  bool is_stream;
  file_input file{};
  stream_input stream{};
  std::mutex stream_turn;
  const std::size_t slot_count;
  std::unique_ptr<slot_turn[]> slots;
  // Set before the workers start. Once a worker has had to sleep for its
  // slot, the block in front of it may be held up on a processor that
  // something else now uses: the held threads are let go, for the kernel
  // to move.
  thread_placement placement;
  std::atomic<bool> let_go{false};

  std::mutex lock; // over everything below
  // The blocks claimed; read without the lock too, by a worker that waits
  // to claim the next.
  std::atomic<std::size_t> claimed{0};
  std::size_t last = NO_BLOCK; // the block known to end the input
  // The workers asleep until the next block to claim has its slot free.
  int parked = 0;
  std::condition_variable unparked;
  // The turn's holder has ended the pass; read without the lock too.
  std::atomic<bool> over{false};
  pass_end end = PASS_COMPLETE;
  std::size_t next = 0;   // the oldest block not yet consumed
  bool consuming = false; // a thread has the consumer's turn

  std::size_t slot_of(std::size_t sequence) const {
    return sequence % slot_count;
  }
  bool is_over() const { return over.load(std::memory_order_acquire); }
};

// Ends the pass, under its lock: nothing more is consumed, and every thread
// that waits is woken to see it. Gives false, the pass not going on.
bool end_pass(pass& p, pass_end why) {
  p.end = why;
  p.over.store(true, std::memory_order_release);
  for (std::size_t i = 0; i < p.slot_count; ++i)
    p.slots[i].changed.notify_all();
  p.unparked.notify_all();
  return false;
}

// Whether the turn's holder, having freed a slot, wakes a parked worker:
// where half the slots are free to claim. The workers still running claim
// free slots as they come back, and so does the turn's holder once it gives
// the turn back; slots pile up only where they do not keep up. So where the
// turn's holder is the slower side, the workers that it needs are awake,
// and the others stay asleep. A stream is claimed by one worker at a time,
// which may be the one parked: it is woken at once.
bool wakes_a_worker(const pass& p) {
  const std::size_t free_to_claim =
      p.next + p.slot_count - p.claimed.load(std::memory_order_relaxed);
  return p.parked > 0 && (p.is_stream || 2 * free_to_claim >= p.slot_count);
}

// Under the lock: whether the next block to claim has its slot free.
bool claimable(const pass& p) {
  const std::size_t sequence = p.claimed.load(std::memory_order_relaxed);
  return p.slots[p.slot_of(sequence)].block.load(std::memory_order_acquire) ==
         sequence;
}

// Waits, holding the lock when it starts and when it ends, for the next
// block to claim to have its slot free, or for the pass to be over: awake
// for a few microseconds, watching the slot without taking the lock from
// the turn's holder, and then parked until the turn's holder wakes it. The
// caller looks again, since another worker may have claimed the block.
void wait_to_claim(pass& p, std::unique_lock<std::mutex>& held) {
  const std::size_t sequence = p.claimed.load(std::memory_order_relaxed);
  const slot_turn& slot = p.slots[p.slot_of(sequence)];
  auto changed = [&] {
    return slot.block.load(std::memory_order_acquire) == sequence ||
           p.claimed.load(std::memory_order_relaxed) != sequence || p.is_over();
  };
  held.unlock();
  schedule_point();
  const auto until = std::chrono::steady_clock::now() + AWAKE_WAIT;
  for (unsigned looks = 1; !changed(); ++looks) {
    pause_a_moment();
    if (looks % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  held.lock();
  if (p.is_over() || claimable(p)) return;
  p.let_go.store(true, std::memory_order_relaxed);
  ++p.parked;
  p.unparked.wait(held);
  --p.parked;
}

// Under the lock: whether the slot of `next`, the oldest block not yet
// consumed, is full or done.
bool next_ready(const pass& p) {
  const slot_turn& slot = p.slots[p.slot_of(p.next)];
  return !p.is_over() && slot.block.load(std::memory_order_relaxed) == p.next &&
         (slot.state == SLOT_FULL || slot.state == SLOT_DONE);
}

// Under the lock: takes the consumer's turn for the slot of block
// `sequence` where the turn is free, the block is the oldest not yet
// consumed, and its slot is full or done.
bool take_turn(pass& p, std::size_t sequence) {
  if (p.consuming || p.next != sequence || !next_ready(p)) return false;
  p.consuming = true;
  return true;
}

// Claims the next block for the worker, once its slot is free, and reads
// it; false when there is none to claim, or the pass is over.
bool claim(pass& p, worker& w) {
  std::unique_lock<std::mutex> stream_turn;
  if (p.is_stream) stream_turn = std::unique_lock<std::mutex>(p.stream_turn);
  schedule_point();
  std::size_t sequence;
  {
    std::unique_lock<std::mutex> held(p.lock);
    for (;;) {
      if (p.is_over() || p.claimed.load(std::memory_order_relaxed) > p.last)
        return false;
      if (claimable(p)) break;
      wait_to_claim(p, held);
    }
    sequence = p.claimed.load(std::memory_order_relaxed);
    p.claimed.store(sequence + 1, std::memory_order_relaxed);
  }
  if (p.is_stream)
    read_stream_block(p.stream, w.block, sequence);
  else
    read_file_block(p.file, w.block, sequence);
  if (w.block.cut.ends_input) {
    std::lock_guard<std::mutex> held(p.lock);
    p.last = std::min(p.last, sequence);
  }
  return true;
}

// The turn's holder, with nothing ready behind, lets the program hand on
// what it kept back, then gives the turn back.
// Where the slot of `next` became ready meanwhile, it keeps the turn, and
// gives true with the slot's index.
bool give_back_turn(pass& p, std::size_t& index) {
  pass_end flushed = p.program.flush();
  schedule_point();
  if (flushed != PASS_COMPLETE) {
    std::lock_guard<std::mutex> held(p.lock);
    p.consuming = false;
    return end_pass(p, flushed);
  }
  std::lock_guard<std::mutex> held(p.lock);
  if (next_ready(p)) {
    index = p.slot_of(p.next);
    return true;
  }
  p.consuming = false;
  return false;
}

// The turn's holder consumes the slot of the oldest block, full or done,
// and moves the slot on; then the slots behind it, as long as they are
// ready, and gives the turn back.
void consume_from(pass& p, std::size_t index) {
  for (;;) {
    schedule_point();
    const pass_end consumed = p.program.consume(index);
    schedule_point();
    std::unique_lock<std::mutex> held(p.lock);
    slot_turn& slot = p.slots[index];
    pass_end got = consumed;
    bool ends = false;
    // A full slot goes on with the same block; a done one is freed for the
    // block n behind it.
    if (slot.state == SLOT_DONE) {
      // What consume found comes first: the results in front of a stop are
      // handed on before it, and a read error comes behind the block's
      // last record.
      if (got == PASS_COMPLETE)
        got = slot.result != PASS_COMPLETE    ? slot.result
              : slot.fault == FAULT_READ      ? PASS_READ_ERROR
              : slot.fault == FAULT_NO_MEMORY ? PASS_NO_MEMORY
                                              : PASS_COMPLETE;
      ends = slot.ends_input;
      slot.block.store(slot.block.load(std::memory_order_relaxed) +
                           p.slot_count,
                       std::memory_order_release);
      ++p.next;
    }
    slot.state = SLOT_OPEN;
    if (got != PASS_COMPLETE || ends) {
      p.consuming = false;
      end_pass(p, got);
      return;
    }
    const bool ready = next_ready(p);
    const std::size_t next = p.slot_of(p.next);
    const bool unpark = wakes_a_worker(p);
    held.unlock();
    schedule_point();
    // Woken outside the lock, the worker need not wait for it as well: the
    // worker of a full slot, which waits for it to be emptied, and a parked
    // one.
    slot.changed.notify_all();
    if (unpark) p.unparked.notify_one();
    if (ready)
      index = next;
    else if (!give_back_turn(p, index))
      return;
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
    consume_from(p, index);
    held.lock();
  }
  slot.changed.wait(held,
                    [&] { return slot.state != SLOT_FULL || p.is_over(); });
  return !p.is_over();
}

// Runs the claimed block into its slot, and leaves the slot done; where the
// turn is free, consumes it and the ready slots behind it.
void run_claimed(pass& p, worker& w) {
  const std::size_t sequence = w.block.sequence;
  const std::size_t index = p.slot_of(sequence);
  run_end got;
  fault_point::before_run(sequence);
  while ((got = p.program.run(w.block, index)).paused)
    if (!slot_full(p, sequence)) return;
  fault_point::after_run(sequence);
  schedule_point();
  std::unique_lock<std::mutex> held(p.lock);
  slot_turn& slot = p.slots[index];
  slot.result = got.end;
  slot.ends_input = w.block.cut.ends_input;
  slot.fault = w.block.cut.fault;
  slot.state = SLOT_DONE;
  if (!take_turn(p, sequence)) return;
  held.unlock();
  consume_from(p, index);
}

void work(pass& p, worker& w) {
  while (claim(p, w)) {
    run_claimed(p, w);
    if (w.held && p.let_go.load(std::memory_order_relaxed)) {
      release_thread(p.placement);
      w.held = false;
    }
  }
}

// The index-th worker that this thread started.
void start_work(pass& p, worker& w, int index) {
  w.held = place_thread(p.placement, index);
  work(p, w);
}

// Runs the pass with the slots made, on up to threads workers: false where
// the pass's own memory cannot be had, before any of the input is read.
bool run_workers(pass_input& input, slot_program& program, std::size_t slots,
                 int threads, std::size_t block_size, pass_end& end) {
  std::unique_ptr<slot_turn[]> turns;
  std::unique_ptr<worker> first;
  try {
    turns.reset(new slot_turn[slots]);
    first = new_worker();
  } catch (const std::bad_alloc&) {
    return false;
  }
  pass p(program, input, std::move(turns), slots, block_size);
  // This thread takes the first block. An input that fits in it needs no
  // other thread.
  if (!claim(p, *first)) {
    end = p.end;
    return true;
  }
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
        fault_point::before_thread_start();
        workers.push_back(new_worker());
        threads_started.emplace_back(start_work, std::ref(p),
                                     std::ref(*workers.back()), i);
      }
    } catch (const std::bad_alloc&) {
    } catch (const std::system_error&) {
    }
    // This thread is one of the workers, and is placed as they are.
    if (!threads_started.empty()) first->held = place_thread(p.placement, 0);
  }
  fault_point::pass_started(
      static_cast<int>(threads_started.size()) + 1,
      ledger::pass_at_most(threads, program.room) +
          (input.in_chunks()          ? ledger::gzip_chunks_most(input.threads)
           : input.form == TEXT_INPUT ? 0
                                      : ledger::DECODING) +
          std::uint64_t{THREAD_STACK_SIZE} * static_cast<unsigned>(threads));
  run_claimed(p, *first);
  work(p, *first);
  for (std::thread& t : threads_started) t.join();
  if (first->held) release_thread(p.placement);
  end = p.end;
  return true;
}

} // namespace

pass_end run_slot_pass(int fd, slot_program& program, int threads,
                       std::size_t block_size) {
  fault_point::pass_begins();
  const field_cutting cutting(program.fields);
  pass_input input(fd, threads, program.fields.last > 0 ? &cutting : nullptr);
  if (input.opened == READ_NO_MEMORY) return PASS_NO_MEMORY;
  if (input.form == UNREAD_INPUT) return PASS_FORM_NOT_READ;
  if (input.several_entries) return PASS_SEVERAL_FILES;
  block_size = std::min(block_size, PASS_BLOCK_SIZE);
  // A file has work for no more workers than it has blocks. A worker's
  // start costs about what a few blocks of text take, and the pass waits
  // for every start, so that a file of n blocks of text goes fastest on
  // about the square root of n workers, and one more.
  const std::int64_t size = input.is_file ? regular_file_size(fd) : -1;
  if (size >= 0) {
    const std::uint64_t left =
        std::max(static_cast<std::uint64_t>(size), input.start) - input.start;
    const std::uint64_t blocks =
        std::max<std::uint64_t>(1, (left + block_size - 1) / block_size);
    const std::uint64_t most = input.form == TEXT_INPUT
                                   ? std::min(blocks, square_root(blocks) + 1)
                                   : blocks;
    if (most < static_cast<std::uint64_t>(input.workers))
      input.workers = static_cast<int>(most);
  }
  // Where the memory for the pass cannot be had, fewer workers need less;
  // a pass without memory has read nothing of the input's text.
  for (threads = input.workers;; threads /= 2) {
    const std::size_t slots = ledger::slots_for(threads);
    pass_end end = PASS_NO_MEMORY;
    if (program.make_slots(slots) &&
        run_workers(input, program, slots, threads, block_size, end)) {
      // A record or a Ctrl-Z that ends the pass in a damaged member or
      // frame is garbled text: the damage is what the run reports.
      const bool stopped = end == PASS_TOO_FEW_FIELDS ||
                           end == PASS_RECORD_TOO_LARGE ||
                           (end == PASS_COMPLETE && !input.read_to_end());
      if (stopped && input.form != TEXT_INPUT && input.fails_within_member())
        end = PASS_READ_ERROR;
      return end;
    }
    if (threads <= 1) return PASS_NO_MEMORY;
    // The decoders leave their memory too, as fewer workers need less.
    input.decode_on_fewer(threads / 2);
    if (input.opened == READ_NO_MEMORY) return PASS_NO_MEMORY;
  }
}
