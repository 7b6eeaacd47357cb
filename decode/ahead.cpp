/*
 * Decodes compressed input on background threads while one reader takes the text in its original
 * order. Threads take chunks from a shared pool, fill them and pass them on through a queue of
 * their own; the reader copies the text out and frees them. A plain stream has one thread, while a
 * frame walk lets several claim frames, and frame_queue_ tells the reader whose queue holds the
 * next one. lock_ guards the free list, the queues and the claims, but a chunk's text is handled
 * without it, by its one current holder. Reading needs a start that gave true, or it would wait
 * forever.
 */
#include "decode/ahead.h"

#include "platform/platform.h"
#include "test_hooks/fault_points.h"
#include "test_hooks/schedule_stress.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace {

// What a chunk filled from the decoder says of what follows it.
enum fill_end {
  FILL_GOES_ON,    // the frame goes on
  FILL_FRAME_ENDS, // the frame has ended; the next one is to be claimed
  FILL_STOPS       // the input has ended or failed, or the reader is gone
};

} // namespace

decode_ahead::decode_ahead(std::unique_ptr<text_decoder> decoder)
    : stream_decoder_(std::move(decoder)), pool_(STREAM_CHUNKS) {
  queues_.push_back(std::make_unique<queue>());
}

decode_ahead::decode_ahead(int fd, std::uint64_t start, std::uint64_t window,
                           int threads, int cut_threads,
                           const text_cutting* cutting)
    : walk_(std::make_unique<zstd_frame_walk>(fd, start)) {
  // Decided in the first round, after which the loop's bound may change to cut_threads and each
  // further queue gets its own cutter.
  bool cut = false;
  // Fewer threads where the memory for their windows cannot be had.
  for (int i = 0; i < (cut ? cut_threads : threads); ++i) {
    auto q = std::make_unique<queue>();
    q->bytes = std::make_unique<compressed_bytes>(fd);
    q->decoder = zstd_decoder(*q->bytes);
    bool made = q->decoder->make_room(window);
    try {
      if (made && cutting && (cut || i == 0)) q->cutter = cutting->make();
    } catch (const std::bad_alloc&) {
      made = false;
    }
    if (!made) {
      // Without a single queue nothing could decode, so only then does the failure reach the
      // caller.
      if (queues_.empty()) throw std::bad_alloc();
      break;
    }
    // The first thread tells whether the text is cut.
    if (i == 0 && q->cutter) {
      cut = cutting_pays(*q, start) || fault_point::frames_always_cut();
      if (!cut) q->cutter.reset();
    }
    queues_.push_back(std::move(q));
  }
  // Limits how many frames are claimed ahead of the reader, so that a slot, reused modulo this
  // size, is not overwritten before its frame has been read.
  frame_queue_.resize(2 * queues_.size());
  const std::uint64_t windows = queues_.size() * (window + FRAME_THREAD_MEMORY);
  // The min keeps the unsigned subtraction from wrapping when the windows alone exceed
  // FRAME_MEMORY; the pool then gets its lower bound, STREAM_CHUNKS.
  const std::uint64_t left = FRAME_MEMORY - std::min(windows, FRAME_MEMORY);
  pool_.resize(
      std::clamp<std::size_t>(left / CHUNK_SIZE, STREAM_CHUNKS, FRAME_CHUNKS));
  if (cut) reserve_ = CUT_RESERVE;
}

// Tries the cutter on up to CUT_PIECE bytes of text and accepts it when at most three quarters
// remain: 1000 bytes must come down to 750 or fewer. Decoder and cutter are then reset, since the
// same two go on to handle real frames.
bool decode_ahead::cutting_pays(queue& q, std::uint64_t start) {
  q.bytes->read_extent(start, compressed_bytes::TO_THE_END);
  std::size_t size = 0;
  while (size < CUT_PIECE) {
    const text_read got =
        q.decoder->decode(q.cutter->room() + size, CUT_PIECE - size);
    if (got.status != READ_TEXT) break;
    size += got.size;
  }
  const std::unique_ptr<char[]> kept(new char[CUT_OUT + CUT_SLACK]);
  const bool pays = 4 * q.cutter->cut(size, kept.get(), true) <= 3 * size;
  q.decoder->restart();
  q.cutter->begin();
  return pays;
}

decode_ahead::~decode_ahead() {
  {
    std::lock_guard<std::mutex> held(lock_);
    // Set under the lock, so that a thread between testing its condition and going to sleep cannot
    // miss the wake-up. A thread that is busy decoding notices it at its next chunk or claim.
    stopping_ = true;
    for (const auto& q : queues_) q->room.notify_all();
  }
  moved_on_.notify_all();
  claimed_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool decode_ahead::start() {
  use_small_thread_stacks();
  try {
    pool_bytes_.reset(new char[pool_.size() * CHUNK_SIZE]);
    for (std::size_t i = 0; i < pool_.size(); ++i)
      pool_[i].bytes = pool_bytes_.get() + i * CHUNK_SIZE;
    // Each ring is as long as the whole pool, so it cannot overflow even if one queue holds every
    // chunk.
    for (const auto& q : queues_) q->chunks.resize(pool_.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (std::size_t i = pool_.size(); i-- > 0;) free_.push_back(i);
  // Where a thread cannot be had, fewer threads decode: the frames are
  // claimed by the threads that run.
  try {
    for (std::size_t i = 0; i < queues_.size(); ++i) {
      fault_point::before_thread_start();
      if (walk_)
        threads_.emplace_back(&decode_ahead::decode_frames, this,
                              std::ref(*queues_[i]), i);
      else
        threads_.emplace_back(&decode_ahead::decode_stream, this,
                              std::ref(*queues_[i]));
    }
  } catch (const std::system_error&) {
  }
  return !threads_.empty();
}

// The frame being read may take the last chunk; a later one must leave reserve_ chunks for each
// frame of its lead. With reserve_ at 4 and the reader at frame 5, frame 7 needs more than 8 free.
// The reader frees only chunks of its own frame, so threads far ahead must not drain the pool.
bool decode_ahead::may_take(std::size_t frame) const {
  return frame == reader_frame_
             ? !free_.empty()
             : free_.size() > reserve_ * (frame - reader_frame_);
}

// Call with lock_ held. Wakes just one thread, the one with the earliest frame that may go on;
// take_chunk calls this again, so that wake-ups pass along while chunks last.
void decode_ahead::wake_nearest() {
  queue* nearest = nullptr;
  for (const auto& q : queues_)
    if (q->waits_for != NOTHING && may_take(q->waits_for) &&
        (!nearest || q->waits_for < nearest->waits_for))
      nearest = q.get();
  if (nearest) nearest->room.notify_one();
}

decode_ahead::chunk* decode_ahead::take_chunk(queue& q, std::size_t frame,
                                              std::size_t& index) {
  std::unique_lock<std::mutex> held(lock_);
  // Tells wake_nearest which frame this thread is waiting for; without it the thread would not be
  // woken for a free chunk.
  q.waits_for = frame;
  q.room.wait(held, [&] { return stopping_ || may_take(frame); });
  q.waits_for = NOTHING;
  if (stopping_) return nullptr;
  index = free_.back();
  free_.pop_back();
  // What is left may be for another.
  wake_nearest();
  chunk& c = pool_[index];
  c.size = 0;
  c.frame_ends = c.member_ends = c.input_ends = false;
  c.fault = READ_TEXT;
  return &c;
}

int decode_ahead::hand_on(queue& q, std::size_t index) {
  schedule_point();
  const chunk& c = pool_[index];
  // Worked out before the chunk is queued: afterwards the reader may free it and another thread
  // may refill it.
  const int end = c.fault != READ_TEXT || c.input_ends ? FILL_STOPS
                  : c.frame_ends                       ? FILL_FRAME_ENDS
                                                       : FILL_GOES_ON;
  {
    std::lock_guard<std::mutex> held(lock_);
    q.chunks[q.filled % q.chunks.size()] = index;
    ++q.filled;
  }
  q.changed.notify_one();
  return end;
}

// Gives true when the decoder has ended or failed, false when the room is full or a stream's
// member has ended. Text decoded before a fault stays counted in size, so the reader still gets it
// ahead of the fault.
bool decode_ahead::decode_into(text_decoder& decoder, chunk& c, char* into,
                               std::size_t room, std::size_t& size,
                               bool frame_ends_at_zero) {
  while (size < room) {
    const text_read got = decoder.decode(into + size, room - size);
    if (got.status == READ_END) {
      (frame_ends_at_zero ? c.frame_ends : c.input_ends) = true;
      return true;
    }
    if (got.status != READ_TEXT) {
      c.fault = got.status;
      return true;
    }
    size += got.size;
    // A stream's chunk ends with a member, so that the reader can tell
    // where each ends.
    if (stream_decoder_ && !decoder.in_member()) {
      c.member_ends = true;
      return false;
    }
  }
  return false;
}

int decode_ahead::fill(queue& q, std::size_t frame, bool frame_ends_at_zero) {
  std::size_t index;
  chunk* c = take_chunk(q, frame, index);
  if (!c) return FILL_STOPS;
  text_decoder& decoder = stream_decoder_ ? *stream_decoder_ : *q.decoder;
  if (!q.cutter) {
    // When a frame's text ends exactly at the chunk's end, the decoder reports the end only on the
    // next call, in an empty chunk; the reader steps over that one and still sees its flag.
    decode_into(decoder, *c, c->bytes, CHUNK_SIZE, c->size, frame_ends_at_zero);
    return hand_on(q, index);
  }
  // Cut a piece at a time, while the chunk has room for what it may give.
  bool over = false;
  while (!over && c->size + CUT_OUT + CUT_SLACK <= CHUNK_SIZE) {
    std::size_t size = 0;
    over = decode_into(decoder, *c, q.cutter->room(), CUT_PIECE, size,
                       frame_ends_at_zero);
    c->size += q.cutter->cut(size, c->bytes + c->size, over);
  }
  return hand_on(q, index);
}

void decode_ahead::decode_stream(queue& q) {
  while (fill(q, 0, false) == FILL_GOES_ON) {
  }
}

bool decode_ahead::claim_frame(std::size_t index, frame_extent& extent,
                               frame_step& step, std::size_t& frame) {
  std::unique_lock<std::mutex> held(lock_);
  moved_on_.wait(held, [&] {
    return frames_claimed_ < reader_frame_ + frame_queue_.size() || stopping_;
  });
  if (stopping_ || frames_over_) return false;
  // Walking under the lock gives frames their numbers in input order, whichever thread claims
  // them.
  step = walk_->next(extent);
  // The step that ends the walk is claimed like a frame too, so that one thread hands the reader a
  // chunk that ends the input.
  frames_over_ = step != FRAME_FOUND;
  frame = frames_claimed_++;
  frame_queue_[frame % frame_queue_.size()] = index;
  held.unlock();
  schedule_point();
  claimed_.notify_all();
  return true;
}

void decode_ahead::decode_frames(queue& q, std::size_t index) {
  frame_extent extent{};
  frame_step step{};
  std::size_t frame = 0;
  while (claim_frame(index, extent, step, frame)) {
    if (step == FRAMES_END) {
      // The input ends here: an empty chunk says so.
      std::size_t at;
      chunk* c = take_chunk(q, frame, at);
      if (!c) return;
      c->input_ends = true;
      hand_on(q, at);
      return;
    }
    q.decoder->restart();
    if (q.cutter) q.cutter->begin();
    q.bytes->read_extent(extent.offset, extent.size);
    // A frame ends where its extent does; the rest of a broken file ends
    // the input where it ends.
    const bool whole_frame = step == FRAME_FOUND;
    int got;
    while ((got = fill(q, frame, whole_frame)) == FILL_GOES_ON) {
    }
    if (got == FILL_STOPS) return;
  }
}

void decode_ahead::hold_next() {
  std::unique_lock<std::mutex> held(lock_);
  queue* q = queues_[0].get();
  if (walk_) {
    // Until the frame is claimed, its slot in frame_queue_ may still name the queue of an older
    // frame.
    claimed_.wait(held, [&] { return frames_claimed_ > reader_frame_; });
    q = queues_[frame_queue_[reader_frame_ % frame_queue_.size()]].get();
  }
  q->changed.wait(held, [&] { return q->filled > q->read; });
  holding_ = q->chunks[q->read % q->chunks.size()];
  ++q->read;
  at_ = 0;
}

void decode_ahead::free_held() {
  const chunk& c = pool_[holding_];
  // The flags are copied first, because a thread may reset the chunk as soon as its index is on
  // the free list.
  const bool frame_ends = c.frame_ends;
  const bool input_ends = c.input_ends;
  const read_status fault = c.fault;
  schedule_point();
  {
    std::lock_guard<std::mutex> held(lock_);
    free_.push_back(holding_);
    // Must precede wake_nearest, since may_take measures each waiting frame against reader_frame_.
    if (frame_ends) ++reader_frame_;
    wake_nearest();
  }
  if (frame_ends) moved_on_.notify_all();
  holding_ = NOTHING;
  if (fault != READ_TEXT || input_ends)
    over_ = fault != READ_TEXT ? fault : READ_END;
}

// Gives at most the rest of one chunk, so a call may return less than was asked for. An end or
// fault counts only once the text before it has been read, and is then repeated on every later
// call.
text_read decode_ahead::read(char* into, std::size_t size) {
  for (;;) {
    if (over_ != READ_TEXT) return {0, over_};
    if (holding_ == NOTHING) hold_next();
    const chunk& c = pool_[holding_];
    if (at_ < c.size) {
      const std::size_t n = std::min(size, c.size - at_);
      std::memcpy(into, c.bytes + at_, n);
      at_ += n;
      return {n, READ_TEXT};
    }
    // The chunk has been read: it is free again.
    free_held();
  }
}

// Discards text up to the end of the current member or frame, and gives true only if READ_FAILED
// comes first; other faults and the end of the input give false. A chunk read to its last byte is
// still held, so a member ending exactly there is recognised.
bool decode_ahead::fails_within_member() {
  for (;;) {
    if (over_ != READ_TEXT) return over_ == READ_FAILED;
    if (holding_ == NOTHING) hold_next();
    const chunk& c = pool_[holding_];
    const bool ends = (c.member_ends || c.frame_ends) && c.fault == READ_TEXT;
    free_held();
    if (ends) return false;
  }
}
