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
//   slot names the block that has it, or is next to have it. A slot is
//   OPEN from then until block s's run fills it, FULL while the worker
//   waits for it to be emptied, and DONE when the run is over. Only the
//   turn's holder sets it back: FULL to OPEN, and DONE to OPEN for block
//   s + n.
// - Blocks are claimed in order, a stream's read in that order too, and
//   none is claimed behind the block known to end the input.
// - The consumer's turn is taken only for the slot of `next`, the oldest
//   block not yet consumed, once that slot is FULL or DONE, and by one
//   thread at a time; consuming a DONE slot moves `next` on. So results go
//   on in record order, one slot after the other.
// - The turn is given back, and the program's flush run, only where the
//   slot of `next` is not ready; the turn is then taken again at once if it
//   became ready meanwhile, so that no ready slot is left without a
//   consumer.
// - Only the turn's holder ends the pass: at the first event, in record
//   order, that ends the input or stops the pass. From then on nothing is
//   consumed, and every thread stops at its next step.
// Who takes the turn: the worker that makes the slot of `next` full or
// done, where the turn is free; it goes on with the ready slots behind. So
// results are consumed in the cache that made them, and no thread waits to
// be woken for it. The thread that started the pass is one of the workers;
// on one thread it consumes each slot as soon as it is full or done.
//
// A worker whose next block to claim has no free slot yet waits for it: a
// few microseconds awake, which is as long as the turn's holder takes to
// free one when the workers are the slower side, then parked. The turn's
// holder wakes a parked worker only where the slots free to claim pile up,
// so that where the turn's holder is the slower side, the workers that it
// needs stay awake and the others asleep, and none is woken for every
// block. A worker that sleeps costs no processor time.
#pragma once

#include "format/line_cut.h"
#include "pass/block_read.h"
#include "pass/ledger.h"
#include "pass/program.h"

#include <concepts>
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

// A program that the pass runs: what a block's run fills, as its type slot;
// the room that the memory ledger gives it, as ROOM (pass/ledger.h); and
//   run(block, s)  takes the records of the block into s, from where the
//                  block's last run paused, until the block ends or a
//                  record stops the pass, or pauses with s full: the
//                  block's next run then goes on once s has been consumed.
//                  It runs on any worker, for any slot but the one being
//                  consumed.
//   consume(s)     hands on, in record order, what s holds, and empties it:
//                  gives PASS_COMPLETE, or what ends the pass there. It runs
//                  on the turn's holder, one thread at a time.
// and, where the program has one,
//   flush()        runs on the turn's holder when it gives the turn back
//                  with nothing ready behind: what consume kept back may
//                  be handed on then, while the workers go on. It gives
//                  what consume gives.
//   fields()       the fields of a record that its runs read, where only
//                  those are read: the text of a compressed input may then
//                  wait cut down to them (format/line_cut.h).
//   slots_made(n)  is told how many slots the pass made. With one, each
//                  run follows, on the same thread, the consumption of
//                  everything in front of it, and may hand its records on
//                  itself.
template <typename Program>
concept pass_program = requires(Program& program, typename Program::slot& s,
                                block_buffer& block) {
  { Program::ROOM } -> std::convertible_to<ledger::program_room>;
  { program.run(block, s) } -> std::same_as<run_end>;
  { program.consume(s) } -> std::same_as<pass_end>;
};

template <typename Program>
concept flushing_program = pass_program<Program> && requires(Program& program) {
  { program.flush() } -> std::same_as<pass_end>;
};

template <typename Program>
concept counting_program = pass_program<Program> &&
    requires(Program& program, std::size_t count) {
  program.slots_made(count);
};

template <typename Program>
concept field_reading_program = pass_program<Program> &&
    requires(const Program& program) {
  { program.fields() } -> std::same_as<fields_read>;
};

// The pass's view of a program: its slots by number.
class slot_program {
public:
  // Makes count slots, in place of any made before: false where their
  // memory cannot be had.
  virtual bool make_slots(std::size_t count) = 0;
  virtual run_end run(block_buffer& block, std::size_t slot) = 0;
  virtual pass_end consume(std::size_t slot) = 0;
  virtual pass_end flush() = 0;

  ledger::program_room room;
  fields_read fields; // none where the program may read any

protected:
  explicit slot_program(ledger::program_room room) : room(room) {}
  slot_program(const slot_program&) = default;
  slot_program& operator=(const slot_program&) = default;
  ~slot_program() = default;
};

// Runs the pass over the input fd with up to threads workers, the calling
// thread one of them, reading block_size bytes at a time (at most
// PASS_BLOCK_SIZE).
//
// Gives how the pass ended: at the first event in record order that ended
// it, as on one thread. Workers whose memory or thread cannot be had are
// fewer workers, down to the calling thread alone; PASS_NO_MEMORY when even
// that one's memory cannot be had, or a decoder's.
pass_end run_slot_pass(int fd, slot_program& program, int threads,
                       std::size_t block_size);

template <pass_program Program>
pass_end run_pass(int fd, Program& program, int threads,
                  std::size_t block_size = PASS_BLOCK_SIZE) {
  using slot = typename Program::slot;
  struct adapter final : slot_program {
    explicit adapter(Program& program)
        : slot_program(Program::ROOM), program_(program) {
      if constexpr (field_reading_program<Program>) fields = program.fields();
    }
    bool make_slots(std::size_t count) override {
      slots_.reset();
      try {
        // A slot's contents are written before they are read.
        slots_.reset(new slot[count]);
      } catch (const std::bad_alloc&) {
        return false;
      }
      if constexpr (counting_program<Program>) program_.slots_made(count);
      return true;
    }
    run_end run(block_buffer& block, std::size_t i) override {
      return program_.run(block, slots_[i]);
    }
    pass_end consume(std::size_t i) override {
      return program_.consume(slots_[i]);
    }
    pass_end flush() override {
      if constexpr (flushing_program<Program>)
        return program_.flush();
      else
        return PASS_COMPLETE;
    }
    Program& program_;
    std::unique_ptr<slot[]> slots_;
  };
  adapter view(program);
  return run_slot_pass(fd, view, threads, block_size);
}
