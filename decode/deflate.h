// Deflate data inflated by our own code, from memory into memory, for the
// chunks of a gzip file that several threads decode at once (RFC 1951 and
// 1952). A run may begin at a block found by its header alone, where the
// 32 KiB of text in front of it are not known yet: its text is then
// symbols, each a byte or a mark of the byte of that window it copies,
// until the last 32 KiB hold no mark; from then on it is bytes. A run goes
// on across the ends of members, taking their trailers and the headers
// behind them, and stops only between blocks, so that another can go on
// from where it stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace deflate_blocks {

inline constexpr std::size_t WINDOW = 32768;

// A symbol of text decoded in front of an unknown window: a byte, below
// MARK, or MARK + i, the byte at i of the 32 KiB of text in front.
using symbol = std::uint16_t;
inline constexpr symbol MARK = 256;

// Where a run begins or stops: at a block's first bit, or at the first
// bit of a member's header.
struct place {
  std::uint64_t bit;
  bool at_header;
  bool operator==(const place&) const = default;
};

enum run_end {
  RUN_PASSED, // stopped at a block that begins at or behind the stop
  RUN_FULL,   // stopped between blocks, its room for text full
  RUN_INPUT,  // stopped between blocks, the bytes it was given used up
  RUN_END,    // a member's trailer ended at the end of the input
  RUN_BAD     // met what is no deflate data, or what it leaves to inflate
};

// The end of a member within a run's text: at text offset `at`, and what
// its trailer says of the member's text.
struct member_end {
  std::size_t at;
  std::uint32_t crc;
  std::uint32_t size;
};

// The compressed bytes a run reads: bytes[0, size) of the input, from its
// byte at `offset` on; `last` where they reach the input's end.
struct input_bytes {
  const unsigned char* bytes;
  std::size_t size;
  std::uint64_t offset;
  bool last;
};

// The text known in front of a run: window[0, size), size at most WINDOW.
// A run starts with none at a member's header.
struct known_text {
  const unsigned char* window;
  std::size_t size;
};

// The inflate of the build's library, for a whole member's deflate data
// at once: in[0, size) into out[0, room). It gives the text's size, or
// NOT_WHOLE where the data is damaged, does not end exactly at `size`, or
// has more text than the room.
class whole_inflate {
public:
  static constexpr long NOT_WHOLE = -1;
  virtual ~whole_inflate() = default;
  virtual long inflate(const unsigned char* in, std::size_t size,
                       unsigned char* out, std::size_t room) = 0;
  // Likewise for whole blocks, none a member's last, behind the text
  // dict[0, dict_size): NOT_WHOLE besides where they do not end between
  // two blocks exactly at `size`, or where the library cannot tell.
  virtual long blocks(const unsigned char* in, std::size_t size,
                      const unsigned char* dict, std::size_t dict_size,
                      unsigned char* out, std::size_t room) = 0;
};

// The first byte in [from, to) of in at which a member of BGZF's begins:
// a gzip header whose extra field says the member's compressed size.
// `to` where there is none.
std::size_t find_sized_member(const input_bytes& in, std::size_t from,
                              std::size_t to);

class inflater {
public:
  // The most member ends that one run holds; it stops at the next one.
  static constexpr std::size_t MEMBER_ENDS = 64;

  // With room for `room` bytes of text, or half as many symbols. Throws
  // std::bad_alloc where it cannot be had.
  explicit inflater(std::size_t room);

  // Decodes from `from`, with the text in front known, until the first
  // block that begins at or behind the bit `stop` of the input: as bytes.
  run_end run(const input_bytes& in, place from, std::uint64_t stop,
              known_text known, whole_inflate* whole = nullptr);
  // Likewise, where the text in front is not known: as symbols while a
  // mark may still be copied. A run whose first blocks are none gives
  // RUN_BAD with no text. Once it is bytes, `whole` may inflate the
  // blocks from a byte where one begins to a flush (an empty stored block)
  // in front of the stop, which is faster.
  run_end guess(const input_bytes& in, place from, std::uint64_t stop,
                whole_inflate* whole = nullptr);
  // From the header at `from`, the members whose headers say their size,
  // each inflated whole by `whole`, until the first that begins at or
  // behind the bit `stop`: as bytes. It stops with RUN_BAD in front of a
  // member of no such header, or that `whole` does not inflate.
  run_end members(const input_bytes& in, place from, std::uint64_t stop,
                  whole_inflate& whole);

  // What the last run gave: its text, the symbols and then the bytes; the
  // place it stopped at; and the ends of the members within it.
  std::size_t symbol_count() const { return symbol_count_; }
  std::size_t byte_count() const { return byte_count_; }
  std::size_t text_size() const { return symbol_count_ + byte_count_; }
  place stopped() const { return stopped_; }
  // How far back the marks reach into the window in front, which must
  // hold that many bytes.
  std::size_t marks_reach() const { return marks_reach_; }
  const member_end* ends() const { return ends_; }
  std::size_t end_count() const { return end_count_; }

  // Copies the text from offset `at` on, count bytes of it, into `into`,
  // each mark as the byte of the window in front that it marks: window
  // [0, WINDOW), whose last marks_reach() bytes are the text's in front.
  void copy_text(std::size_t at, std::size_t count, unsigned char* into,
                 const unsigned char* window) const;
  // Resolves the marks in place, against such a window: from then on the
  // text needs none.
  void resolve(const unsigned char* window);

  // The first bit in [from, to) of in at which a dynamic or stored
  // block's header begins, as far as the header tells; `to` where there is
  // none.
  static std::uint64_t find_block(const input_bytes& in, std::uint64_t from,
                                  std::uint64_t to);
  // Whether blocks that begin at the bits a and b of in are one.
  static bool same_block(const input_bytes& in, std::uint64_t a,
                         std::uint64_t b);
  // Where a block that begins at the bit b of in is an empty stored block,
  // not a member's last (as a flush writes), the bit behind it: a run from
  // b gives the text of a run from there. 0 where it is none.
  static std::uint64_t behind_empty_block(const input_bytes& in,
                                          std::uint64_t b);
  // How many empty blocks of the fixed codes, not a member's last, of ten
  // bits each, lie right in front of the bit b of in, from the bit `from`
  // on: a run from in front of them gives the text of a run from b.
  static unsigned empty_blocks_in_front(const input_bytes& in, std::uint64_t b,
                                        std::uint64_t from);

private:
  struct decoding;
  run_end go(const input_bytes& in, place from, std::uint64_t stop,
             known_text known, bool guessing, whole_inflate* whole);

  // The symbols from the start, then the bytes behind a copy of their
  // window, or from the start where there are no symbols.
  std::unique_ptr<symbol[]> text_;
  std::size_t room_;               // in bytes
  unsigned char* bytes_ = nullptr; // the window in front of the bytes
  bool resolved_ = false;          // the symbols are bytes now
  std::size_t symbol_count_ = 0;
  std::size_t byte_count_ = 0;
  std::size_t marks_reach_ = 0;
  place stopped_{};
  member_end ends_[MEMBER_ENDS]{};
  std::size_t end_count_ = 0;
};

} // namespace deflate_blocks
