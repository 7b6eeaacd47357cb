// Our own inflate against zlib's deflate: every text decoded whole from a
// member's header, and from blocks found by their headers alone, its marks
// resolved against the text in front.
#include "decode/decoder.h"
#include "decode/deflate.h"
#include "decode/gzip_chunks.h"
#include "decode/inflate.h"
#include "test_input.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

namespace db = deflate_blocks;

// A gzip member, or with bits of -15 raw deflate data.
std::string gzip_of(const std::string& text, int level, int strategy,
                    int bits = 31) {
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, bits, 8, strategy);
  std::string out(deflateBound(&s, text.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

std::uint32_t crc_of(const std::string& text) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()),
            static_cast<uInt>(text.size())));
}

// What a read gives to its end, and how it ends.
template <typename Read>
std::pair<std::string, read_status> read_all(Read&& read) {
  std::string text;
  char buffer[5000];
  for (;;) {
    const text_read got = read(buffer, sizeof buffer);
    if (got.status != READ_TEXT) return {text, got.status};
    text.append(buffer, got.size);
  }
}

// The file's text as its chunks of that size give it, on three threads.
std::pair<std::string, read_status> read_in_chunks(const std::string& path,
                                                   std::size_t chunk) {
  const int fd = open(path.c_str(), O_RDONLY);
  std::pair<std::string, read_status> got{"", READ_NO_MEMORY};
  {
    gzip_chunks chunks(fd, 0, 3, chunk);
    EXPECT_TRUE(chunks.start());
    got = read_all(
        [&](char* into, std::size_t n) { return chunks.read(into, n); });
  }
  close(fd);
  return got;
}

// A member's trailer: its text's CRC-32 and length.
std::string trailer_of(const std::string& text) {
  std::string trailer;
  for (const std::uint32_t v :
       {crc_of(text), static_cast<std::uint32_t>(text.size())})
    for (int i = 0; i < 4; ++i) trailer += static_cast<char>(v >> (8 * i));
  return trailer;
}

struct text_case {
  const char* name;
  std::string text;
};

std::vector<text_case> texts() {
  std::mt19937 random(40);
  std::string lines;
  for (int i = 0; lines.size() < 1200000; ++i)
    lines += std::to_string(random() % 100000) + "," +
             std::to_string(random() % 1000) + "." +
             std::to_string(random() % 100) + (i % 9 ? "\n" : "\r\n");
  std::string bytes;
  for (int i = 0; i < 400000; ++i) bytes += static_cast<char>(random() % 256);
  // Copies from as far back as a window reaches.
  std::string far(32768, '\0');
  for (char& c : far) c = static_cast<char>('a' + random() % 26);
  std::string far_copies;
  for (int i = 0; i < 24; ++i) far_copies += far;
  // Code-page text: bytes above 127 between commas and line ends.
  std::string code_page;
  for (int i = 0; code_page.size() < 600000; ++i)
    code_page +=
        std::string(1 + random() % 9, static_cast<char>(128 + random() % 128)) +
        (i % 4 ? "," : "\n");
  return {{"numbered lines", lines},
          {"random bytes", bytes},
          {"copies from 32 KiB back", far_copies},
          {"a long run of one byte", std::string(900000, 'x') + lines},
          {"code-page bytes", code_page}};
}

struct form {
  const char* name;
  int level;
  int strategy;
  // Whether a block's header tells it: of codes of its own, or stored, it
  // is found; of the fixed codes, it is not.
  enum { OWN_CODES, STORED, FIXED_CODES } blocks;
};

const form forms[] = {
    {"level 1", 1, Z_DEFAULT_STRATEGY, form::OWN_CODES},
    {"level 6", 6, Z_DEFAULT_STRATEGY, form::OWN_CODES},
    {"level 9", 9, Z_DEFAULT_STRATEGY, form::OWN_CODES},
    {"huffman only", 6, Z_HUFFMAN_ONLY, form::OWN_CODES},
    {"runs", 6, Z_RLE, form::OWN_CODES},
    {"fixed codes", 6, Z_FIXED, form::FIXED_CODES},
    {"stored", 0, Z_DEFAULT_STRATEGY, form::STORED},
};

db::input_bytes input_of(const std::string& bytes) {
  return {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0,
          true};
}

std::string text_of(const db::inflater& run, const unsigned char* window) {
  std::string text(run.text_size(), '\0');
  run.copy_text(0, text.size(), reinterpret_cast<unsigned char*>(text.data()),
                window);
  return text;
}

TEST(Deflate, RunsGiveZlibsText) {
  db::inflater whole(std::size_t{8} << 20);
  for (const text_case& t : texts())
    for (const form& f : forms) {
      SCOPED_TRACE(std::string(t.name) + ", " + f.name);
      // Two members in a row, the second of the text's first half.
      const std::string half = t.text.substr(0, t.text.size() / 2);
      const std::string gz = gzip_of(t.text, f.level, f.strategy) +
                             gzip_of(half, f.level, f.strategy);
      ASSERT_EQ(
          whole.run(input_of(gz), {0, true}, ~std::uint64_t{0}, {nullptr, 0}),
          db::RUN_END);
      EXPECT_EQ(whole.symbol_count(), 0u);
      EXPECT_TRUE(text_of(whole, nullptr) == t.text + half);
      ASSERT_EQ(whole.end_count(), 2u);
      EXPECT_EQ(whole.ends()[0].at, t.text.size());
      EXPECT_EQ(whole.ends()[0].crc, crc_of(t.text));
      EXPECT_EQ(whole.ends()[0].size, t.text.size());
      EXPECT_EQ(whole.ends()[1].at, t.text.size() + half.size());
      EXPECT_EQ(whole.ends()[1].crc, crc_of(half));
    }
}

// From points along the stream: the block found is where a run from the
// start stops, and the guess from it, its marks resolved against the text
// in front, is the text from there, as is a run from there that knows it.
TEST(Deflate, GuessesFromBlocksFoundGiveTheTextFromThere) {
  db::inflater before(std::size_t{8} << 20);
  db::inflater guess(std::size_t{2} << 20);
  db::inflater after(std::size_t{2} << 20);
  for (const text_case& t : texts())
    for (const form& f : forms) {
      SCOPED_TRACE(std::string(t.name) + ", " + f.name);
      const std::string gz = gzip_of(t.text, f.level, f.strategy);
      const db::input_bytes in = input_of(gz);
      const std::uint64_t span = std::uint64_t{60000} * 8;
      for (int k = 1; k < 8; ++k) {
        SCOPED_TRACE(k);
        const std::uint64_t x = gz.size() * 8 * k / 8;
        before.run(in, {0, true}, x, {nullptr, 0});
        const db::place block = before.stopped();
        if (block.bit < x) continue; // no block begins behind x
        const std::string front = text_of(before, nullptr);
        // As a chunk's thread does: the first block found whose guess
        // goes on; of stored blocks, whose text is not checked, the first
        // that is the block.
        const std::uint64_t to = block.bit + span;
        const unsigned char header = static_cast<unsigned char>(
            (static_cast<unsigned char>(gz[block.bit / 8]) |
             static_cast<unsigned char>(gz[block.bit / 8 + 1]) << 8) >>
            (block.bit % 8));
        const bool stored = (header & 6) == 0;
        std::uint64_t b = db::inflater::find_block(in, x, to);
        for (; b < to; b = db::inflater::find_block(in, b + 1, to)) {
          const db::run_end end = guess.guess(in, {b, false}, to);
          if (end == db::RUN_BAD && guess.text_size() == 0) continue;
          if (!stored || db::inflater::same_block(in, b, block.bit)) break;
        }
        if (f.blocks == form::FIXED_CODES) continue;
        ASSERT_TRUE(db::inflater::same_block(in, b, block.bit))
            << b << " for " << block.bit;
        std::string window(db::WINDOW, '\0');
        const std::size_t have = std::min(front.size(), db::WINDOW);
        window.replace(db::WINDOW - have, have, front, front.size() - have);
        const auto* w = reinterpret_cast<const unsigned char*>(window.data());
        ASSERT_LE(guess.marks_reach(), have);
        const std::string guessed = text_of(guess, w);
        EXPECT_TRUE(t.text.compare(front.size(), guessed.size(), guessed) == 0);
        guess.resolve(w);
        EXPECT_TRUE(text_of(guess, nullptr) == guessed);
        after.run(in, block, to, {w + db::WINDOW - have, have});
        EXPECT_EQ(after.stopped(), guess.stopped());
        EXPECT_TRUE(text_of(after, nullptr) == guessed);
      }
    }
}

// Deflate data of the fixed codes, written symbol by symbol.
class fixed_blocks {
public:
  void block(bool final) {
    put(final ? 1 : 0, 1);
    put(1, 2);
  }
  void literal(unsigned char c) {
    if (c < 144)
      code(0x30 + c, 8);
    else
      code(0x190 + c - 144, 9);
  }
  // A copy of three bytes from distance back.
  void copy_three(unsigned distance) {
    code(1, 7); // length 3, the symbol 257
    static constexpr unsigned base[30] = {
        1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    unsigned d = 29;
    while (base[d] > distance) --d;
    code(d, 5);
    put(distance - base[d], d < 4 ? 0 : d / 2 - 1);
  }
  void end_block() { code(0, 7); }
  std::string bytes() const {
    std::string out = bytes_;
    if (count_ > 0) out += static_cast<char>(bits_);
    return out;
  }

private:
  // A code goes in from its first bit, the most significant.
  void code(unsigned value, unsigned length) {
    for (unsigned i = length; i-- > 0;) put(value >> i & 1, 1);
  }
  void put(unsigned value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      bits_ |= (value >> i & 1) << count_;
      if (++count_ == 8) {
        bytes_ += static_cast<char>(bits_);
        bits_ = 0;
        count_ = 0;
      }
    }
  }
  std::string bytes_;
  unsigned bits_ = 0;
  unsigned count_ = 0;
};

// A window of 32 KiB of capitals.
std::string letters_window() {
  std::string window(db::WINDOW, '\0');
  for (std::size_t i = 0; i < window.size(); ++i)
    window[i] = static_cast<char>('A' + i % 23);
  return window;
}

// zlib's inflate of raw deflate data behind the window, its dictionary.
std::string inflated_behind(const std::string& window, const std::string& raw) {
  z_stream s{};
  inflateInit2(&s, -15);
  inflateSetDictionary(&s, reinterpret_cast<const Bytef*>(window.data()),
                       static_cast<uInt>(window.size()));
  std::string text(100000, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  s.avail_in = static_cast<uInt>(raw.size());
  s.next_out = reinterpret_cast<Bytef*>(text.data());
  s.avail_out = static_cast<uInt>(text.size());
  EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
  text.resize(s.total_out);
  inflateEnd(&s);
  return text;
}

// A guess goes on as bytes only once the last 32 KiB hold no mark, the
// last one included where it marks the window's first byte. Here a block
// ends 32 KiB behind such a mark, less a byte, and a copy reaches it.
TEST(Deflate, TheLastMarkKeepsTheTextAsSymbols) {
  const std::string window = letters_window();
  const unsigned q = 100;
  fixed_blocks data;
  data.block(false);
  data.copy_three(db::WINDOW); // the window's first three bytes
  for (unsigned i = 3; i < q; ++i) data.literal('a' + i % 26);
  data.copy_three(q + 2); // its last two bytes, then the first
  // Zero bytes behind that mark, so that sixteen from it hold no other bit.
  for (unsigned i = 1; i < db::WINDOW; ++i)
    data.literal(i < 16 ? '\0' : 'a' + i % 26);
  data.end_block();
  data.block(true);
  data.copy_three(db::WINDOW); // from the mark of the first byte
  data.end_block();
  const std::string raw = data.bytes();
  const std::string expected = inflated_behind(window, raw);
  // The last copy is of the window's first byte, through its mark.
  ASSERT_EQ(expected.substr(expected.size() - 3),
            "A" + expected.substr(q + 3, 2));
  const std::string file = raw + trailer_of(expected);
  db::inflater guess(std::size_t{2} << 20);
  ASSERT_EQ(guess.guess(input_of(file), {0, false}, ~std::uint64_t{0}),
            db::RUN_END);
  EXPECT_EQ(guess.marks_reach(), db::WINDOW);
  const auto* w = reinterpret_cast<const unsigned char*>(window.data());
  EXPECT_TRUE(text_of(guess, w) == expected);
}

// A mark alone among sixteen symbols is found in any of their places,
// as the text is copied and as its marks are resolved: a copy from the
// text carries it on, between bytes.
TEST(Deflate, AMarkAloneIsFoundInAnyPlace) {
  const std::string window = letters_window();
  const auto* w = reinterpret_cast<const unsigned char*>(window.data());
  db::inflater guess(std::size_t{2} << 20);
  // The text guessed, copied out and resolved, as zlib's behind the window.
  const auto check = [&](const fixed_blocks& data) {
    const std::string raw = data.bytes();
    const std::string expected = inflated_behind(window, raw);
    ASSERT_EQ(guess.guess(input_of(raw + trailer_of(expected)), {0, false},
                          ~std::uint64_t{0}),
              db::RUN_END);
    EXPECT_TRUE(text_of(guess, w) == expected);
    guess.resolve(w);
    EXPECT_TRUE(text_of(guess, nullptr) == expected);
  };
  for (unsigned place = 16; place < 32; ++place) {
    SCOPED_TRACE(place);
    fixed_blocks data;
    data.block(true);
    data.copy_three(db::WINDOW); // marks of the window's first three bytes
    for (unsigned i = 3; i < place; ++i) data.literal('a' + i % 26);
    data.copy_three(place - 2); // the third mark, then two literals
    for (unsigned i = 0; i < 20; ++i) data.literal('0' + i % 10);
    data.end_block();
    check(data);
  }
  // And a mark whose lower byte is 0, alone among zero bytes: that of
  // the window's byte 256, carried on behind the marks of its last two.
  fixed_blocks data;
  data.block(true);
  data.copy_three(db::WINDOW - 256);
  for (unsigned i = 3; i < 14; ++i) data.literal('a');
  data.copy_three(16); // to 14, 15 and 16
  for (unsigned i = 17; i < 40; ++i) data.literal('\0');
  data.end_block();
  check(data);
}

// Damage stops a run, or gives text that the trailer's check then
// refuses; it never runs past its room or its input.
TEST(Deflate, DamageStopsARun) {
  const std::string text = texts()[0].text.substr(0, 300000);
  const std::string gz = gzip_of(text, 6, Z_DEFAULT_STRATEGY);
  db::inflater run(std::size_t{1} << 20);
  std::mt19937 random(41);
  for (int i = 0; i < 200; ++i) {
    std::string damaged = gz;
    const std::size_t at = 10 + random() % (gz.size() - 10);
    damaged[at] = static_cast<char>(damaged[at] ^ (1 << random() % 8));
    if (i % 4 == 0) damaged.resize(at);
    const db::run_end end =
        run.run(input_of(damaged), {0, true}, ~std::uint64_t{0}, {nullptr, 0});
    const bool whole = end == db::RUN_END && run.end_count() == 1 &&
                       text_of(run, nullptr) == text &&
                       run.ends()[0].crc == crc_of(text);
    EXPECT_FALSE(whole && damaged != gz) << "at " << at;
    EXPECT_LE(run.text_size(), text.size() + 258);
  }
}

// BGZF's members, each of `piece` bytes of text deflated on its own, with
// the extra field that says the member's size, and where each begins.
std::string sized_members(const std::string& text, std::size_t piece,
                          std::vector<std::size_t>& starts) {
  std::string file;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    const std::string part = text.substr(at, piece);
    starts.push_back(file.size());
    file += sized_member_of(gzip_of(part, 6, Z_DEFAULT_STRATEGY, -15),
                            trailer_of(part));
  }
  return file;
}

// Members that say their size are inflated whole, from one found by its
// header to the first that begins at or behind the stop, each with its
// trailer; one whose size or header is wrong stops the run in front of it.
TEST(Deflate, MembersThatSayTheirSizeGiveTheirText) {
  const std::string text = texts()[0].text.substr(0, 300000);
  std::vector<std::size_t> starts;
  std::string file = sized_members(text, 20000, starts);
  const auto whole = whole_member_inflate();
  db::inflater run(1 << 20);
  const auto bytes = [](const std::string& f, bool last = true) {
    return db::input_bytes{reinterpret_cast<const unsigned char*>(f.data()),
                           f.size(), 0, last};
  };
  EXPECT_EQ(db::find_sized_member(bytes(file), 1, file.size()), starts[1]);
  EXPECT_EQ(db::find_sized_member(bytes(file), starts[3] + 1, starts[4] + 10),
            starts[4]);
  for (const std::size_t stop : {starts[6] - 1, starts[6], starts[6] + 1}) {
    SCOPED_TRACE(stop);
    EXPECT_EQ(run.members(bytes(file), {starts[2] * 8, true}, stop * 8, *whole),
              db::RUN_PASSED);
    const std::size_t to = stop > starts[6] ? 7 : 6;
    EXPECT_EQ(run.stopped(), (db::place{starts[to] * 8, true}));
    std::string got(run.text_size(), '\0');
    run.copy_text(0, got.size(), reinterpret_cast<unsigned char*>(got.data()),
                  nullptr);
    EXPECT_TRUE(got == text.substr(40000, (to - 2) * 20000));
    ASSERT_EQ(run.end_count(), to - 2);
    for (std::size_t m = 0; m < to - 2; ++m) {
      EXPECT_EQ(run.ends()[m].at, (m + 1) * 20000);
      EXPECT_EQ(run.ends()[m].crc,
                crc_of(text.substr(40000 + m * 20000, 20000)));
    }
  }
  EXPECT_EQ(run.members(bytes(file), {0, true}, ~0ull, *whole), db::RUN_END);
  EXPECT_EQ(run.text_size(), text.size());
  EXPECT_EQ(run.members(bytes(file, false), {0, true}, ~0ull, *whole),
            db::RUN_INPUT);
  // A size one byte too large, and a member of no such header.
  for (const std::size_t at : {starts[5] + 16, starts[5] + 3}) {
    SCOPED_TRACE(at);
    std::string damaged = file;
    damaged[at] = static_cast<char>(at == starts[5] + 3 ? 0 : damaged[at] + 1);
    EXPECT_EQ(run.members(bytes(damaged), {0, true}, ~0ull, *whole),
              db::RUN_BAD);
    EXPECT_EQ(run.stopped(), (db::place{starts[5] * 8, true}));
    EXPECT_EQ(run.text_size(), 5 * 20000u);
  }
}

// A flush (as pigz flushes its blocks) writes an empty stored block, whose
// header may be read from any of the zero bits in front of its sizes: a
// chunk that begins among them gives the text of one thread, whether the
// chunk before it stopped in front of the empty block or behind it; and
// one that begins on a block of the fixed codes, which is not found, gives
// it too, though the next block it finds is an empty one. A partial flush
// writes an empty block of the fixed codes, at which the chunk before may
// stop, in front of the block that the next finds. Chunks of full flushes
// are handed to the build's inflate from flush to flush.
TEST(GzipChunks, AChunkAtAFlushGivesTheTextOfOneThread) {
  const std::string text = texts()[0].text.substr(0, 300000);
  for (const int strategy :
       {Z_DEFAULT_STRATEGY, Z_FIXED, -Z_PARTIAL_FLUSH, -Z_FULL_FLUSH}) {
    SCOPED_TRACE(strategy);
    const int flush = strategy < 0 ? -strategy : Z_SYNC_FLUSH;
    z_stream s{};
    deflateInit2(&s, 6, Z_DEFLATED, 31, 8, std::max(strategy, 0));
    std::string file(deflateBound(&s, text.size()) + 4096, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    s.next_out = reinterpret_cast<Bytef*>(file.data());
    s.avail_out = static_cast<uInt>(file.size());
    for (int i = 0; i < 60; ++i) {
      s.avail_in = 3000;
      deflate(&s, flush);
    }
    s.avail_in = static_cast<uInt>(text.size() - 60 * 3000);
    deflate(&s, Z_FINISH);
    file.resize(s.total_out);
    deflateEnd(&s);
    const scratch_file scratch(file);
    // A chunk begins on the byte in front of a flush's sizes, or on the
    // block behind it. Where the empty block's header began in front of
    // that byte, a run to there stops behind the block, and the chunk
    // begins inside it.
    const db::input_bytes in{
        reinterpret_cast<const unsigned char*>(file.data()), file.size(), 0,
        true};
    db::inflater run(4 << 20);
    std::vector<std::size_t> sizes;
    std::size_t inside = 0;
    for (std::size_t at = file.find(std::string("\0\0\xff\xff", 4));
         at != std::string::npos && at < 90000;
         at = file.find(std::string("\0\0\xff\xff", 4), at + 1)) {
      sizes.insert(sizes.end(), {at - 1, at + 4});
      run.run(in, {0, true}, (at - 1) * 8, {nullptr, 0});
      inside += run.stopped().bit == (at + 4) * 8;
    }
    if (flush == Z_PARTIAL_FLUSH) sizes = {1000, 4096, 9000};
    // Behind a full flush no copy reaches in front of it: the chunks' text
    // is bytes soon, and the library inflates it from flush to flush.
    if (flush == Z_FULL_FLUSH) sizes = {30000, 60000, 100000};
    ASSERT_GE(sizes.size(), 3u);
    if (strategy == Z_DEFAULT_STRATEGY) {
      ASSERT_GT(inside, 0u);
    }
    for (const std::size_t chunk : sizes) {
      SCOPED_TRACE(chunk);
      const auto got = read_in_chunks(scratch.path, chunk);
      EXPECT_EQ(got.second, READ_END);
      EXPECT_TRUE(got.first == text);
    }
  }
}

// The bytes of a flush's sizes inside a stored block's text are no flush:
// the library's inflate to them does not end between blocks, and the
// chunk goes on with its own.
TEST(GzipChunks, AFlushsBytesInAStoredBlockAreNone) {
  std::string text;
  for (int i = 0; text.size() < 600000; ++i)
    text += std::to_string(i) +
            (i % 97 ? ",\n" : std::string(",\0\0\xff\xff\n", 7));
  const scratch_file scratch(gzip_of(text, 0, Z_DEFAULT_STRATEGY));
  for (const std::size_t chunk : {std::size_t{100000}, std::size_t{150001}}) {
    SCOPED_TRACE(chunk);
    const auto got = read_in_chunks(scratch.path, chunk);
    EXPECT_EQ(got.second, READ_END);
    EXPECT_TRUE(got.first == text);
  }
}

// A member whose copies reach into the member before it is damaged, as
// gzip has it, however well the text in front would serve: in chunks it
// fails as the build's inflate does in order, with the same text.
TEST(GzipChunks, NoCopyReachesIntoTheMemberBefore) {
  const std::string first = texts()[0].text.substr(0, 40000);
  const std::string second = first.substr(20000) + first.substr(0, 5000);
  // The second member's deflate data, with the first's text as its
  // dictionary, behind a header and in front of a trailer of its own.
  z_stream s{};
  deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  deflateSetDictionary(&s, reinterpret_cast<const Bytef*>(first.data()),
                       static_cast<uInt>(first.size()));
  std::string raw(deflateBound(&s, second.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(second.data()));
  s.avail_in = static_cast<uInt>(second.size());
  s.next_out = reinterpret_cast<Bytef*>(raw.data());
  s.avail_out = static_cast<uInt>(raw.size());
  deflate(&s, Z_FINISH);
  raw.resize(s.total_out);
  deflateEnd(&s);
  const std::string file = gzip_of(first, 6, Z_DEFAULT_STRATEGY) +
                           std::string("\x1f\x8b\x08\0\0\0\0\0\0\3", 10) + raw +
                           trailer_of(second);
  const scratch_file scratch(file);
  const int one = open(scratch.path.c_str(), O_RDONLY);
  compressed_bytes in(one);
  in.read_extent(0, compressed_bytes::TO_THE_END);
  const auto inflate = gzip_decoder(in);
  const auto expected = read_all(
      [&](char* into, std::size_t n) { return inflate->decode(into, n); });
  close(one);
  EXPECT_EQ(expected.second, READ_FAILED);
  for (const std::size_t chunk : {std::size_t{300}, std::size_t{100000}}) {
    SCOPED_TRACE(chunk);
    const auto got = read_in_chunks(scratch.path, chunk);
    EXPECT_EQ(got.second, READ_FAILED);
    EXPECT_TRUE(got.first == expected.first);
  }
}

} // namespace
