// The text of a compressed input, decoded ahead of the pass on threads of
// its own, so that a decoder keeps its state in one processor's cache and
// the pass's workers only take the text. A gzip input, a zstd stream, or a
// zstd file of one frame is decoded by one thread; a zstd file of several
// frames by several, each frame by one, and read back in order.
//
// The text waits in chunks of a fixed pool. A thread takes a free chunk,
// fills it and puts it on its queue; the reader takes the chunks of the
// frame it is in, in order, from the queue of the thread that has it, and
// frees them. The thread of the reader's frame may always take a chunk;
// one that decodes a frame further ahead only while more chunks are free
// the further ahead it is, so that the frames next in line come first and
// the reader's frame is never held up. A thread waits for a chunk, and the
// reader for text, asleep: no thread spins.
//
// A frame's text waits cut down to the fields that the pass reads, where
// it says which (format/line_cut.h): a sum's field of narrow records takes
// a seventh of their text, so that more frames are decoded ahead in the
// same pool.
#pragma once

#include "decode/decoder.h"
#include "decode/zstd_frames.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A frame's text cut down before it waits for the reader, by rules that
// the pass gives: each thread that decodes frames has one.
class text_cutter {
public:
  virtual ~text_cutter() = default;
  // A frame's text begins.
  virtual void begin() = 0;
  // Where the next piece goes: decode_ahead::CUT_PIECE bytes at most.
  virtual char* room() = 0;
  // Cuts the piece of size bytes written at room(), with what is held
  // from the pieces before, writes what it keeps at out, and gives its
  // size: at most CUT_OUT bytes, of which it may overwrite CUT_SLACK more.
  // With `ends`, the frame's text ends with the piece.
  virtual std::size_t cut(std::size_t size, char* out, bool ends) = 0;
};

// Makes the cutters, each of up to decode_ahead::CUTTER_MEMORY.
class text_cutting {
public:
  // Throws std::bad_alloc where its memory cannot be had.
  virtual std::unique_ptr<text_cutter> make() const = 0;

protected:
  text_cutting() = default;
  text_cutting(const text_cutting&) = default;
  text_cutting& operator=(const text_cutting&) = default;
  ~text_cutting() = default;
};

class decode_ahead {
public:
  static constexpr std::size_t CHUNK_SIZE = std::size_t{128} * 1024;
  // The pool's chunks: for one thread, and for several.
  static constexpr std::size_t STREAM_CHUNKS = 8;
  static constexpr std::size_t FRAME_CHUNKS = 104;
  // What the pool and the windows of the threads of a file of frames take
  // together: the pool has what the windows leave, FRAME_CHUNKS at most. A
  // window larger than all of it, on one thread, takes the rest.
  static constexpr std::uint64_t FRAME_MEMORY = std::uint64_t{21} << 20;
  // The windows' part. Where the text is not cut, a frame of pzstd's fills
  // most of the pool, and the pool, not more threads, lets the decoding
  // run ahead; cut down to a few fields, a frame takes a few chunks, and
  // the threads are what is short.
  static constexpr std::uint64_t WINDOWS = std::uint64_t{8} << 20;
  static constexpr std::uint64_t CUT_WINDOWS = std::uint64_t{15872} << 10;
  static_assert(CHUNK_SIZE * FRAME_CHUNKS <= FRAME_MEMORY - WINDOWS);
  // The chunks that each frame further ahead leaves free; a frame cut down
  // takes fewer.
  static constexpr std::size_t RESERVE = 4;
  static constexpr std::size_t CUT_RESERVE = 2;
  // What a zstd decoder takes besides its window.
  static constexpr std::uint64_t DECODER_MEMORY = std::uint64_t{512} << 10;
  // A text cutter's pieces, what it writes for one, and its memory.
  static constexpr std::size_t CUT_PIECE = std::size_t{16} * 1024;
  static constexpr std::size_t CUT_OUT = CUT_PIECE + 1024;
  static constexpr std::size_t CUT_SLACK = 64;
  static constexpr std::uint64_t CUTTER_MEMORY = std::uint64_t{24} << 10;
  // What a thread of a file of frames takes besides its window.
  static constexpr std::uint64_t FRAME_THREAD_MEMORY =
      DECODER_MEMORY + CUTTER_MEMORY;

  // The text of one decoder, which reads the input's bytes in order,
  // decoded on one thread.
  explicit decode_ahead(std::unique_ptr<text_decoder> decoder);

  // The frames of a zstd file from start on, decoded by up to `threads`
  // threads, each with the memory for the window that the first frame
  // needs. With `cutting`, which outlives it, their text is cut, where
  // its first piece cut keeps at most three quarters of it, and they are
  // decoded by up to `cut_threads` threads. Throws std::bad_alloc where
  // not even one's memory can be had.
  decode_ahead(int fd, std::uint64_t start, std::uint64_t window, int threads,
               int cut_threads, const text_cutting* cutting);

  // The threads that decode the frames.
  int threads() const { return static_cast<int>(queues_.size()); }

  ~decode_ahead();
  decode_ahead(const decode_ahead&) = delete;
  decode_ahead& operator=(const decode_ahead&) = delete;

  // Starts the threads: false where not even one can be had, with its
  // memory; the input is then decoded without them.
  bool start();

  // The decoder of one, where its thread could not be started.
  std::unique_ptr<text_decoder> give_back() {
    return std::move(stream_decoder_);
  }

  // The next text in order, up to size bytes: as text_decoder::decode.
  text_read read(char* into, std::size_t size);

  // Decodes on to the end of the member or frame that the text read last
  // ends in, leaving its text unread: whether the input fails before it.
  bool fails_within_member();

private:
  static constexpr std::size_t NOTHING = ~std::size_t{0};

  // A chunk's text, and what comes behind it.
  struct chunk {
    char* bytes = nullptr;
    std::size_t size = 0;
    bool frame_ends = false;  // the frame's last chunk
    bool member_ends = false; // a member or frame of a stream ends with it
    bool input_ends = false;  // no text behind it
    // The fault behind it, where the input failed: READ_FAILED or
    // READ_NO_MEMORY.
    read_status fault = READ_TEXT;
  };

  // A decoding thread's chunks, filled and not yet read, in order.
  struct queue {
    std::vector<std::size_t> chunks; // indices into the pool, a ring
    std::size_t filled = 0;
    std::size_t read = 0;
    std::condition_variable changed; // a chunk filled
    // The frame it waits to take a chunk for, or NOTHING.
    std::size_t waits_for = NOTHING;
    std::condition_variable room; // it may take a chunk now
    std::unique_ptr<compressed_bytes> bytes;
    std::unique_ptr<text_decoder> decoder;
    std::unique_ptr<text_cutter> cutter; // where the text is cut
  };

  void decode_stream(queue& q);
  void decode_frames(queue& q, std::size_t index);
  // A free chunk, emptied, for the thread of frame `frame`; null where the
  // reader is gone.
  chunk* take_chunk(queue& q, std::size_t frame, std::size_t& index);
  // Under the lock: whether the thread of frame `frame` may take a chunk.
  bool may_take(std::size_t frame) const;
  // Under the lock, with a chunk freed or the reader moved on: wakes the
  // waiting thread of the frame nearest the reader's that may take one.
  void wake_nearest();
  // Fills a chunk from the decoder for frame `frame`, and hands it on:
  // gives a fill_end. A decoder's end is the frame's or the input's.
  // With a cutter, the frame's text is cut down a piece at a time.
  int fill(queue& q, std::size_t frame, bool frame_ends_at_zero);
  // Decodes into into[size, room), from size on, until it is full or a
  // stream's member ends, or where the text ends or fails, which c then
  // says: gives whether it ended or failed.
  bool decode_into(text_decoder& decoder, chunk& c, char* into,
                   std::size_t room, std::size_t& size,
                   bool frame_ends_at_zero);
  int hand_on(queue& q, std::size_t index);
  bool claim_frame(std::size_t index, frame_extent& extent, frame_step& step,
                   std::size_t& frame);
  // Whether cutting the text pays, as it does for the first piece of the
  // first frames' text, cut by the thread's cutter.
  bool cutting_pays(queue& q, std::uint64_t start);
  // The reader's: holds the next chunk in order, once it has been filled;
  // and frees the chunk held, which has been read, taking what comes
  // behind it into over_.
  void hold_next();
  void free_held();

  std::unique_ptr<text_decoder> stream_decoder_;
  std::unique_ptr<zstd_frame_walk> walk_;
  std::vector<std::unique_ptr<queue>> queues_;
  std::vector<std::thread> threads_;

  std::unique_ptr<char[]> pool_bytes_; // every chunk's, in one
  std::mutex lock_;                    // over everything below
  std::vector<chunk> pool_;
  std::vector<std::size_t> free_;
  std::size_t reserve_ = RESERVE;
  std::condition_variable moved_on_; // the reader moved on, or is gone
  bool stopping_ = false;
  // Which thread has which frame, for the frames from the reader's on.
  std::vector<std::size_t> frame_queue_; // frame f's thread at f % size
  std::size_t frames_claimed_ = 0;
  std::size_t reader_frame_ = 0;
  bool frames_over_ = false;
  std::condition_variable claimed_; // a frame claimed

  // The reader's place, its own.
  std::size_t holding_ = NOTHING; // the chunk being read
  std::size_t at_ = 0;            // in it
  // READ_TEXT while the text goes on; then its end or its fault.
  read_status over_ = READ_TEXT;
};
