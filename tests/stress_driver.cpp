// Runs the fuzz harness of the pass on random inputs of its own, for builds
// without libFuzzer: the schedule stress build runs it under the stress.
// The inputs lean to the bytes that the text rules care about.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size);

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 300;
  std::mt19937 random(argc > 2 ? static_cast<unsigned>(std::atoi(argv[2]))
                               : 20261223);
  static const char bytes[] = "0123456789,,,\n\n\r.-+eE x\x1A";
  for (int i = 0; i < runs; ++i) {
    std::vector<std::uint8_t> input(4 + random() % 3000);
    for (std::size_t k = 0; k < 4; ++k)
      input[k] = static_cast<std::uint8_t>(random());
    for (std::size_t k = 4; k < input.size(); ++k)
      input[k] = static_cast<std::uint8_t>(
          random() % 500 == 0 ? 'y' : bytes[random() % (sizeof bytes - 1)]);
    // Now and then a line too long for a record.
    if (random() % 8 == 0)
      input.insert(input.begin() + 4 + random() % (input.size() - 3), 520, 'y');
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("%d inputs, every pass as the model says\n", runs);
  return 0;
}
