// The extract file: where a write stops short, only whole lines stay.
#include "fieldext/extract_file.h"
#include "platform/platform.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const std::string MARK = "\xEF\xBB\xBF";

// The lines of several blocks go out in one write; where it stops short,
// the extract keeps the lines in front of that point, whichever block's
// they are: against the last newline in the bytes written.
TEST(Extract, AShortWriteKeepsTheWholeLinesInFront) {
  const std::vector<std::string> blocks = {MARK, "a\nbc\n", "",
                                           "d",  "ef\n",    "g\n"};
  std::vector<write_piece> pieces;
  std::string all;
  for (const std::string& b : blocks) {
    pieces.push_back({b.data(), b.size()});
    all += b;
  }
  for (std::size_t written = 0; written < all.size(); ++written) {
    std::size_t newline = all.rfind('\n', written == 0 ? 0 : written - 1);
    std::size_t expected =
        written == 0 || newline == std::string::npos ? 0 : newline + 1;
    EXPECT_EQ(whole_lines(pieces.data(), written), expected) << written;
  }
}

} // namespace
