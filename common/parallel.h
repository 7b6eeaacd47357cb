// The pass spread over worker threads, with the result of the pass on one
// thread. One thread reads the input in blocks and cuts them at record
// boundaries; each block is a whole input of its own, which a worker takes
// apart with the same reader and field rule as the pass on one thread; and
// the results of the blocks are handed on strictly in record order, so
// that a sum is added up and an extract written exactly as on one thread.
#pragma once

#include "pass.h"
#include "record.h"

#include <cstddef>

// Beyond this many workers the pass is no faster: one thread reads the
// input, and a few take it apart as fast as it comes.
inline constexpr int MAX_PASS_THREADS = 16;

// The threads a pass uses: FIELDTOOLS_THREADS when it is a whole number of
// 1 or more, else the processors this process may run on; at most
// MAX_PASS_THREADS.
int pass_threads(const char* setting, int processors);

// Blocks in flight: read, being taken apart, or waiting for their turn.
inline int pass_slots(int threads) {
  return 2 * threads + 2;
}

class block_turn;

// One program's part in the parallel pass.
class block_pass {
public:
  virtual ~block_pass() = default;

  // Runs the program's pass over the records of one block, keeping the
  // results in the block's slot (turn.slot() < pass_slots(threads)). When
  // the slot is full it calls turn.hand_on_early(). Gives how the pass
  // ended within the block.
  virtual pass_end run_block(input_file& block, record& rec,
                             block_turn& turn) = 0;

  // Hands the results kept in a slot on, in record order, and empties the
  // slot; false when they could not be written. Called for one block at a
  // time, in the order of the blocks.
  virtual bool hand_on(int slot) = 0;

protected:
  block_pass() = default;
  block_pass(const block_pass&) = default;
  block_pass& operator=(const block_pass&) = default;
};

struct parallel_pass;

// The place of the block being run among all the blocks.
class block_turn {
public:
  block_turn(parallel_pass& pass, std::size_t sequence, int slot)
      : pass_(pass), sequence_(sequence), slot_(slot) {}
  int slot() const { return slot_; }

  // Waits until every block before this one has been handed on, then hands
  // this one's results so far on. False when the pass stopped at an earlier
  // block or the results could not be written: the run of this block is
  // then to be given up.
  bool hand_on_early();

private:
  parallel_pass& pass_;
  std::size_t sequence_;
  int slot_;
};

// The largest block the parallel pass reads at once.
inline constexpr std::size_t PASS_BLOCK_SIZE = INPUT_BLOCK_SIZE;

// Runs the pass over the input fd with up to threads workers, reading
// block_size bytes at a time (at most PASS_BLOCK_SIZE). An input that fits
// in one block is taken on this thread alone. Gives how the pass ended: at
// the first block, in order, that did not complete, or at a read error
// behind the last whole record read.
pass_end run_parallel_pass(int fd, block_pass& program, int threads,
                           std::size_t block_size = PASS_BLOCK_SIZE);
