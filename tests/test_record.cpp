// The record reader, the field rule and field-number conversion.
#include "format/fields.h"
#include "format/record.h"
#include "pass/pass.h"

#include "param_name.h"
#include "test_input.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::string_literals;

struct read_back {
  std::vector<std::string> fields_text; // text[0, fields_length)
  std::vector<int> lengths;             // L, of the records read one by one
  pass_end last = PASS_COMPLETE;
};

// The comma mask that a short record of this text must have.
std::uint64_t commas_of(const std::string& text) {
  std::uint64_t mask = std::uint64_t{1} << text.size();
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == ',') mask |= std::uint64_t{1} << i;
  return mask;
}

// Gathers the records of every block in order. With a run, the short
// records ahead are taken in bulk, run at a time, and each run stops with
// a full slot, so that the block's next run goes on where it stopped.
struct gathering {
  static constexpr ledger::program_room ROOM = ledger::EXTRACTOR;

  struct slot {
    read_back records;
    int taken = 0;
  };
  int bulk;
  read_back& got;

  run_end run(block_buffer& block, slot& s) const {
    block_cursor& in = block.in;
    record& rec = block.rec;
    auto take = [&](short_record line) {
      auto length =
          static_cast<std::size_t>(63 - std::countl_zero(line.commas));
      std::string text(line.text, length);
      // The terminator comma is in the marks alone; the text keeps its
      // line end.
      EXPECT_TRUE(line.text[length] == '\n' || line.text[length] == '\r')
          << "line end";
      EXPECT_EQ(line.commas, commas_of(text)) << text;
      s.records.fields_text.push_back(text);
      return ++s.taken % bulk != 0;
    };
    for (;;) {
      if (bulk > 0 && !take_short_records(in, take)) return RUN_PAUSED;
      record_result r = read_record(in, rec);
      if (r == RECORD_END) return {false, PASS_COMPLETE};
      if (r == RECORD_TOO_LARGE) return {false, PASS_RECORD_TOO_LARGE};
      std::string text(rec.text, static_cast<std::size_t>(rec.fields_length));
      EXPECT_EQ(rec.text[rec.fields_length], ',') << "terminator comma";
      if (text.size() < SHORT_RECORD_LIMIT) {
        EXPECT_EQ(short_record_of(rec).commas, commas_of(text)) << text;
      }
      s.records.fields_text.push_back(text);
      if (bulk == 0) s.records.lengths.push_back(rec.length);
    }
  }

  pass_end consume(slot& s) const {
    for (std::string& t : s.records.fields_text) got.fields_text.push_back(t);
    for (int l : s.records.lengths) got.lengths.push_back(l);
    s.records = {};
    return PASS_COMPLETE;
  }
};

// Reads every record of bytes through blocks of block_size bytes, as the
// programs' pass reads them.
read_back read_all(const std::string& bytes, std::size_t block_size,
                   int run = 0, int threads = 1, bool stream = false) {
  input_source in(bytes, stream);
  read_back got;
  gathering program{run, got};
  got.last = run_pass(in.fd(), program, threads, block_size);
  return got;
}

struct reader_case {
  const char* name;
  std::string bytes;
  std::vector<std::string> records;
  std::vector<int> lengths;
  pass_end last;
};

const std::string x497(497, 'x');
const std::string x498(498, 'x');
const std::string x499(499, 'x');
const std::string x62(62, 'x');
const std::string x64(64, 'x');
const std::string c63 = ",a" + std::string(59, 'b') + ",c";
const std::string c65 = std::string(63, ',') + "dd";

const reader_case reader_cases[] = {
    {"empty file", "", {}, {}, PASS_COMPLETE},
    {"three fields", "a,b,c\n", {"a,b,c"}, {6}, PASS_COMPLETE},
    {"newline only", "\n", {""}, {1}, PASS_COMPLETE},
    {"last line without newline", "a,b", {"a,b"}, {3}, PASS_COMPLETE},
    {"several lines", "1,2\n\n3", {"1,2", "", "3"}, {4, 1, 1}, PASS_COMPLETE},
    {"CR LF is one newline",
     "a,b\r\nc\r\n",
     {"a,b", "c"},
     {4, 2},
     PASS_COMPLETE},
    {"lone CR is a character", "a\rb\n", {"a\rb"}, {4}, PASS_COMPLETE},
    {"CR at the end of the file", "a\r", {"a\r"}, {2}, PASS_COMPLETE},
    {"CR line ends make one line",
     "a\rb\rc\r",
     {"a\rb\rc\r"},
     {6},
     PASS_COMPLETE},
    {"CR CR LF", "a\r\r\n", {"a\r"}, {3}, PASS_COMPLETE},
    {"zero byte is a character", "a\0,b\n"s, {"a\0,b"s}, {5}, PASS_COMPLETE},
    {"Ctrl-Z ends the input", "x\ny\x1Az\n", {"x", "y"}, {2, 1}, PASS_COMPLETE},
    {"Ctrl-Z after a newline", "x\n\x1Ay\n", {"x"}, {2}, PASS_COMPLETE},
    {"Ctrl-Z first",
     "\x1A"
     "a\n",
     {},
     {},
     PASS_COMPLETE},
    {"CR before Ctrl-Z is a character",
     "a\r\x1A\n",
     {"a\r"},
     {2},
     PASS_COMPLETE},
    {"497 and LF", x497 + "\n", {x497}, {498}, PASS_COMPLETE},
    {"497 and CR LF", x497 + "\r\n", {x497}, {498}, PASS_COMPLETE},
    {"498 and LF", x498 + "\n", {}, {}, PASS_RECORD_TOO_LARGE},
    {"498 and CR LF", x498 + "\r\n", {}, {}, PASS_RECORD_TOO_LARGE},
    {"498 at the end", x498, {x498}, {498}, PASS_COMPLETE},
    {"498 before Ctrl-Z", x498 + "\x1A", {x498}, {498}, PASS_COMPLETE},
    {"497 and CR at the end", x497 + "\r", {x497 + "\r"}, {498}, PASS_COMPLETE},
    {"498 and CR at the end", x498 + "\r", {}, {}, PASS_RECORD_TOO_LARGE},
    {"499 at the end", x499, {}, {}, PASS_RECORD_TOO_LARGE},
    {"long line stops the reading",
     "ok\n" + std::string(2000, 'y') + "\nz\n",
     {"ok"},
     {3},
     PASS_RECORD_TOO_LARGE},
    {"lines either side of 64 characters",
     x62 + "\n" + c63 + "\r\n" + x64 + "\n" + c63 + "\n" + c65 + "\r\n",
     {x62, c63, x64, c63, c65},
     {63, 64, 65, 64, 66},
     PASS_COMPLETE},
    {"full record after full record",
     x497 + "\n" + x497 + "\r\n",
     {x497, x497},
     {498, 498},
     PASS_COMPLETE},
};

class ReaderTest : public testing::TestWithParam<reader_case> {};

// Every case through blocks of many sizes, so that line ends, CR LF pairs
// and Ctrl-Z fall on every side of a block boundary; one record at a time,
// and with the short ones taken in bulk; from a file and from a pipe, on
// one thread and on three.
TEST_P(ReaderTest, RecordsLengthsAndEnd) {
  const reader_case& c = GetParam();
  for (std::size_t block_size : {1, 2, 3, 4, 5, 7, 64, 65, 499, 500, 4096}) {
    for (int run : {0, 1, 1000})
      for (int threads : {1, 3})
        for (bool stream : {false, true}) {
          SCOPED_TRACE("block size " + std::to_string(block_size) + ", run " +
                       std::to_string(run) + ", threads " +
                       std::to_string(threads) + (stream ? ", stream" : ""));
          read_back got = read_all(c.bytes, block_size, run, threads, stream);
          EXPECT_EQ(got.fields_text, c.records);
          if (run == 0) {
            EXPECT_EQ(got.lengths, c.lengths);
          }
          EXPECT_EQ(got.last, c.last);
        }
  }
}

void PrintTo(const reader_case& c, std::ostream* out) {
  *out << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderTest, testing::ValuesIn(reader_cases),
                         case_name());

TEST(Reader, ManyRecordsAcrossBlocks) {
  std::string bytes;
  std::vector<std::string> expected;
  for (int i = 0; i < 5000; ++i) {
    expected.push_back(std::to_string(i) + (i % 3 ? ",a" : ",bb"));
    bytes += expected.back() + (i % 2 ? "\r\n" : "\n");
  }
  for (int run : {0, 7, 100000}) {
    EXPECT_EQ(read_all(bytes, 4096, run).fields_text, expected);
    EXPECT_EQ(read_all(bytes, 333, run).fields_text, expected);
  }
}

TEST(Reader, ReadErrorEndsTheInput) {
  int dir = open(".", O_RDONLY);
  ASSERT_GE(dir, 0);
  read_back got;
  gathering program{0, got};
  EXPECT_EQ(run_pass(dir, program, 1, 64), PASS_READ_ERROR);
  close(dir);
}

// A block of text in memory, marked as the pass marks its blocks.
struct text_block {
  alignas(SCAN_CHUNK) char bytes[8192 + 1 + SCAN_SLACK];
  block_marks<8192> marks;
  block_cursor in;
  record rec;
  // The block is text; what follows it, behind its end, is trail.
  explicit text_block(const std::string& text, const std::string& trail = "")
      : bytes{}, marks{}, in{}, rec{} {
    std::memcpy(bytes, (text + trail).data(), text.size() + trail.size());
    attach_marks(in, marks);
    attach_block(in, bytes, 0, text.size());
  }
};

// Line feeds behind a block's end, in its last chunk or the next, end no
// record of it: the block's last line ends at the block's end, with or
// without a newline, wherever in a chunk that is.
TEST(Reader, NothingBehindTheEndIsRead) {
  const std::string trail = "9\n\n9,9\n" + std::string(64, '\n');
  for (std::size_t length : {1u, 40u, 63u, 64u, 65u, 128u, 200u}) {
    for (const char* last : {"7", "7\n", ""}) {
      std::string text;
      std::vector<std::string> expected;
      while (text.size() + 4 + std::strlen(last) <= length) {
        text += "1,2\n";
        expected.emplace_back("1,2");
      }
      text += last;
      if (*last) expected.emplace_back("7");
      for (bool in_bulk : {false, true}) {
        SCOPED_TRACE(std::to_string(text.size()) + " " + last +
                     (in_bulk ? " in bulk" : ""));
        auto block = std::make_unique<text_block>(text, trail);
        std::vector<std::string> got;
        auto take = [&](short_record line) {
          got.emplace_back(line.text, 63 - std::countl_zero(line.commas));
          return true;
        };
        for (;;) {
          if (in_bulk) take_short_records(block->in, take);
          if (read_record(block->in, block->rec) != RECORD_OK) break;
          got.emplace_back(block->rec.text, block->rec.fields_length);
        }
        EXPECT_EQ(got, expected);
      }
    }
  }
}

std::vector<std::string> fields_of(const std::string& line) {
  auto block = std::make_unique<text_block>(line);
  record& rec = block->rec;
  EXPECT_EQ(read_record(block->in, rec), RECORD_OK);
  std::vector<std::string> fields;
  field_cursor field = first_field(rec);
  do {
    fields.emplace_back(field.begin, field.end);
  } while (next_field(field));
  return fields;
}

TEST(FieldRule, FieldsEndAtCommas) {
  using v = std::vector<std::string>;
  EXPECT_EQ(fields_of("a,b,c\n"), (v{"a", "b", "c"}));
  EXPECT_EQ(fields_of("a,b"), (v{"a", "b"}));
  EXPECT_EQ(fields_of("\n"), (v{""}));
  EXPECT_EQ(fields_of("a,,b\n"), (v{"a", "", "b"}));
  EXPECT_EQ(fields_of(",\r\n"), (v{"", ""}));
  EXPECT_EQ(fields_of("\"x,y\",z\n"), (v{"\"x", "y\"", "z"}));
  EXPECT_EQ(fields_of(" a , b \n"), (v{" a ", " b "}));
}

// Skipping ahead, one field or many at once, lands on the same field as
// splitting the text, across chunk and block boundaries, and stops at the
// record's last field.
TEST(FieldRule, SkippingAhead) {
  std::string line;
  std::vector<std::string> fields;
  for (int k = 0; k < 100; ++k) {
    fields.push_back(std::string(static_cast<std::size_t>(k % 3), 'v') +
                     std::to_string(k));
    line += (k > 0 ? "," : "") + fields.back();
  }
  ASSERT_LE(line.size() + 1, static_cast<std::size_t>(MAX_RECORD_LENGTH));
  for (std::size_t in_front : {1u, 30u, 63u}) {
    auto block = std::make_unique<text_block>(std::string(in_front, 'x') +
                                              "\n" + line + "\n");
    record& rec = block->rec;
    ASSERT_EQ(read_record(block->in, rec), RECORD_OK);
    ASSERT_EQ(read_record(block->in, rec), RECORD_OK);
    for (int from : {0, 5, 50}) {
      for (int n = 0; n <= 110; ++n) {
        SCOPED_TRACE(std::to_string(in_front) + " " + std::to_string(from) +
                     " " + std::to_string(n));
        field_cursor field = first_field(rec);
        ASSERT_TRUE(skip_fields(field, from));
        bool found = skip_fields(field, n);
        EXPECT_EQ(found, from + n < 100);
        if (found) {
          EXPECT_EQ(std::string(field.begin, field.end),
                    fields[static_cast<std::size_t>(from + n)]);
        }
      }
    }
  }
}

} // namespace
