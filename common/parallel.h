// The pass over the records of an input, spread over worker threads, with
// the result of the pass on one thread, byte for byte.
//
// The input is cut into blocks of whole records (block_cut.h). Workers claim
// the blocks in order, read each one and run the program over its records
// into a slot of their own. The slots are consumed strictly in block order,
// by one thread at a time, the holder of the consumer's turn: it adds the
// values up, or writes the lines.
//
// What makes it right, all of it kept under the pass's one lock:
// - Block s goes to slot s % n, once block s - n has been consumed: each
//   slot names the block that has it, or is next to have it. A slot is FREE
//   until that block is claimed, RUNNING while a worker runs it, FULL while
//   the worker waits for it to be emptied, and DONE when the run is over.
//   Only the turn's holder sets it back: FULL to RUNNING, and DONE to FREE
//   for block s + n.
// - Blocks are claimed in order, a stream's read in that order too, and
//   none is claimed behind the block known to end the input.
// - The consumer's turn is taken only for the slot of `next`, the oldest
//   block not yet consumed, once that slot is FULL or DONE, and by one
//   thread at a time; consuming a DONE slot moves `next` on. So results go
//   on in record order, one slot after the other.
// - Only the turn's holder ends the pass: at the first block, in order,
//   that ends the input or stops the pass. From then on nothing is
//   consumed, and every thread stops at its next step.
// Who takes the turn: the worker that makes the slot of `next` full or
// done, where the turn is free; it goes on with the ready slots behind. So
// results are consumed in the cache that made them, and no thread waits to
// be woken for it. The thread that started the pass is one of the workers;
// on one thread it consumes each slot as soon as it is full or done.
#pragma once

#include "pass.h"
#include "record.h"

#include <cstddef>
#include <memory>
#include <new>

// Beyond this many workers the pass is no faster: the input is read, and
// the results consumed, by one thread at a time.
inline constexpr int MAX_PASS_THREADS = 16;

// The threads a pass uses: FIELDTOOLS_THREADS when it is a whole number of
// 1 or more, else the processors this process may run on; at most
// MAX_PASS_THREADS.
int pass_threads(const char* setting, int processors);

// The largest block the pass reads at once.
inline constexpr std::size_t PASS_BLOCK_SIZE = std::size_t{256} * 1024;

// What the holder of the consumer's turn can have of the block whose slot it
// consumes: the block read again, for a program that kept less of its run
// than it turns out to need.
class block_replay {
public:
  // The block read and cut again as for its run, with a record to read it
  // with; null where it cannot be read again: a stream, or memory for it
  // that could not be had. A block that can is run with
  // input_file::replayable set.
  virtual input_file* read_again(record*& rec) = 0;

protected:
  block_replay() = default;
  block_replay(const block_replay&) = default;
  block_replay& operator=(const block_replay&) = default;
  ~block_replay() = default;
};

// The pass's view of a program: its slots by number.
class slot_program {
public:
  virtual pass_end run(input_file& block, record& rec, std::size_t slot) = 0;
  virtual pass_end consume(std::size_t slot, bool goes_on, bool behind,
                           block_replay& again) = 0;

protected:
  slot_program() = default;
  slot_program(const slot_program&) = default;
  slot_program& operator=(const slot_program&) = default;
  ~slot_program() = default;
};

pass_end run_slot_pass(int fd, slot_program& program, std::size_t slots,
                       int threads, std::size_t block_size);

// Runs the pass over the input fd with up to threads workers, the calling
// thread one of them, reading block_size bytes at a time (at most
// PASS_BLOCK_SIZE). The program gives
// what a block's run fills, as its type slot, and two functions:
//
//   pass_end run(input_file& block, record& rec, slot& s);
//     Takes the records of the block into s, from where the last run of the
//     block stopped, until the block ends (PASS_COMPLETE), a record stops
//     the pass, or s is full (PASS_SLOT_FULL): the block's next run then
//     goes on once s has been consumed.
//   pass_end consume(slot& s, bool goes_on, bool behind,
//                    block_replay& again);
//     Hands on, in record order, what s holds and empties it: gives
//     PASS_COMPLETE, or what ends the pass there (it could not be written,
//     or the block read again could not be read as before). It runs on any
//     of the threads, one at a time. With goes_on, the next block runs into
//     this same slot, behind what it holds (on one thread): what s holds
//     may stay in it until it is full or the pass ends. With behind, s was
//     ready as soon as the slot before it was consumed: the consumer is
//     behind the workers. again reads the block of s again, once its run
//     has ended.
//
// Gives how the pass ended: at the first event in record order that ended
// it, as on one thread. Workers whose memory or thread cannot be had are
// fewer workers, down to the calling thread alone; PASS_NO_MEMORY when even
// that one's memory cannot be had.
template <typename Program>
pass_end run_pass(int fd, Program& program, int threads,
                  std::size_t block_size = PASS_BLOCK_SIZE) {
  using slot = typename Program::slot;
  struct adapter final : slot_program {
    adapter(Program& program, slot* slots) : program_(program), slots_(slots) {}
    pass_end run(input_file& block, record& rec, std::size_t i) override {
      return program_.run(block, rec, slots_[i]);
    }
    pass_end consume(std::size_t i, bool goes_on, bool behind,
                     block_replay& again) override {
      return program_.consume(slots_[i], goes_on, behind, again);
    }
    Program& program_;
    slot* slots_;
  };
  // Where the memory for the pass cannot be had, fewer workers need less;
  // a pass without memory has read nothing.
  for (;; threads /= 2) {
    // Blocks in flight: being run, or done and waiting for their turn.
    std::size_t count =
        threads > 1 ? 2 * static_cast<std::size_t>(threads) + 2 : 1;
    std::unique_ptr<slot[]> slots;
    try {
      // A slot's contents are written before they are read.
      slots.reset(new slot[count]);
    } catch (const std::bad_alloc&) {
    }
    pass_end end = PASS_NO_MEMORY;
    if (slots) {
      adapter view(program, slots.get());
      end = run_slot_pass(fd, view, count, threads, block_size);
    }
    if (end != PASS_NO_MEMORY || threads <= 1) return end;
  }
}
