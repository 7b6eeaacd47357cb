#include "decode/deflate.h"

#include "decode/decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

namespace deflate_blocks {

namespace {

constexpr std::uint16_t LENGTH_BASE[29] = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
                                           1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                                           4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t DISTANCE_BASE[30] = {
    1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t DISTANCE_EXTRA[30] = {
    0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives its code length code's lengths.
constexpr std::uint8_t LENGTH_ORDER[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr unsigned MAX_BITS = 15;
constexpr unsigned FAST_BITS = 10;
// The most that one symbol writes, and what a copy by words writes beyond.
constexpr std::size_t LONGEST = 258;
constexpr std::size_t OVER = 16;
// Bytes of zeros read past the input's end, at most, before a run stops.
constexpr std::size_t PAST_END = 16;

std::uint64_t load_little(const unsigned char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big)
    word = __builtin_bswap64(word);
  return word;
}

// The input's bits, least significant first, as deflate packs them. Past
// the end it reads zeros, and says so.
class bit_reader {
public:
  bit_reader(const unsigned char* bytes, std::size_t size, std::uint64_t bit)
      : in_(bytes), size_(size) {
    seek(bit);
  }

  void seek(std::uint64_t bit) {
    at_ = static_cast<std::size_t>(bit >> 3);
    bits_ = 0;
    count_ = 0;
    refill();
    drop(static_cast<unsigned>(bit & 7));
  }
  std::uint64_t position() const { return std::uint64_t{at_} * 8 - count_; }
  bool within() const { return position() <= std::uint64_t{size_} * 8; }
  // Far enough past the end that what is decoded is surely of zeros.
  bool far_past() const { return at_ > size_ + PAST_END; }

  // At least 56 bits, ready.
  void refill() {
    if (at_ + 8 <= size_) {
      bits_ |= load_little(in_ + at_) << count_;
      at_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ < 56) {
      if (at_ < size_) bits_ |= std::uint64_t{in_[at_]} << count_;
      ++at_;
      count_ += 8;
    }
  }
  std::uint32_t peek(unsigned n) const {
    return static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
  }
  void drop(unsigned n) {
    bits_ >>= n;
    count_ -= n;
  }
  std::uint32_t take(unsigned n) {
    const std::uint32_t value = peek(n);
    drop(n);
    return value;
  }
  void align() { drop(count_ & 7); }

private:
  const unsigned char* in_;
  std::size_t size_;
  std::size_t at_ = 0;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
};

unsigned reversed(unsigned code, unsigned length) {
  unsigned r = 0;
  for (unsigned i = 0; i < length; ++i, code >>= 1) r = r << 1 | (code & 1);
  return r;
}

// What a code's symbol means to the decoder, as an entry of its table:
// the bits it takes, its code's and the extra bits behind it, in bits 0-5
// (0 where the table does not hold it), the code's length in bits 6-9,
// what it is in bits 10-12, and its value (a byte, or a length's or
// distance's base) from bit 16. A symbol's bits are taken by a shift of
// the entry's six low bits, which is one instruction.
constexpr std::uint32_t TAKES = 63;
constexpr std::uint32_t LITERAL = 1u << 10;
constexpr std::uint32_t END_OF_BLOCK = 1u << 11;
constexpr std::uint32_t NO_SYMBOL = 1u << 12;

constexpr std::uint32_t entry_of(std::uint32_t value, unsigned extra) {
  return value << 16 | extra;
}

// The entry of a symbol whose code has len bits.
constexpr std::uint32_t with_code(std::uint32_t entry, unsigned len) {
  return entry + (len | len << 6);
}

constexpr auto LITLEN_ENTRIES = [] {
  std::array<std::uint32_t, 288> e{};
  for (unsigned s = 0; s < 256; ++s) e[s] = entry_of(s, 0) | LITERAL;
  e[256] = END_OF_BLOCK;
  for (unsigned l = 0; l < 29; ++l)
    e[257 + l] = entry_of(LENGTH_BASE[l], LENGTH_EXTRA[l]);
  e[286] = e[287] = NO_SYMBOL;
  return e;
}();

constexpr auto DISTANCE_ENTRIES = [] {
  std::array<std::uint32_t, 32> e{};
  for (unsigned d = 0; d < 30; ++d)
    e[d] = entry_of(DISTANCE_BASE[d], DISTANCE_EXTRA[d]);
  e[30] = e[31] = NO_SYMBOL;
  return e;
}();

// A canonical prefix code: a table of the entries of the codes of up to
// FAST_BITS bits, and the codes by length for the longer ones, which are
// rare.
struct huffman {
  std::uint32_t fast[1 << FAST_BITS];
  std::uint16_t count[MAX_BITS + 1];
  std::uint16_t sorted[288];
  const std::uint32_t* entries = nullptr;

  // False where the lengths are no prefix code: too many codes of a
  // length, or too few to fill the code, which is allowed only where
  // `one_or_none` allows a single code of one bit, or none at all. Only
  // checks the lengths where `fill` is false.
  bool build(const std::uint8_t* lengths, unsigned n, bool one_or_none,
             const std::uint32_t* symbol_entries, bool fill = true) {
    std::fill(std::begin(count), std::end(count), std::uint16_t{0});
    for (unsigned i = 0; i < n; ++i) ++count[lengths[i]];
    count[0] = 0;
    int left = 1;
    for (unsigned len = 1; len <= MAX_BITS; ++len) {
      left = (left << 1) - count[len];
      if (left < 0) return false;
    }
    if (left > 0) {
      unsigned codes = 0;
      for (unsigned len = 1; len <= MAX_BITS; ++len) codes += count[len];
      if (!one_or_none || codes > 1 || (codes == 1 && count[1] != 1))
        return false;
    }
    if (!fill) return true;
    entries = symbol_entries;
    std::uint16_t offset[MAX_BITS + 2] = {};
    for (unsigned len = 1; len <= MAX_BITS; ++len)
      offset[len + 1] = static_cast<std::uint16_t>(offset[len] + count[len]);
    unsigned next[MAX_BITS + 1] = {};
    unsigned code = 0;
    for (unsigned len = 1; len <= MAX_BITS; ++len) {
      code = (code + count[len - 1]) << 1;
      next[len] = code;
    }
    std::fill(std::begin(fast), std::end(fast), std::uint32_t{0});
    for (unsigned sym = 0; sym < n; ++sym) {
      const unsigned len = lengths[sym];
      if (len == 0) continue;
      sorted[offset[len]++] = static_cast<std::uint16_t>(sym);
      const unsigned c = next[len]++;
      if (len > FAST_BITS) continue;
      const std::uint32_t entry = with_code(symbol_entries[sym], len);
      for (unsigned i = reversed(c, len); i < (1u << FAST_BITS); i += 1u << len)
        fast[i] = entry;
    }
    return true;
  }

  // The entry of the next symbol, whose code's length it holds, from the
  // reader, which holds at least MAX_BITS bits: NO_SYMBOL where the bits
  // are no code.
  std::uint32_t decode(const bit_reader& in) const {
    const std::uint32_t entry = fast[in.peek(FAST_BITS)];
    return (entry & TAKES) != 0 ? entry : decode_long(in);
  }

  std::uint32_t decode_long(const bit_reader& in) const {
    const std::uint32_t bits = in.peek(MAX_BITS);
    int code = 0;
    int first = 0;
    int index = 0;
    for (unsigned len = 1; len <= MAX_BITS; ++len) {
      code |= static_cast<int>(bits >> (len - 1) & 1);
      const int n = count[len];
      if (code - first < n)
        return with_code(entries[sorted[index + code - first]], len);
      index += n;
      first = (first + n) << 1;
      code <<= 1;
    }
    return NO_SYMBOL;
  }
};

struct fixed_codes {
  huffman lengths;
  huffman distances;
  fixed_codes() {
    std::uint8_t len[288];
    std::fill(len, len + 144, std::uint8_t{8});
    std::fill(len + 144, len + 256, std::uint8_t{9});
    std::fill(len + 256, len + 280, std::uint8_t{7});
    std::fill(len + 280, len + 288, std::uint8_t{8});
    lengths.build(len, 288, false, LITLEN_ENTRIES.data());
    std::fill(len, len + 32, std::uint8_t{5});
    distances.build(len, 32, false, DISTANCE_ENTRIES.data());
  }
};

const fixed_codes& fixed() {
  static const fixed_codes codes;
  return codes;
}

// Reads a dynamic block's codes, behind its three bits of header; only
// checks them where `fill` is false.
bool read_codes(bit_reader& in, huffman& lengths, huffman& distances,
                bool fill = true) {
  in.refill();
  const unsigned nlen = in.take(5) + 257;
  const unsigned ndist = in.take(5) + 1;
  const unsigned ncode = in.take(4) + 4;
  if (nlen > 286 || ndist > 30) return false;
  std::uint8_t code_lengths[19] = {};
  for (unsigned i = 0; i < ncode; ++i) {
    in.refill();
    code_lengths[LENGTH_ORDER[i]] = static_cast<std::uint8_t>(in.take(3));
  }
  // The code length code, of seven bits at most, by a table of its own:
  // symbol << 3 | length.
  huffman codes;
  if (!codes.build(code_lengths, 19, false, nullptr, false)) return false;
  std::uint8_t table[128] = {};
  {
    unsigned next[8] = {};
    unsigned code = 0;
    for (unsigned l = 1; l < 8; ++l) {
      code = (code + codes.count[l - 1]) << 1;
      next[l] = code;
    }
    for (unsigned sym = 0; sym < 19; ++sym) {
      const unsigned l = code_lengths[sym];
      if (l == 0) continue;
      for (unsigned i = reversed(next[l]++, l); i < 128; i += 1u << l)
        table[i] = static_cast<std::uint8_t>(sym << 3 | l);
    }
  }
  // The share of each code taken so far, of 2^15: over-subscribed, they
  // are none, which tells most bits that are no header early.
  unsigned taken[2] = {0, 0};
  std::uint8_t len[286 + 30] = {};
  for (unsigned i = 0; i < nlen + ndist;) {
    in.refill();
    const unsigned entry = table[in.peek(7)];
    in.drop(entry & 7);
    const unsigned sym = entry >> 3;
    unsigned repeat = 1;
    std::uint8_t value = static_cast<std::uint8_t>(sym);
    if (sym == 16) {
      if (i == 0) return false;
      value = len[i - 1];
      repeat = 3 + in.take(2);
    } else if (sym == 17) {
      value = 0;
      repeat = 3 + in.take(3);
    } else if (sym == 18) {
      value = 0;
      repeat = 11 + in.take(7);
    }
    if (i + repeat > nlen + ndist) return false;
    for (unsigned k = 0; k < repeat; ++k, ++i) {
      len[i] = value;
      if (value == 0) continue;
      unsigned& share = taken[i < nlen ? 0 : 1];
      share += 32768u >> value;
      if (share > 32768) return false;
    }
  }
  if (len[256] == 0) return false;
  return lengths.build(len, nlen, false, LITLEN_ENTRIES.data(), fill) &&
         distances.build(len + nlen, ndist, true, DISTANCE_ENTRIES.data(),
                         fill);
}

// The share of the code that four lengths of three bits take, of 128.
constexpr auto KRAFT = [] {
  std::array<std::uint8_t, 4096> share{};
  for (unsigned v = 0; v < 4096; ++v)
    for (unsigned i = 0; i < 4; ++i) {
      const unsigned len = (v >> (3 * i)) & 7;
      if (len) share[v] = static_cast<std::uint8_t>(share[v] + (128 >> len));
    }
  return share;
}();

// Whether any of the sixteen symbols from s is a mark: a mark's upper
// byte is not 0, in whatever order a word holds them.
bool sixteen_hold_a_mark(const symbol* s) {
  constexpr std::uint64_t UPPER_BYTES = 0xFF00FF00FF00FF00;
  std::uint64_t words[4];
  std::memcpy(words, s, sizeof words);
  return ((words[0] | words[1] | words[2] | words[3]) & UPPER_BYTES) != 0;
}

// The index behind the last mark of symbols[from, to), or 0 where none
// is a mark: looked for from the end, sixteen at a time.
std::size_t behind_last_mark(const symbol* symbols, std::size_t from,
                             std::size_t to) {
  std::size_t i = to;
  for (; i - from >= 16; i -= 16)
    if (sixteen_hold_a_mark(symbols + i - 16)) break;
  for (; i > from; --i)
    if (symbols[i - 1] >= MARK) return i;
  return 0;
}

// The 64 bits of the input from its bit b on, zeros past its end.
std::uint64_t bits_from(const input_bytes& in, std::uint64_t b) {
  const auto byte = static_cast<std::size_t>(b / 8);
  std::uint64_t word = 0;
  if (byte + 8 <= in.size)
    word = load_little(in.bytes + byte);
  else
    for (std::size_t i = byte; i < in.size; ++i)
      word |= std::uint64_t{in.bytes[i]} << (8 * (i - byte));
  return word >> (b & 7);
}

// Where the sizes of a stored block whose header is at the input's bit b
// are, as far as the header tells: padded to the byte with zeros, as
// encoders pad, and LEN and NLEN agree. 0 where it is none.
std::uint64_t stored_at(const input_bytes& in, std::uint64_t b) {
  const std::uint64_t word = bits_from(in, b);
  if (((word >> 1) & 3) != 0) return 0;
  const std::uint64_t aligned = (b + 3 + 7) & ~std::uint64_t{7};
  const auto pad = static_cast<unsigned>(aligned - b - 3);
  if (((word >> 3) & ((1u << pad) - 1)) != 0) return 0;
  const std::uint64_t sizes = bits_from(in, aligned);
  if (aligned / 8 + 4 > in.size || ((sizes ^ (sizes >> 16)) & 0xFFFF) != 0xFFFF)
    return 0;
  return aligned;
}

// Whether the bytes at in[at] may be a stored block's LEN and NLEN.
bool sizes_agree(const input_bytes& in, std::size_t at) {
  return at + 4 <= in.size && (in.bytes[at] ^ in.bytes[at + 2]) == 0xFF &&
         (in.bytes[at + 1] ^ in.bytes[at + 3]) == 0xFF;
}

enum block_end { BLOCK_DONE, BLOCK_FULL, BLOCK_INPUT, BLOCK_BAD };

// The text a run writes: symbols, or bytes behind the window.
template <typename T> struct text_out {
  T* base;
  std::size_t at;   // the next one's index
  std::size_t room; // the index that no symbol may write past
  // The lowest index that a copy may reach; below 0, for symbols, into
  // the window in front, as marks.
  std::ptrdiff_t low;
  // The lowest that a copy has reached. Marks are made only by copies
  // from the window, and copied on only from the text, so none marks a
  // byte of the window below it.
  std::ptrdiff_t reached = 0;
};

// Copies count units from `from` to `to`, count or up to OVER bytes
// more, where they lie at least `step` bytes apart.
template <std::size_t step, typename T>
void copy_forward(T* to, const T* from, std::size_t count) {
  constexpr std::size_t n = step / sizeof(T);
  for (std::size_t k = 0; k < count; k += n)
    std::memcpy(to + k, from + k, step);
}

template <typename T>
block_end copy_match(text_out<T>& out, std::size_t length,
                     std::size_t distance) {
  const auto from = static_cast<std::ptrdiff_t>(out.at) -
                    static_cast<std::ptrdiff_t>(distance);
  if (from < out.low) return BLOCK_BAD;
  T* to = out.base + out.at;
  const std::size_t apart = distance * sizeof(T);
  if (std::is_same_v<T, symbol> && from < 0) {
    out.reached = std::min(out.reached, from);
    std::ptrdiff_t f = from;
    std::size_t k = 0;
    for (; f < 0 && k < length; ++k, ++f)
      to[k] = static_cast<T>(MARK + WINDOW + f);
    for (; k < length; ++k, ++f) to[k] = out.base[f];
  } else if (apart >= 16) {
    copy_forward<16>(to, out.base + from, length);
  } else if (apart >= 8) {
    copy_forward<8>(to, out.base + from, length);
  } else {
    const T* source = out.base + from;
    for (std::size_t k = 0; k < length; ++k) to[k] = source[k];
  }
  out.at += length;
  return BLOCK_DONE;
}

// Decodes the symbols of a block of codes, up to its end of block: on a
// copy of the reader and of the text's place, which stay in registers.
template <typename T>
block_end decode_codes(bit_reader& reader, text_out<T>& text,
                       const huffman& lit, const huffman& dist) {
  bit_reader in = reader;
  text_out<T> out = text;
  const auto ended = [&](block_end end) {
    reader = in;
    text = out;
    return end;
  };
  // The next symbol's entry is looked up as soon as the symbol before has
  // taken its bits: behind literals, before the reader is filled again,
  // which leaves the bits looked at as they are; behind a match, before
  // its copy.
  in.refill();
  std::uint32_t entry = lit.fast[in.peek(FAST_BITS)];
  for (;;) {
    if (out.at + LONGEST + OVER > out.room) return ended(BLOCK_FULL);
    if (in.far_past()) return ended(BLOCK_INPUT);
    if ((entry & TAKES) == 0) entry = lit.decode_long(in);
    if (entry & LITERAL) {
      // Up to three literals from the bits at hand, which hold the first's
      // code of any length and the table's bits of the others.
      int taken = 0;
      do {
        in.drop(entry & TAKES);
        out.base[out.at++] = static_cast<T>(entry >> 16);
        entry = lit.fast[in.peek(FAST_BITS)];
      } while (++taken < 3 && (entry & LITERAL));
      in.refill();
      continue;
    }
    if (entry & (END_OF_BLOCK | NO_SYMBOL)) {
      if (entry & NO_SYMBOL) return ended(BLOCK_BAD);
      in.drop(entry & TAKES);
      return ended(BLOCK_DONE);
    }
    // A code and its extra bits are taken at once: 15 and 5 bits for a
    // length, 15 and 13 for a distance, within the bits at hand.
    const auto take_value = [&in](std::uint32_t e) {
      const std::uint32_t bits = in.take(e & TAKES);
      return (e >> 16) + (bits >> (e >> 6 & 15));
    };
    const std::size_t length = take_value(entry);
    entry = dist.decode(in);
    if (entry & NO_SYMBOL) return ended(BLOCK_BAD);
    const std::size_t distance = take_value(entry);
    in.refill();
    entry = lit.fast[in.peek(FAST_BITS)];
    if (copy_match(out, length, distance) != BLOCK_DONE)
      return ended(BLOCK_BAD);
  }
}

template <typename T>
block_end copy_stored(bit_reader& in, const input_bytes& bytes,
                      text_out<T>& out) {
  in.align();
  in.refill();
  const std::uint32_t length = in.take(16);
  if ((in.take(16) ^ length) != 0xFFFF) return BLOCK_BAD;
  if (!in.within()) return BLOCK_INPUT;
  const auto at = static_cast<std::size_t>(in.position() / 8);
  if (at + length > bytes.size) return BLOCK_INPUT;
  if (out.at + length + OVER > out.room) return BLOCK_FULL;
  std::copy(bytes.bytes + at, bytes.bytes + at + length, out.base + out.at);
  out.at += length;
  in.seek(std::uint64_t{at + length} * 8);
  return BLOCK_DONE;
}

// One block: its header, then its text. `final` tells whether it is the
// member's last.
template <typename T>
block_end decode_block(bit_reader& in, const input_bytes& bytes,
                       text_out<T>& out, bool& final) {
  in.refill();
  final = in.take(1) != 0;
  const std::uint32_t type = in.take(2);
  if (type == 0) return copy_stored(in, bytes, out);
  if (type == 1) {
    const fixed_codes& codes = fixed();
    return decode_codes(in, out, codes.lengths, codes.distances);
  }
  if (type == 3) return BLOCK_BAD;
  huffman lit;
  huffman dist;
  if (!read_codes(in, lit, dist)) return in.within() ? BLOCK_BAD : BLOCK_INPUT;
  return decode_codes(in, out, lit, dist);
}

// The end of a member at text offset `at`, as its trailer t[0, 8) says.
member_end end_at(std::size_t at, const unsigned char* t) {
  return {at, static_cast<std::uint32_t>(little_endian(t, 4)),
          static_cast<std::uint32_t>(little_endian(t + 4, 4))};
}

// The size of a member's header at in[at, size): 0 where the bytes end
// before it does, -1 where it is none that a run reads. A header with a
// CRC of its own is left to the inflate of the build.
long header_size(const input_bytes& in, std::size_t at) {
  const unsigned char* h = in.bytes + at;
  const std::size_t left = in.size - at;
  if (left < 10) return left > 0 && h[0] != 0x1F ? -1 : 0;
  if (h[0] != 0x1F || h[1] != 0x8B || h[2] != 8) return -1;
  const unsigned flags = h[3];
  if (flags & 0xE2) return -1; // reserved bits, or a header CRC
  std::size_t size = 10;
  if (flags & 0x04) {
    if (left < size + 2) return 0;
    size += 2 + static_cast<std::size_t>(little_endian(h + size, 2));
  }
  for (const unsigned flag : {0x08u, 0x10u}) {
    if (!(flags & flag)) continue;
    const void* zero =
        size < left ? std::memchr(h + size, 0, left - size) : nullptr;
    if (!zero) return 0;
    size =
        static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - h) +
        1;
  }
  if (size > left) return 0;
  return static_cast<long>(size);
}

// The size of the member of BGZF's at in[at, size), header to trailer,
// which may reach past the bytes, with the size of its header: 0 where it
// is none, or where its header is cut, which `cut` tells.
std::size_t sized_member(const input_bytes& in, std::size_t at,
                         std::size_t& header, bool& cut) {
  const long size = header_size(in, at);
  cut = size == 0;
  // A header of the extra field alone.
  if (size <= 0 || in.bytes[at + 3] != 4) return 0;
  header = static_cast<std::size_t>(size);
  // The extra field's subfields: BC, of two bytes, holds the size less one.
  const unsigned char* h = in.bytes + at;
  for (std::size_t f = 12; f + 4 <= header;) {
    const auto length = static_cast<std::size_t>(little_endian(h + f + 2, 2));
    if (f + 4 + length > header) return 0;
    if (h[f] == 'B' && h[f + 1] == 'C' && length == 2) {
      const auto member =
          static_cast<std::size_t>(little_endian(h + f + 4, 2)) + 1;
      return member >= header + 8 + 2 ? member : 0;
    }
    f += 4 + length;
  }
  return 0;
}

// The byte behind the last flush's empty stored block (its sizes, 0 0 FF
// FF, as far as they tell) behind in[first] whose bytes end in front of
// the bit `stop`; `first` where there is none.
std::size_t last_flush(const input_bytes& in, std::size_t first,
                       std::uint64_t stop) {
  const std::uint64_t base = in.offset * 8;
  if (stop <= base) return first;
  const auto end = static_cast<std::size_t>(
      std::min<std::uint64_t>((stop - base - 1) / 8, in.size));
  constexpr std::uint64_t ONES = 0x0101010101010101;
  for (std::size_t at = end; at >= first + 4;) {
    // Eight bytes with no FF among them end no flush's sizes.
    if (at >= first + 8) {
      const std::uint64_t not_word = ~load_little(in.bytes + at - 8);
      if (((not_word - ONES) & ~not_word & (ONES << 7)) == 0) {
        at -= 8;
        continue;
      }
    }
    if (in.bytes[at - 1] == 0xFF && in.bytes[at - 2] == 0xFF &&
        in.bytes[at - 3] == 0 && in.bytes[at - 4] == 0)
      return at;
    --at;
  }
  return first;
}

} // namespace

std::size_t find_sized_member(const input_bytes& in, std::size_t from,
                              std::size_t to) {
  to = std::min(to, in.size);
  for (std::size_t at = from; at < to; ++at) {
    const void* next = std::memchr(in.bytes + at, 0x1F, to - at);
    if (!next) break;
    at = static_cast<std::size_t>(static_cast<const unsigned char*>(next) -
                                  in.bytes);
    std::size_t header = 0;
    bool cut = false;
    const std::size_t size = sized_member(in, at, header, cut);
    if (size != 0 && at + size <= in.size) return at;
  }
  return to;
}

inflater::inflater(std::size_t room)
    : text_(new symbol[room / sizeof(symbol)]), room_(room) {}

run_end inflater::run(const input_bytes& in, place from, std::uint64_t stop,
                      known_text known, whole_inflate* whole) {
  return go(in, from, stop, known, false, whole);
}

run_end inflater::guess(const input_bytes& in, place from, std::uint64_t stop,
                        whole_inflate* whole) {
  return go(in, from, stop, {nullptr, 0}, true, whole);
}

run_end inflater::go(const input_bytes& in, place from, std::uint64_t stop,
                     known_text known, bool guessing, whole_inflate* whole) {
  symbol_count_ = byte_count_ = end_count_ = marks_reach_ = 0;
  resolved_ = false;
  const std::uint64_t base = in.offset * 8;
  bit_reader bits(in.bytes, in.size, from.bit - base);
  bool as_symbols = guessing;
  symbol* const symbols = text_.get();
  text_out<symbol> sym_out{symbols, 0, room_ / sizeof(symbol) - WINDOW,
                           -static_cast<std::ptrdiff_t>(WINDOW)};
  bytes_ = reinterpret_cast<unsigned char*>(symbols);
  text_out<unsigned char> byte_out{bytes_, WINDOW, room_, 0};
  if (!guessing) {
    if (known.size > 0)
      std::memcpy(bytes_ + WINDOW - known.size, known.window, known.size);
    byte_out.low = static_cast<std::ptrdiff_t>(WINDOW - known.size);
  }
  // What the run has given so far, up to the last place between blocks.
  place at = from;
  std::size_t blocks = 0;
  std::size_t scanned = 0;    // symbols looked at for marks
  std::size_t clean_from = 0; // the symbol behind the last mark
  const auto text_at = [&] {
    return as_symbols ? sym_out.at : symbol_count_ + byte_out.at - WINDOW;
  };
  const auto commit = [&] {
    stopped_ = at;
    if (as_symbols)
      symbol_count_ = sym_out.at;
    else
      byte_count_ = byte_out.at - WINDOW;
    marks_reach_ = static_cast<std::size_t>(-sym_out.reached);
  };
  const auto give_up = [&](run_end end) {
    if (guessing && blocks < 2) {
      symbol_count_ = byte_count_ = end_count_ = marks_reach_ = 0;
      stopped_ = from;
      return RUN_BAD;
    }
    return end;
  };
  for (;;) {
    commit();
    if (at.at_header) {
      const auto byte = static_cast<std::size_t>(at.bit / 8 - in.offset);
      if (byte == in.size && in.last) return RUN_END;
      const long size = header_size(in, byte);
      if (size < 0) return give_up(RUN_BAD);
      if (size == 0) return RUN_INPUT;
      at = {at.bit + static_cast<std::uint64_t>(size) * 8, false};
      bits.seek(at.bit - base);
      // Nothing of the member before reaches into it.
      if (as_symbols)
        sym_out.low = static_cast<std::ptrdiff_t>(sym_out.at);
      else
        byte_out.low = static_cast<std::ptrdiff_t>(byte_out.at);
      commit();
    }
    if (blocks > 0 && at.bit >= stop) return RUN_PASSED;
    // As bytes, where a block begins on a byte: the blocks from there to
    // the last flush in front of the stop, inflated by the library, once a
    // run.
    if (whole && !as_symbols && at.bit % 8 == 0) {
      whole_inflate* const library = whole;
      whole = nullptr;
      const auto first = static_cast<std::size_t>(at.bit / 8 - in.offset);
      const std::size_t flush = last_flush(in, first, stop);
      if (flush > first) {
        const auto low = static_cast<std::size_t>(std::max<std::ptrdiff_t>(
            byte_out.low, static_cast<std::ptrdiff_t>(byte_out.at) -
                              static_cast<std::ptrdiff_t>(WINDOW)));
        const long got = library->blocks(
            in.bytes + first, flush - first, bytes_ + low, byte_out.at - low,
            bytes_ + byte_out.at, byte_out.room - byte_out.at);
        if (got != whole_inflate::NOT_WHOLE) {
          byte_out.at += static_cast<std::size_t>(got);
          at = {base + std::uint64_t{flush} * 8, false};
          bits.seek(at.bit - base);
          ++blocks;
          continue;
        }
      }
    }
    bool final = false;
    const block_end got = as_symbols ? decode_block(bits, in, sym_out, final)
                                     : decode_block(bits, in, byte_out, final);
    if (got != BLOCK_DONE || !bits.within()) {
      sym_out.at = symbol_count_;
      byte_out.at = WINDOW + byte_count_;
      return give_up(got == BLOCK_FULL  ? RUN_FULL
                     : got == BLOCK_BAD ? RUN_BAD
                                        : RUN_INPUT);
    }
    // A member's trailer is on the byte behind its last block.
    const auto trailer = static_cast<std::size_t>((bits.position() + 7) / 8);
    if (final && trailer + 8 > in.size) {
      sym_out.at = symbol_count_;
      byte_out.at = WINDOW + byte_count_;
      return give_up(RUN_INPUT);
    }
    ++blocks;
    if (as_symbols) {
      // Marks copy only from the 32 KiB behind: once that much holds
      // none, the rest is bytes.
      if (const std::size_t mark_end =
              behind_last_mark(symbols, scanned, sym_out.at);
          mark_end != 0)
        clean_from = mark_end;
      scanned = sym_out.at;
      // The bytes go behind the symbols, their window first.
      const std::size_t behind =
          (sym_out.at * sizeof(symbol) + 63) & ~std::size_t{63};
      if (sym_out.at - clean_from >= WINDOW && behind + 2 * WINDOW <= room_) {
        bytes_ = reinterpret_cast<unsigned char*>(symbols) + behind;
        for (std::size_t i = 0; i < WINDOW; ++i)
          bytes_[i] =
              static_cast<unsigned char>(symbols[sym_out.at - WINDOW + i]);
        as_symbols = false;
        symbol_count_ = sym_out.at;
        byte_out = {bytes_, WINDOW, room_ - behind, 0};
        const auto low =
            sym_out.low - static_cast<std::ptrdiff_t>(sym_out.at - WINDOW);
        byte_out.low = std::max<std::ptrdiff_t>(0, low);
      }
    }
    if (final) {
      ends_[end_count_++] = end_at(text_at(), in.bytes + trailer);
      const std::uint64_t behind = std::uint64_t{trailer} + 8;
      at = {base + behind * 8, true};
      if (trailer + 8 == in.size && in.last) {
        commit();
        return RUN_END;
      }
      if (end_count_ == MEMBER_ENDS) {
        commit();
        return RUN_FULL;
      }
      continue;
    }
    at = {base + bits.position(), false};
  }
}

run_end inflater::members(const input_bytes& in, place from, std::uint64_t stop,
                          whole_inflate& whole) {
  symbol_count_ = byte_count_ = end_count_ = marks_reach_ = 0;
  resolved_ = false;
  bytes_ = reinterpret_cast<unsigned char*>(text_.get());
  stopped_ = from;
  for (std::size_t walked = 0;; ++walked) {
    const auto byte = static_cast<std::size_t>(stopped_.bit / 8 - in.offset);
    if (byte == in.size && in.last) return RUN_END;
    if (walked > 0 && stopped_.bit >= stop) return RUN_PASSED;
    if (end_count_ == MEMBER_ENDS) return RUN_FULL;
    std::size_t header = 0;
    bool cut = false;
    const std::size_t size = sized_member(in, byte, header, cut);
    if (size == 0 || byte + size > in.size)
      return (cut || size != 0) && !in.last ? RUN_INPUT : RUN_BAD;
    const long got = whole.inflate(in.bytes + byte + header, size - header - 8,
                                   bytes_ + WINDOW + byte_count_,
                                   room_ - WINDOW - byte_count_);
    if (got == whole_inflate::NOT_WHOLE) return RUN_BAD;
    byte_count_ += static_cast<std::size_t>(got);
    ends_[end_count_++] = end_at(byte_count_, in.bytes + byte + size - 8);
    stopped_ = {(in.offset + byte + size) * 8, true};
  }
}

void inflater::copy_text(std::size_t at, std::size_t count, unsigned char* into,
                         const unsigned char* window) const {
  const symbol* symbols = text_.get();
  if (resolved_ && at < symbol_count_) {
    const std::size_t n = std::min(count, symbol_count_ - at);
    std::memcpy(into, reinterpret_cast<const unsigned char*>(symbols) + at, n);
    into += n;
    at += n;
    count -= n;
  }
  while (count > 0 && at < symbol_count_) {
    // Sixteen at a time where none is a mark, as most are not.
    const std::size_t n = std::min(count, symbol_count_ - at);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      const symbol* from = symbols + at + i;
      if (!sixteen_hold_a_mark(from)) {
        for (std::size_t k = 0; k < 16; ++k)
          into[i + k] = static_cast<unsigned char>(from[k]);
      } else {
        for (std::size_t k = 0; k < 16; ++k)
          into[i + k] = from[k] < MARK ? static_cast<unsigned char>(from[k])
                                       : window[from[k] - MARK];
      }
    }
    for (; i < n; ++i) {
      const symbol s = symbols[at + i];
      into[i] = s < MARK ? static_cast<unsigned char>(s) : window[s - MARK];
    }
    into += n;
    at += n;
    count -= n;
  }
  if (count > 0)
    std::memcpy(into, bytes_ + WINDOW + (at - symbol_count_), count);
}

bool inflater::same_block(const input_bytes& in, std::uint64_t a,
                          std::uint64_t b) {
  if (a == b) return true;
  // The bits in front of a stored block's sizes may be read as its header
  // from any of several bits, where the ones before it are zeros too: as
  // the same block where they say alike whether it is the last.
  const std::uint64_t base = in.offset * 8;
  if (a < base || b < base) return false;
  const std::uint64_t at = stored_at(in, a - base);
  return at != 0 && at == stored_at(in, b - base) &&
         (bits_from(in, a - base) & 1) == (bits_from(in, b - base) & 1);
}

std::uint64_t inflater::behind_empty_block(const input_bytes& in,
                                           std::uint64_t b) {
  const std::uint64_t base = in.offset * 8;
  if (b < base || (bits_from(in, b - base) & 1) != 0) return 0;
  const std::uint64_t at = stored_at(in, b - base);
  if (at == 0 || (bits_from(in, at) & 0xFFFF) != 0) return 0;
  return base + at + 32;
}

unsigned inflater::empty_blocks_in_front(const input_bytes& in, std::uint64_t b,
                                         std::uint64_t from) {
  const std::uint64_t base = in.offset * 8;
  from = std::max(from, base);
  // Not the last, the fixed codes, and the end of block's seven zeros.
  constexpr std::uint64_t EMPTY = 0b0000000'010;
  unsigned count = 0;
  for (; b >= from + 10 && (bits_from(in, b - 10 - base) & 0x3FF) == EMPTY;
       b -= 10)
    ++count;
  return count;
}

void inflater::resolve(const unsigned char* window) {
  if (resolved_) return;
  // Every symbol's byte, by a table: the bytes, then the window's.
  std::array<unsigned char, MARK + WINDOW> byte_of;
  for (unsigned i = 0; i < MARK; ++i)
    byte_of[i] = static_cast<unsigned char>(i);
  std::memcpy(byte_of.data() + MARK, window, WINDOW);
  // Each byte goes where half a symbol was that has been read: byte k of
  // the text is half of symbol k / 2, read with or before symbol k.
  const symbol* symbols = text_.get();
  auto* to = reinterpret_cast<unsigned char*>(text_.get());
  std::size_t i = 0;
  for (; i + 16 <= symbol_count_; i += 16) {
    if (!sixteen_hold_a_mark(symbols + i)) {
      unsigned char narrow[16];
      for (std::size_t k = 0; k < 16; ++k)
        narrow[k] = static_cast<unsigned char>(symbols[i + k]);
      std::memcpy(to + i, narrow, 16);
    } else {
      for (std::size_t k = 0; k < 16; ++k) to[i + k] = byte_of[symbols[i + k]];
    }
  }
  for (; i < symbol_count_; ++i) to[i] = byte_of[symbols[i]];
  resolved_ = true;
}

std::uint64_t inflater::find_block(const input_bytes& in, std::uint64_t from,
                                   std::uint64_t to) {
  const std::uint64_t base = in.offset * 8;
  const std::uint64_t last = std::min(to, base + std::uint64_t{in.size} * 8);
  if (from < base) from = base;
  // Thirty-two bits at a time, each a block's first: those that may begin
  // a dynamic block's header (BTYPE 2, at most 286 lengths and 30
  // distances), all at once from the bits behind them, and those that may
  // begin a stored block's, where its sizes agree on one of the bytes they
  // would lie on; then each of those in turn, in order.
  const std::uint64_t end = last - base;
  for (std::uint64_t b = from - base; b < end;) {
    const std::uint64_t word = bits_from(in, b);
    const auto count =
        static_cast<unsigned>(std::min<std::uint64_t>(32, end - b));
    const std::uint64_t lengths_over =
        (word >> 4) & (word >> 5) & (word >> 6) & (word >> 7);
    const std::uint64_t distances_over =
        (word >> 9) & (word >> 10) & (word >> 11) & (word >> 12);
    const std::uint64_t dynamic =
        (~word >> 1) & (word >> 2) & ~lengths_over & ~distances_over;
    std::uint64_t stored = 0;
    bool sizes = false;
    for (auto at = static_cast<std::size_t>((b + 10) / 8);
         !sizes && at <= (b + count + 9) / 8; ++at)
      sizes = sizes_agree(in, at);
    if (sizes)
      for (unsigned s = 0; s < count; ++s)
        if (((word >> s) & 6) == 0 && stored_at(in, b + s) != 0)
          stored |= std::uint64_t{1} << s;
    std::uint64_t candidates =
        (dynamic | stored) & ((std::uint64_t{1} << count) - 1);
    const std::uint64_t at = b;
    b += count;
    for (; candidates != 0; candidates &= candidates - 1) {
      const auto s = static_cast<unsigned>(std::countr_zero(candidates));
      const std::uint64_t c = at + s;
      if (stored >> s & 1) return base + c;
      // The code length code, of up to 19 lengths of three bits, must be
      // complete.
      const std::uint64_t v = word >> s;
      const unsigned ncode = ((v >> 13) & 15) + 4;
      const std::uint64_t lengths =
          bits_from(in, c + 17) & ((std::uint64_t{1} << (3 * ncode)) - 1);
      const unsigned kraft =
          KRAFT[lengths & 4095] + KRAFT[(lengths >> 12) & 4095] +
          KRAFT[(lengths >> 24) & 4095] + KRAFT[(lengths >> 36) & 4095] +
          KRAFT[(lengths >> 48) & 4095];
      if (kraft != 128) continue;
      bit_reader header(in.bytes, in.size, c + 3);
      huffman lit;
      huffman dist;
      if (read_codes(header, lit, dist, false) && header.within())
        return base + c;
    }
  }
  return to;
}

} // namespace deflate_blocks
