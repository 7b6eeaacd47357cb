// The block cutter on bytes laid out as the pass reads them: files and
// streams, marks, Ctrl-Z, read errors and records over a block's end.
#include "format/block_cut.h"

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

namespace {

// The three bytes of the UTF-8 byte-order mark. A cut that skips the mark begins at offset 3.
const std::string MARK = "\xEF\xBB\xBF";

// The cutter on bytes laid out as the pass reads them.
struct cut_row {
  // The calls that fill got run while the table of rows is built, before expect_cut sees a row.
  // The row's name therefore shows up with a failed comparison, but not with a crash inside the
  // cutter.
  const char* name;
  block_cut got;
  // The cut is half open, from the first byte to one past the last: fifteen letters and a line
  // feed give 0 and 16.
  std::size_t from, end;
  bool ends_input, read_error;
  bool marked = false;
};

void expect_cut(const cut_row& r) {
  // Every row is compared by the same lines below, so the trace is what tells which row failed.
  SCOPED_TRACE(r.name);
  EXPECT_EQ(r.got.from, r.from);
  EXPECT_EQ(r.got.end, r.end);
  EXPECT_EQ(r.got.ends_input, r.ends_input);
  // This checks only whether there is a fault, not which one.
  EXPECT_EQ(r.got.fault != NO_FAULT, r.read_error);
  EXPECT_EQ(r.got.behind_mark, r.marked);
}

// Block `sequence` of a file of 16-byte blocks holding bytes, read up to
// `upto` bytes of the file (all of them by default), and failing there when
// failed. Offsets in the cut are offsets in the file.
block_cut file_cut(const std::string& bytes, std::size_t sequence,
                   std::size_t upto = std::string::npos, bool failed = false) {
  // The rows count on this size: fifteen letters put the next byte at offset 15, the block's last.
  // Another size would shift nearly every expected offset.
  const std::size_t size = 16;
  const std::size_t block = sequence * size;
  // A later block is read from FILE_LEAD bytes in front of it. The subtraction is unsigned, so
  // FILE_LEAD must not be larger than a block here, or start would wrap.
  const std::size_t start = sequence == 0 ? 0 : block - FILE_LEAD;
  // The read stops at the nearest of three ends: the file's, the given limit, and the trail's. For
  // "1\n23" with upto 3 that is 3, so the last digit is never read. The default npos is too large
  // to be the nearest.
  std::size_t end = std::min({bytes.size(), upto, block + size + FILE_TRAIL});
  // A limit in front of the lead would put the end before the start; the read is then empty
  // instead.
  if (end < start) end = start;
  file_read read{start, block, size, end, failed};
  // The pointer is to the file's first byte, not to the read's, which is what lets the offsets
  // count from the start of the file.
  block_cut cut = cut_file_block(bytes.data(), read);
  apply_text_rules(bytes.data(), cut);
  return cut;
}

// The whole string is taken as what has been read of the stream so far, from offset 0, and how
// says whether more may come, the stream is over or the read failed.
block_cut stream_cut(const std::string& bytes, stream_read how) {
  block_cut cut = cut_stream_block(bytes.data(), 0, bytes.size(), how);
  apply_text_rules(bytes.data(), cut);
  return cut;
}

// Several rows cut the same bytes as block 0 and as block 1, and the two cuts must meet, with no
// record lost or read twice: sixteen letters, a line feed and "b\n" give 0 to 17 and then 17 to
// 19.
TEST(BlockCut, FileBlocks) {
  const std::string a15 = std::string(15, 'a');
  // With one more byte behind it, this fills block 0 and its trail exactly. A line feed there is
  // the last byte read; in past a letter takes that place, and the line feed comes one byte too
  // late to be seen.
  const std::string to_trail_end = a15 + std::string(FILE_TRAIL, 'y');
  const std::string past = to_trail_end + "y\nz\n";
  const cut_row rows[] = {
      {"a line feed at the block's last byte", file_cut(a15 + "\nb\n", 0), 0,
       16, false, false},
      {"the next block begins behind it", file_cut(a15 + "\nb\n", 1), 16, 18,
       true, false},
      {"a line feed at the first byte",
       file_cut(std::string(16, 'a') + "\nb\n", 0), 0, 17, false, false},
      {"and the next record begins behind it",
       file_cut(std::string(16, 'a') + "\nb\n", 1), 17, 19, true, false},
      {"a line feed at the trail's last byte",
       file_cut(to_trail_end + "\nz\n", 0), 0, 16 + FILE_TRAIL, false, false},
      {"a line feed behind the trail", file_cut(past, 0), 0, 16 + FILE_TRAIL,
       true, false},
      {"a line through the whole block", file_cut(past, 1), 16, 16, false,
       false},
      {"the end of the file in the block", file_cut("1\n2", 0), 0, 3, true,
       false},
      {"the end of the file behind a line feed", file_cut("1\n", 0), 0, 2, true,
       false},
      {"an empty file", file_cut("", 0), 0, 0, true, false},
      {"the end of the file at the block's end", file_cut(a15 + "\n", 0), 0, 16,
       true, false},
      {"a Ctrl-Z in the trail",
       file_cut(a15 + "bb\x1A"
                      "cc\n",
                0),
       0, 17, true, false},
      {"a Ctrl-Z in the block", file_cut("1\n\x1A" + a15 + "\n", 0), 0, 2, true,
       false},
      {"a Ctrl-Z in the lead",
       file_cut(a15 + "\x1A"
                      "b\nc\n",
                1),
       18, 20, true, false},
      {"a read error behind the block's last record",
       file_cut(a15 + "b\ncc\nd", 0, 21, true), 0, 17, false, false},
      {"a read error in the trail",
       file_cut("1\n" + std::string(15, 'b'), 0, 17, true), 0, 2, true, true},
      {"a read error behind the record", file_cut("12\n34\n5", 0, 6, true), 0,
       6, true, true},
      {"a read error in the block", file_cut("1\n23", 0, 3, true), 0, 2, true,
       true},
      {"a read error in the lead", file_cut(a15 + "\nb\n", 1, 12, true), 16, 16,
       true, true},
      {"a Ctrl-Z before a read error",
       file_cut("1\x1A"
                "2\n3",
                0, 4, true),
       0, 1, true, false},
      {"a byte-order mark in front of the first record",
       file_cut(MARK + "1\n" + a15 + "\n", 0), 3, 21, true, false, true},
      {"a byte-order mark alone", file_cut(MARK, 0), 3, 3, true, false, true},
      {"the start of a mark is text",
       file_cut("\xEF\xBB"
                "1\n",
                0),
       0, 4, true, false},
      {"a mark in a later block is text",
       file_cut(a15 + "\n" + MARK + "1\n", 1), 16, 21, true, false},
  };
  for (const cut_row& r : rows) expect_cut(r);
}

// While the stream goes on, an unfinished line of up to 498 characters stays out of the cut, which
// ends behind the last line feed. At 499 the line is cut as it stands and ends the input: 2 + 499
// gives the end 501.
TEST(BlockCut, StreamBlocks) {
  // n counts only the characters behind the first line feed, so the text is n + 2 bytes long.
  const auto line_and = [](std::size_t n) {
    return "1\n" + std::string(n, 'x');
  };
  const cut_row rows[] = {
      {"497 characters go on", stream_cut(line_and(497), STREAM_GOES_ON), 0, 2,
       false, false},
      {"498 characters go on", stream_cut(line_and(498), STREAM_GOES_ON), 0, 2,
       false, false},
      {"499 characters are too many", stream_cut(line_and(499), STREAM_GOES_ON),
       0, 501, true, false},
      {"a last line at the end", stream_cut(line_and(499), STREAM_ENDED), 0,
       501, true, false},
      {"no line feed yet", stream_cut(std::string(300, 'x'), STREAM_GOES_ON), 0,
       0, false, false},
      {"no line feed in 499", stream_cut(std::string(499, 'x'), STREAM_GOES_ON),
       0, 499, true, false},
      {"a read error", stream_cut("1\n2", STREAM_FAILED), 0, 2, true, true},
      {"a Ctrl-Z",
       stream_cut("1\n2\x1A"
                  "3\n",
                  STREAM_ENDED),
       0, 3, true, false},
      {"a Ctrl-Z before a read error", stream_cut("1\x1A\n2", STREAM_FAILED), 0,
       1, true, false},
  };
  for (const cut_row& r : rows) expect_cut(r);
}

} // namespace
