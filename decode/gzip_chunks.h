// A gzip file decoded on several threads at once: its compressed bytes are
// cut into chunks, and each thread takes the next chunk, finds the first
// block that begins in it by the block's header, and decodes from there to
// the first block that begins in the next chunk, with the 32 KiB of text
// in front of it not yet known (decode/deflate.h). The chunks are linked
// in order as they are decoded: a chunk whose first block is where the
// chunk before it stopped is given the last 32 KiB of the text before it,
// and a thread resolves its marks against them, while the link goes on
// from the chunk's own last 32 KiB. A chunk that began elsewhere, at a
// block found by its header that was none, breaks the link: the reader
// decodes that stretch itself, from where the text ended, and links on
// from there. The reader reads the chunks in order, and checks each
// member's CRC-32 and length as it reads its text.
//
// Whatever the chunks leave to the inflate of the build (damage, padding,
// a header with a CRC, a block larger than a chunk's room) is read by it
// from the start of the file, the text already given skipped: the text and
// the faults are then the inflate's, exactly as on one thread.
#pragma once

#include "decode/decoder.h"
#include "decode/deflate.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class gzip_chunks {
public:
  // The compressed bytes of a chunk, at most and at least (where its text
  // is many times as large), and the room for its text.
  static constexpr std::size_t CHUNK_SIZE = std::size_t{384} * 1024;
  static constexpr std::size_t SMALLEST_CHUNK = std::size_t{16} * 1024;
  static constexpr std::size_t SLACK = std::size_t{128} * 1024;
  static constexpr std::size_t TEXT_ROOM = std::size_t{2} << 20;
  // What a chunk holds, and what a thread reads its bytes into.
  static constexpr std::uint64_t CHUNK_MEMORY =
      TEXT_ROOM + deflate_blocks::WINDOW;
  static constexpr std::uint64_t INPUT_MEMORY = CHUNK_SIZE + SLACK;
  // What the first member is read in to tell whether it says its size:
  // it is BGZF's, of up to 64 KiB.
  static constexpr std::size_t SIZED_HEADER = std::size_t{64} * 1024;
  // The most threads that decode chunks, those of a pass of `threads`,
  // and the chunks for `threads` of them. One thread is left to the reader
  // and the pass, which a decoding thread would otherwise wait behind.
  static constexpr int MOST_THREADS = 15;
  static constexpr int decoding_threads(int threads) {
    return std::clamp(threads - 1, 1, MOST_THREADS);
  }
  static constexpr std::size_t chunks_for(int threads) {
    return static_cast<std::size_t>(threads) * 5 / 4 + 2;
  }

  // The gzip file fd from byte `start` on, on `threads` threads, in
  // chunks of chunk_size bytes, at most CHUNK_SIZE. Throws std::bad_alloc
  // where the chunks' memory cannot be had.
  gzip_chunks(int fd, std::uint64_t start, int threads,
              std::size_t chunk_size = CHUNK_SIZE);
  ~gzip_chunks();
  gzip_chunks(const gzip_chunks&) = delete;
  gzip_chunks& operator=(const gzip_chunks&) = delete;

  // Starts the threads: false where not even one can be started.
  bool start();

  // The next text in order, up to size bytes: as text_decoder::decode.
  text_read read(char* into, std::size_t size);

  // Decodes on to the end of the member that the text read last ends in,
  // leaving its text unread: whether the input fails before it.
  bool fails_within_member();

private:
  struct chunk {
    chunk();
    std::size_t index = 0;  // which chunk it holds
    std::uint64_t from = 0; // its compressed bytes
    std::uint64_t to = 0;
    std::uint64_t stop = 0; // the bit its text stops behind
    // Its compressed bytes, with the slack, while it is decoded.
    deflate_blocks::input_bytes in{};
    deflate_blocks::inflater text;
    deflate_blocks::run_end end = deflate_blocks::RUN_BAD;
    deflate_blocks::place began{}; // where its text begins
    // The bits from 16 in front of `began` to 15 behind it at which the
    // same block begins: a stored block's header may be read from any.
    std::uint32_t same_block = 0;
    // Where its first block is an empty stored one, the bit behind it: a
    // chunk before it that stopped there stopped where it begins.
    std::uint64_t behind_empty = 0;
    // And the empty blocks right in front of its first: a chunk before it
    // that stopped at one of them stopped where it begins too.
    unsigned empty_in_front = 0;
    bool found = false; // a block was found in it and decoded
    bool decoded = false;
    bool linked = false;                     // given its window, to be resolved
    bool resolved = false;                   // to be read
    bool passed = false;                     // the text before it goes past it
    std::unique_ptr<unsigned char[]> window; // the text in front of it
  };

  void decode_chunks(std::size_t thread);
  // Under the lock: the compressed bytes of the next chunk.
  std::size_t next_size() const;
  void decode(chunk& c, unsigned char* input,
              deflate_blocks::whole_inflate& whole);
  // Under the lock, held: links the chunks decoded in order from the
  // link's end, while each begins where the one before it stopped.
  void link(std::unique_lock<std::mutex>& held);
  // Reads the file's bytes [from, to) into input, at most a chunk's and
  // the slack, for c; of them the first `counted` are read for the first
  // time.
  bool read_input(chunk& c, unsigned char* input, std::uint64_t from,
                  std::uint64_t to, std::uint64_t counted);

  // The reader's: takes the run read into the window, and goes on to the
  // next run of text, from a chunk or decoded here: false where the text
  // has ended or the inflate of the build reads on.
  bool next_run();
  void take_window();
  // Opens the link again from where the reader's text ends.
  void open_link();
  // Decodes here, from where the text ended to the first block behind
  // `stop`: false where the inflate of the build must read on instead.
  bool decode_here(std::uint64_t stop);
  // Reads on with the inflate of the build from the file's start.
  void fall_back();
  // The chunk of that index, once decoded; null where there is none.
  chunk* wait_chunk(std::size_t index);
  // Checks the members that end where the run has been read to: false
  // where one's CRC-32 or length is not its trailer's.
  bool take_ends();

  int fd_;
  std::uint64_t start_;
  std::uint64_t size_; // of the file
  std::size_t chunk_size_;
  bool sized_members_ = false; // its first member says its size
  std::vector<std::unique_ptr<chunk>> chunks_;
  // Each thread's compressed bytes and inflate of whole members, and the
  // reader's bytes.
  std::vector<std::unique_ptr<unsigned char[]>> inputs_;
  std::vector<std::unique_ptr<deflate_blocks::whole_inflate>> wholes_;
  std::unique_ptr<unsigned char[]> here_input_;
  std::vector<std::thread> threads_;

  std::mutex lock_;              // over what is below, to the reader's own
  std::condition_variable work_; // a chunk is free, or stopping
  std::condition_variable done_; // a chunk is ready
  std::size_t next_ = 0;         // the next chunk to decode
  std::uint64_t next_from_ = 0;  // and its first byte
  std::size_t released_ = 0;     // chunks below it are free
  // The text of a compressed byte, in sixteenths, of the chunks linked
  // lately: the next chunk's size is what its room holds.
  std::uint64_t text_per_byte_ = std::uint64_t{8} * 16;
  bool stopping_ = false;
  // The link: the next chunk to link, where the text linked so far ends
  // and its last 32 KiB; closed where the reader decodes on itself.
  std::size_t link_next_ = 0;
  deflate_blocks::place link_at_{};
  std::unique_ptr<unsigned char[]> link_window_;
  std::unique_ptr<unsigned char[]> link_scratch_;
  std::size_t link_window_size_ = 0;
  bool link_open_ = true;
  bool linking_ = false; // a thread copies windows for the link
  // The chunks linked, in order, to be taken to resolve.
  std::vector<chunk*> linked_;
  std::size_t linked_count_ = 0;
  std::size_t taken_ = 0;

  // The reader's own.
  std::size_t reading_ = 0;    // the chunk it reads or waits for
  std::size_t release_to_ = 0; // chunks below it are read
  // The text is decoded here up to the first block behind this bit, and
  // then the link opened again.
  std::uint64_t pending_stop_ = 0;
  bool holds_link_ = false;
  deflate_blocks::place at_{}; // where the text read so far ends
  unsigned char window_[deflate_blocks::WINDOW] = {};
  unsigned char next_window_[deflate_blocks::WINDOW] = {};
  // The window from the end of a run of text, itself of the window
  // before it: the window before, size bytes of it, is replaced, and
  // holds no text of a member before the one the run ends in.
  static void window_behind(const deflate_blocks::inflater& text,
                            unsigned char* window, std::size_t& size,
                            unsigned char* scratch);
  std::size_t window_size_ = 0;
  std::unique_ptr<chunk> here_; // for the text decoded here
  chunk* run_ = nullptr;        // the run being read
  std::size_t run_at_ = 0;      // in its text
  std::size_t next_end_ = 0;    // its next member end
  bool run_is_chunk_ = false;
  std::uint32_t member_crc_ = 0;
  std::uint64_t member_size_ = 0;
  bool member_ended_ = false; // the text read last ends a member
  std::uint64_t members_read_ = 0;
  std::uint64_t given_ = 0; // the text read
  read_status over_ = READ_TEXT;
  std::unique_ptr<compressed_bytes> bytes_;
  std::unique_ptr<text_decoder> fallback_;
};
