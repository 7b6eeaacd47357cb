#include "decode/input.h"

#include "decode/libraries.h"
#include "platform/platform.h"
#include "test_hooks/fault_points.h"

#include <algorithm>
#include <cstring>
#include <new>

pass_input::pass_input(int fd, int threads, const text_cutting* cutting)
    : fd(fd), workers(threads), threads(threads), cutting_(cutting) {
  const std::int64_t offset = regular_file_offset(fd);
  // A stream's first bytes come as they are written: the form is told by
  // as few of them as tell it, without waiting for more.
  while (first_size_ < FORM_MAGIC_LENGTH &&
         may_begin_a_form(first_, first_size_) &&
         read_first(FORM_MAGIC_LENGTH)) {
  }
  form = form_of(first_, first_size_);
  if (form == ZIP_INPUT) {
    read_zip_header(offset);
    if (form == UNREAD_INPUT || several_entries) return;
  }
  if (form == UNREAD_INPUT) return;
  if (form == TEXT_INPUT) {
    // A file of text is read anew from where it stood, so that a failed
    // read meets the pass where it would have.
    is_file = offset >= 0;
    start = is_file ? static_cast<std::uint64_t>(offset) : 0;
    return;
  }
  // A form whose library is not installed is a form not read.
  if (!decoder_library_loads(form)) {
    form = UNREAD_INPUT;
    return;
  }
  workers = std::min(threads, DECODED_PASS_THREADS);
  try {
    if (form == ZSTD_INPUT && offset >= 0) {
      frames_from_ = static_cast<std::uint64_t>(offset);
      const frame_windows windows = zstd_frame_walk::windows(fd, frames_from_);
      // A frame of a window past what is decoded is refused before any of
      // the text is read; the frame walk stops at a broken frame, which
      // the decoder then finds.
      if (windows.declared > ZSTD_WINDOW_READ_MOST) {
        opened = READ_NO_MEMORY;
        return;
      }
      frames_window_ = windows.needed;
      if (threads > 1 && decode_frames_ahead(threads)) return;
    }
    if (form == GZIP_INPUT && offset >= 0 && threads > 1 &&
        decode_chunks(static_cast<std::uint64_t>(offset), threads))
      return;
    decode_in_order(offset, threads);
  } catch (const std::bad_alloc&) {
    opened = READ_NO_MEMORY;
  }
}

bool pass_input::read_first(std::size_t upto) {
  long n = read_block(fd, reinterpret_cast<char*>(first_ + first_size_),
                      upto - first_size_);
  if (n <= 0) {
    first_failed_ = n < 0;
    return false;
  }
  first_size_ += static_cast<std::size_t>(n);
  return true;
}

void pass_input::read_zip_header(std::int64_t offset) {
  while (first_size_ < ZIP_HEADER_SIZE) {
    // Cut short, or unreadable: the decoder finds it so.
    if (!read_first(ZIP_HEADER_SIZE)) return;
  }
  if (!zip_entry_is_read(first_)) {
    form = UNREAD_INPUT;
    return;
  }
  // A file tells its count of entries at its end; a stream's second entry
  // is found behind the first.
  if (offset >= 0) {
    try {
      several_entries = zip_entries(fd) > 1;
    } catch (const std::bad_alloc&) {
      opened = READ_NO_MEMORY;
    }
  }
}

bool pass_input::decode_frames_ahead(int threads) {
  // As many threads as there is memory for their windows, at least one;
  // more where the text is cut down and takes less of the pool.
  const std::uint64_t each = frames_window_ + decode_ahead::FRAME_THREAD_MEMORY;
  auto most = [&](std::uint64_t windows) {
    return static_cast<int>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(threads),
                                std::max<std::uint64_t>(1, windows / each)));
  };
  // Where the threads' memory cannot be had, the frames are decoded in
  // order.
  try {
    ahead_ = std::make_unique<decode_ahead>(
        fd, frames_from_, frames_window_, most(decode_ahead::WINDOWS),
        most(decode_ahead::CUT_WINDOWS), cutting_);
    frame_threads_ = ahead_->threads();
    if (ahead_->start()) return true;
  } catch (const std::bad_alloc&) {
  }
  ahead_.reset();
  frame_threads_ = 0;
  return false;
}

bool pass_input::decode_chunks(std::uint64_t offset, int threads) {
  // Chunks cost several times the processor time of one inflate, which is
  // faster than a few threads of ours; and a file of a few chunks is
  // decoded faster in order. A test takes small chunks on any threads.
  const std::size_t chunk =
      fault_point::gzip_chunk_size(gzip_chunks::CHUNK_SIZE);
  if (threads < GZIP_CHUNK_THREADS && chunk == gzip_chunks::CHUNK_SIZE)
    return false;
  const std::uint64_t least = 4 * std::uint64_t{chunk};
  const std::int64_t size = regular_file_size(fd);
  if (size < 0 || static_cast<std::uint64_t>(size) < offset + least)
    return false;
  try {
    chunks_ = std::make_unique<gzip_chunks>(
        fd, offset, gzip_chunks::decoding_threads(threads), chunk);
    if (chunks_->start()) return true;
  } catch (const std::bad_alloc&) {
  }
  chunks_.reset();
  return false;
}

void pass_input::decode_in_order(std::int64_t offset, int threads) {
  // A file is read at its offsets from where it stood, as the positioned
  // reads before may have moved its own offset (as Windows' do); a stream
  // goes on from the bytes read for its form.
  if (offset >= 0) {
    bytes_ = std::make_unique<compressed_bytes>(fd);
    bytes_->read_extent(static_cast<std::uint64_t>(offset),
                        compressed_bytes::TO_THE_END);
  } else {
    bytes_ = std::make_unique<compressed_bytes>(fd, first_, first_size_);
  }
  decoder_ = decoder_of(form, *bytes_, threads);
  // On a thread of its own, where one can be had.
  if (threads > 1) {
    ahead_ = std::make_unique<decode_ahead>(std::move(decoder_));
    if (ahead_->start()) return;
    decoder_ = ahead_->give_back();
    ahead_.reset();
  }
}

void pass_input::decode_on_fewer(int threads) {
  if (frame_threads_ <= threads) return;
  ahead_.reset();
  try {
    if (threads > 1 && decode_frames_ahead(threads)) return;
    decode_in_order(static_cast<std::int64_t>(frames_from_), threads);
  } catch (const std::bad_alloc&) {
    opened = READ_NO_MEMORY;
  }
}

text_read pass_input::read(char* into, std::size_t size) {
  if (chunks_ || ahead_ || decoder_) {
    const text_read got = chunks_  ? chunks_->read(into, size)
                          : ahead_ ? ahead_->read(into, size)
                                   : decoder_->decode(into, size);
    failed_ = failed_ || got.status == READ_FAILED;
    ended_ = ended_ || got.status == READ_END;
    return got;
  }
  if (first_taken_ < first_size_) {
    std::size_t n = std::min(size, first_size_ - first_taken_);
    std::memcpy(into, first_ + first_taken_, n);
    first_taken_ += n;
    return {n, READ_TEXT};
  }
  const long n = first_failed_ ? -1 : read_block(fd, into, size);
  if (n < 0) return {0, READ_FAILED};
  return {static_cast<std::size_t>(n), n > 0 ? READ_TEXT : READ_END};
}

bool pass_input::fails_within_member() {
  if (failed_) return true;
  if (chunks_) return chunks_->fails_within_member();
  if (ahead_) return ahead_->fails_within_member();
  if (!decoder_) return false;
  char text[16384];
  while (decoder_->in_member()) {
    const text_read got = decoder_->decode(text, sizeof text);
    if (got.status != READ_TEXT) return got.status == READ_FAILED;
  }
  return false;
}
