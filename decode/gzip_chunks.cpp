#include "decode/gzip_chunks.h"

#include "decode/inflate.h"
#include "platform/platform.h"
#include "test_hooks/fault_points.h"
#include "test_hooks/schedule_stress.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace db = deflate_blocks;

gzip_chunks::chunk::chunk()
    : text(TEXT_ROOM), window(new unsigned char[db::WINDOW]) {}

gzip_chunks::gzip_chunks(int fd, std::uint64_t start, int threads,
                         std::size_t chunk_size)
    : fd_(fd), start_(start),
      size_(static_cast<std::uint64_t>(
          std::max<std::int64_t>(0, regular_file_size(fd)))),
      chunk_size_(std::clamp<std::size_t>(chunk_size, 1, CHUNK_SIZE)),
      next_from_(start), link_window_(new unsigned char[db::WINDOW]),
      link_scratch_(new unsigned char[db::WINDOW]) {
  for (std::size_t i = 0; i < chunks_for(threads); ++i)
    chunks_.push_back(std::make_unique<chunk>());
  linked_.resize(chunks_.size());
  for (int i = 0; i < threads; ++i) {
    inputs_.emplace_back(new unsigned char[INPUT_MEMORY]);
    wholes_.push_back(whole_member_inflate());
  }
  here_ = std::make_unique<chunk>();
  here_input_.reset(new unsigned char[INPUT_MEMORY]);
  // The file's first member tells whether its members say their size.
  bool failed = false;
  const std::size_t got =
      read_full_at(fd_, reinterpret_cast<char*>(here_input_.get()),
                   SIZED_HEADER, start_, failed);
  note_read_again(got);
  sized_members_ =
      db::find_sized_member({here_input_.get(), got, start_, true}, 0, 1) == 0;
  at_ = link_at_ = {start * 8, true};
}

gzip_chunks::~gzip_chunks() {
  {
    std::lock_guard<std::mutex> held(lock_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool gzip_chunks::start() {
  use_small_thread_stacks();
  // The threads wait for the lock until all are made: a thread's making
  // waits for the page faults of those already decoding otherwise.
  std::lock_guard<std::mutex> held(lock_);
  try {
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      fault_point::before_thread_start();
      threads_.emplace_back(&gzip_chunks::decode_chunks, this, i);
    }
  } catch (const std::system_error&) {
  }
  return !threads_.empty();
}

std::size_t gzip_chunks::next_size() const {
  // As many compressed bytes as give three quarters of a chunk's room of
  // symbols, by the text that a byte gave lately.
  const std::uint64_t room = TEXT_ROOM / sizeof(db::symbol) * 3 / 4;
  const std::uint64_t fits =
      room * 16 / std::max<std::uint64_t>(text_per_byte_, 1);
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(
      fits, std::min(SMALLEST_CHUNK, chunk_size_), chunk_size_));
}

void gzip_chunks::decode_chunks(std::size_t thread) {
  std::unique_lock<std::mutex> held(lock_);
  for (;;) {
    work_.wait(held, [&] {
      return stopping_ || taken_ < linked_count_ ||
             (next_from_ < size_ && next_ < released_ + chunks_.size());
    });
    if (stopping_) return;
    if (taken_ < linked_count_) {
      // The chunk nearest the reader that has its window.
      chunk* r = linked_[taken_++ % linked_.size()];
      held.unlock();
      r->text.resolve(r->window.get());
      schedule_point();
      held.lock();
      r->resolved = true;
      done_.notify_one();
      continue;
    }
    chunk* c = chunks_[next_ % chunks_.size()].get();
    c->index = next_++;
    c->from = next_from_;
    c->to = std::min(size_, next_from_ + next_size());
    c->stop = c->to * 8;
    next_from_ = c->to;
    c->decoded = c->linked = c->resolved = c->passed = false;
    held.unlock();
    decode(*c, inputs_[thread].get(), *wholes_[thread]);
    schedule_point();
    held.lock();
    c->decoded = true;
    link(held);
  }
}

bool gzip_chunks::read_input(chunk& c, unsigned char* input, std::uint64_t from,
                             std::uint64_t to, std::uint64_t counted) {
  const auto wanted = static_cast<std::size_t>(
      std::min<std::uint64_t>(to - from, INPUT_MEMORY));
  bool failed = false;
  const std::size_t got =
      read_full_at(fd_, reinterpret_cast<char*>(input), wanted, from, failed);
  c.in = {input, got, from, got < wanted};
  // Bytes that another chunk reads too count once, for the progress line.
  if (got > counted) note_read_again(got - counted);
  return !failed;
}

void gzip_chunks::decode(chunk& c, unsigned char* input,
                         db::whole_inflate& whole) {
  c.found = false;
  c.same_block = 0;
  c.behind_empty = 0;
  c.empty_in_front = 0;
  if (!read_input(c, input, c.from, c.to + SLACK, c.to - c.from)) return;
  // Members that say their size (BGZF's) are inflated whole, from the
  // first in the chunk on, by the build's inflate, which is faster.
  const auto size = static_cast<std::size_t>(c.to - c.from);
  const std::size_t member =
      sized_members_ ? db::find_sized_member(c.in, 0, c.index == 0 ? 1 : size)
                     : size;
  if (member < size) {
    c.began = {(c.from + member) * 8, true};
    c.end = c.text.members(c.in, c.began, c.stop, whole);
    if (c.text.end_count() > 0 || c.end == db::RUN_END) {
      c.found = true;
      return;
    }
  }
  if (c.index == 0) {
    // The first member's header begins the first chunk.
    c.began = {start_ * 8, true};
    c.end = c.text.run(c.in, c.began, c.stop, {nullptr, 0}, &whole);
    c.found = true;
    return;
  }
  for (std::uint64_t b = db::inflater::find_block(c.in, c.from * 8, c.stop);
       b < c.stop; b = db::inflater::find_block(c.in, b + 1, c.stop)) {
    c.end = c.text.guess(c.in, {b, false}, c.stop, &whole);
    if (c.end != db::RUN_BAD || c.text.text_size() > 0) {
      c.began = {b, false};
      c.found = true;
      for (unsigned d = 0; d < 32; ++d)
        if (b + d >= 16 && db::inflater::same_block(c.in, b + d - 16, b))
          c.same_block |= std::uint32_t{1} << d;
      c.behind_empty = db::inflater::behind_empty_block(c.in, b);
      c.empty_in_front =
          db::inflater::empty_blocks_in_front(c.in, b, c.from * 8);
      return;
    }
  }
}

void gzip_chunks::window_behind(const db::inflater& text, unsigned char* window,
                                std::size_t& size, unsigned char* scratch) {
  constexpr std::size_t W = db::WINDOW;
  const std::size_t total = text.text_size();
  const std::size_t n = std::min(total, W);
  // The bytes of the window before that are still within 32 KiB, then
  // the text's last ones, whose marks the window before resolves.
  const std::size_t keep = std::min(size, W - n);
  std::memcpy(scratch + W - n - keep, window + W - keep, keep);
  text.copy_text(total - n, n, scratch + W - n, window);
  std::memcpy(window, scratch, W);
  size = keep + n;
  // No copy reaches in front of its member: the window holds only the
  // text of the member that the run ends in.
  if (text.end_count() > 0)
    size = std::min(size, total - text.ends()[text.end_count() - 1].at);
}

void gzip_chunks::link(std::unique_lock<std::mutex>& held) {
  // One thread links at a time, the windows copied outside the lock; it
  // looks again for the next chunk before it stops.
  if (linking_) return;
  linking_ = true;
  while (link_open_ && next_ > link_next_) {
    chunk* c = chunks_[link_next_ % chunks_.size()].get();
    if (c->index != link_next_ || !c->decoded) break;
    if (link_at_.bit >= c->stop) {
      c->passed = true;
      ++link_next_;
      continue;
    }
    // Where the chunk before stopped at the chunk's first block, or at the
    // same block read from another bit, or at empty blocks in front of it,
    // or behind the empty block it begins with.
    const std::uint64_t d = link_at_.bit + 16 - c->began.bit;
    const std::uint64_t gap = c->began.bit - link_at_.bit;
    const bool at_link = c->began == link_at_ ||
                         (!link_at_.at_header && !c->began.at_header &&
                          ((d < 32 && (c->same_block >> d & 1)) ||
                           c->behind_empty == link_at_.bit ||
                           (link_at_.bit < c->began.bit && gap % 10 == 0 &&
                            gap / 10 <= c->empty_in_front)));
    if (!c->found || !at_link || c->text.marks_reach() > link_window_size_) {
      link_open_ = false;
      break;
    }
    held.unlock();
    std::memcpy(c->window.get(), link_window_.get(), db::WINDOW);
    window_behind(c->text, link_window_.get(), link_window_size_,
                  link_scratch_.get());
    schedule_point();
    held.lock();
    // The text that a compressed byte gives, of the chunks linked lately.
    const std::uint64_t bits = c->text.stopped().bit - c->began.bit;
    if (bits >= std::uint64_t{8} * 1024)
      text_per_byte_ =
          (text_per_byte_ + c->text.text_size() * 8 * 16 / bits) / 2;
    link_at_ = c->text.stopped();
    c->linked = true;
    linked_[linked_count_++ % linked_.size()] = c;
    ++link_next_;
    // A thread to resolve it.
    work_.notify_one();
    // A chunk that stopped short of its end: the reader decodes on.
    if (c->end != db::RUN_PASSED) link_open_ = false;
  }
  linking_ = false;
  // The reader, which may wait for the link to stop.
  done_.notify_all();
}

void gzip_chunks::open_link() {
  std::unique_lock<std::mutex> held(lock_);
  done_.wait(held, [&] { return !linking_; });
  link_next_ = reading_;
  link_at_ = at_;
  std::memcpy(link_window_.get(), window_, db::WINDOW);
  link_window_size_ = window_size_;
  link_open_ = true;
  link(held);
}

gzip_chunks::chunk* gzip_chunks::wait_chunk(std::size_t index) {
  std::unique_lock<std::mutex> held(lock_);
  // The chunks read are freed here, not each under a lock of its own.
  if (release_to_ > released_) {
    if (release_to_ - released_ > 1)
      work_.notify_all();
    else
      work_.notify_one();
    released_ = release_to_;
  }
  chunk* c = chunks_[index % chunks_.size()].get();
  done_.wait(held, [&] {
    if (next_ <= index) return next_from_ >= size_;
    if (c->index != index) return false;
    const bool broken =
        c->decoded && !c->linked && !link_open_ && link_next_ == index;
    return c->resolved || c->passed || broken;
  });
  return next_ > index ? c : nullptr;
}

void gzip_chunks::take_window() {
  window_behind(run_->text, window_, window_size_, next_window_);
}

bool gzip_chunks::decode_here(std::uint64_t stop) {
  chunk& c = *here_;
  const std::uint64_t from = at_.bit / 8;
  if (!read_input(c, here_input_.get(), from, from + INPUT_MEMORY, 0)) {
    fall_back();
    return false;
  }
  c.began = at_;
  c.stop = stop;
  c.end = c.text.run(c.in, at_, stop,
                     {window_ + db::WINDOW - window_size_, window_size_});
  const bool went_on = c.text.text_size() > 0 || c.text.end_count() > 0 ||
                       c.end == db::RUN_END || !(c.text.stopped() == at_);
  if (!went_on) {
    fall_back();
    return false;
  }
  run_ = &c;
  run_is_chunk_ = false;
  return true;
}

bool gzip_chunks::next_run() {
  if (run_) {
    // The run has been read: its last 32 KiB are the window of what comes
    // next.
    take_window();
    at_ = run_->text.stopped();
    const db::run_end end = run_->end;
    if (end == db::RUN_END) {
      // An input of no member is none that gzip reads.
      over_ = members_read_ > 0 ? READ_END : READ_FAILED;
      return false;
    }
    // A chunk of the least size whose text is more than its room: the
    // text is many times the bytes, and the build's inflate reads it.
    if (end == db::RUN_FULL && run_is_chunk_ &&
        run_->to - run_->from <= SMALLEST_CHUNK) {
      fall_back();
      return false;
    }
    // Short of where it was to stop: decoded on here.
    if (end != db::RUN_PASSED) {
      pending_stop_ = run_->stop;
      holds_link_ = true;
    }
    if (run_is_chunk_) release_to_ = run_->index + 1;
    run_ = nullptr;
  }
  run_at_ = 0;
  next_end_ = 0;
  for (;;) {
    if (at_.bit < pending_stop_) return decode_here(pending_stop_);
    if (holds_link_) {
      open_link();
      holds_link_ = false;
    }
    chunk* c = wait_chunk(reading_);
    if (!c) {
      // No chunk is left: the rest is decoded here, to the end.
      pending_stop_ = ~std::uint64_t{0};
      continue;
    }
    ++reading_;
    if (c->passed || at_.bit >= c->stop) {
      release_to_ = c->index + 1;
      continue;
    }
    if (c->resolved) {
      run_ = c;
      run_is_chunk_ = true;
      return true;
    }
    // It began elsewhere, at a block found by its header that was none.
    pending_stop_ = c->stop;
    holds_link_ = true;
    release_to_ = c->index + 1;
  }
}

void gzip_chunks::fall_back() {
  {
    std::lock_guard<std::mutex> held(lock_);
    stopping_ = true;
  }
  work_.notify_all();
  run_ = nullptr;
  try {
    bytes_ = std::make_unique<compressed_bytes>(fd_);
    bytes_->read_extent(start_, compressed_bytes::TO_THE_END);
    fallback_ = gzip_decoder(*bytes_);
  } catch (const std::bad_alloc&) {
    over_ = READ_NO_MEMORY;
    return;
  }
  // The text already given is decoded again, and left.
  char skipped[16384];
  for (std::uint64_t left = given_; left > 0;) {
    const text_read got = fallback_->decode(
        skipped, static_cast<std::size_t>(
                     std::min<std::uint64_t>(left, sizeof skipped)));
    if (got.status != READ_TEXT) {
      fallback_.reset();
      over_ = got.status == READ_END ? READ_FAILED : got.status;
      return;
    }
    left -= got.size;
  }
}

bool gzip_chunks::take_ends() {
  const db::inflater& text = run_->text;
  while (next_end_ < text.end_count() && text.ends()[next_end_].at == run_at_) {
    const db::member_end& e = text.ends()[next_end_++];
    if (e.crc != member_crc_ ||
        e.size != static_cast<std::uint32_t>(member_size_)) {
      over_ = READ_FAILED;
      return false;
    }
    member_crc_ = 0;
    member_size_ = 0;
    member_ended_ = true;
    ++members_read_;
  }
  return true;
}

text_read gzip_chunks::read(char* into, std::size_t size) {
  for (;;) {
    if (fallback_) return fallback_->decode(into, size);
    if (over_ != READ_TEXT) return {0, over_};
    if (run_ && !take_ends()) return {0, over_};
    if (run_ && run_at_ < run_->text.text_size()) {
      const db::inflater& text = run_->text;
      std::size_t n = std::min(size, text.text_size() - run_at_);
      if (next_end_ < text.end_count())
        n = std::min(n, text.ends()[next_end_].at - run_at_);
      auto* to = reinterpret_cast<unsigned char*>(into);
      text.copy_text(run_at_, n, to, window_);
      member_crc_ = gzip_crc32(member_crc_, to, n);
      member_size_ += n;
      member_ended_ = false;
      run_at_ += n;
      given_ += n;
      return {n, READ_TEXT};
    }
    next_run();
  }
}

bool gzip_chunks::fails_within_member() {
  char text[16384];
  for (;;) {
    if (fallback_) {
      while (fallback_->in_member()) {
        const text_read got = fallback_->decode(text, sizeof text);
        if (got.status != READ_TEXT) return got.status == READ_FAILED;
      }
      return false;
    }
    if (over_ != READ_TEXT) return over_ == READ_FAILED;
    if (run_ && !take_ends()) return true;
    if (member_ended_) return false;
    const text_read got = read(text, sizeof text);
    if (got.status != READ_TEXT && !fallback_) return got.status == READ_FAILED;
  }
}
