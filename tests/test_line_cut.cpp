// The line cutter against the model of the text rules: a stretch of text
// cut down, given in pieces of any size, reads as the text itself in every
// field that the cut is for, with the same stop.
#include "format/line_cut.h"
#include "format/scan.h"
#include "text_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The text cut down as a frame's thread cuts it, in pieces of random sizes.
std::string cut_down(const std::string& text, const fields_read& fields,
                     bool always, std::mt19937& random) {
  line_cutter cutter(fields, always);
  cutter.begin();
  std::vector<char> kept(line_cutter::MOST_OUT + SCAN_SLACK);
  std::string out;
  std::uniform_int_distribution<std::size_t> piece(0, 700);
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(text.size() - at, piece(random));
    std::memcpy(cutter.room(), text.data() + at, n);
    at += n;
    out.append(kept.data(), cutter.cut(n, kept.data(), at == text.size()));
  } while (at < text.size());
  return out;
}

// Lines of a few fields of the characters that the rules care about, some
// past the record limit, and the last one often unfinished.
std::string random_text(std::mt19937& random) {
  static const char characters[] = "ab1,,,\r\r\x1A ";
  std::uniform_int_distribution<int> pick(0, sizeof characters - 2);
  std::string text = random() % 8 == 0 ? "\xEF\xBB\xBF" : "";
  const int lines = static_cast<int>(random() % 40);
  for (int i = 0; i < lines; ++i) {
    const std::size_t length =
        random() % 16 == 0 ? 480 + random() % 40 : random() % 24;
    for (std::size_t c = 0; c < length; ++c) {
      char ch = characters[pick(random)];
      // A Ctrl-Z now and then, not on every line.
      if (ch == '\x1A' && random() % 8 != 0) ch = 'z';
      text += ch;
    }
    text += random() % 4 == 0 ? "\r\n" : "\n";
  }
  // A frame's text ends anywhere in a line.
  if (!text.empty() && random() % 2 == 0) text.resize(random() % text.size());
  return text;
}

TEST(LineCut, CutTextReadsAsTheText) {
  std::mt19937 random(41);
  for (int round = 0; round < 4000; ++round) {
    const std::string text = random_text(random);
    std::vector<int> numbers;
    fields_read fields;
    for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n) {
      numbers.push_back(1 + static_cast<int>(random() % 5));
      fields.add(numbers.back());
    }
    const std::string cut = cut_down(text, fields, round % 2 == 0, random);
    SCOPED_TRACE(testing::PrintToString(text));
    ASSERT_LE(cut.size(), text.size());
    const model::extract want = model::extract_of(text, numbers);
    const model::extract got = model::extract_of(cut, numbers);
    ASSERT_EQ(got.lines, want.lines);
    ASSERT_EQ(got.end, want.end);
    // The records counted up to the first that lacks the highest field.
    auto one = [](const char*, const char*) { return 1.0; };
    const model::sum counted = model::sum_of(cut, fields.last, one);
    const model::sum expected = model::sum_of(text, fields.last, one);
    ASSERT_EQ(counted.value, expected.value);
    ASSERT_EQ(counted.end, expected.end);
  }
}

} // namespace
