// Second opinions from other tools where their rules and ours agree: cut on
// files whose every record holds a comma, awk on plain decimal numbers.
#include "program_run.h"

#include <random>
#include <string>
#include <vector>

namespace {

// Each test builds random CSV text, writes it to in.csv, runs a program on it and compares the
// result with what a shell tool makes of the same file. The round number picks thread count and
// size from runs, so both tests go through all four settings.
class Peers : public ProgramTest {};

// Small inputs, and inputs of many blocks, on one thread and with several.
const struct {
  const char* threads;
  int lines;
} runs[] = {{"1", 300}, {"4", 300}, {"1", 40000}, {"4", 40000}};

TEST_F(Peers, ExtractAgreesWithCut) {
  // The fixed seed gives the same inputs on every run, so a failing round can be repeated.
  std::mt19937 random(1);
  const std::string alphabet = "ab xyz019\"'.;-\t";
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    use_threads(runs[round % 4].threads);
    std::string input;
    for (int line = 0; line < runs[round % 4].lines; ++line) {
      // 2 to 13 fields, so at least one comma: cut would print a line without one whole.
      int fields = 2 + static_cast<int>(random() % 12);
      for (int f = 0; f < fields; ++f) {
        if (f > 0) input += ',';
        for (unsigned n = random() % 6; n > 0; --n)
          input += alphabet[random() % alphabet.size()];
      }
      input += '\n';
    }
    write_file("in.csv", input);
    std::vector<std::string> arguments = {"in.csv", "out.csv"};
    std::string list;
    // Numbers rise without repeats because cut prints fields in file order, once each; 14 and 15
    // lie past every line's last field.
    for (int k = 1; k <= 15; ++k) {
      if (random() % 3 != 0) continue;
      arguments.push_back(std::to_string(k));
      if (!list.empty()) list += ',';
      list += std::to_string(k);
    }
    // cut rejects an empty field list.
    if (list.empty()) continue;
    ASSERT_EQ(run(FIELDEXT, arguments).status, 0);
    EXPECT_TRUE(same_bytes(read_file("out.csv"),
                           lines_of(shell("cut -d, -f" + list + " in.csv"))));
  }
}

TEST_F(Peers, SumAgreesWithAwk) {
  std::mt19937 random(2);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    use_threads(runs[round % 4].threads);
    std::string input;
    for (int line = 0; line < 10 * runs[round % 4].lines; ++line) {
      input += std::to_string(random() % 1000) + ",";
      if (random() % 4 == 0) input += '-';
      // The fraction is not padded: 5 gives ".5", not ".05".
      input += std::to_string(random() % 100000) + "." +
               std::to_string(random() % 100) + ",x\n";
    }
    write_file("in.csv", input);
    std::string expected =
        shell("awk -F, '{ s += $2 } END { printf \"%.6f\", s }' in.csv");
    EXPECT_EQ(run(FIELDSUM, {"in.csv", "2"}).output,
              BANNER + sum_report(expected));
  }
}

} // namespace
