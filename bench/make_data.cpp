// Writes a deterministic comma-delimited file for the benchmark.
//   make_data narrow|wide|tiny BYTES FILE
// narrow: 8 short numeric fields per record; wide: 60 fields, about 400
// bytes per record; tiny: the record 1,2 over and over. Every field is a plain
// decimal number, so that every tool reads the same values.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static std::uint64_t state = 0x9E3779B97F4A7C15u;

static std::uint32_t next_random() {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return static_cast<std::uint32_t>(state >> 16);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_data narrow|wide|tiny BYTES FILE\n");
    return 1;
  }
  bool wide = std::strcmp(argv[1], "wide") == 0;
  bool tiny = std::strcmp(argv[1], "tiny") == 0;
  long long target = std::atoll(argv[2]);
  std::FILE* out = std::fopen(argv[3], "wb");
  if (!out) return 1;
  static char buffer[1 << 20];
  std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
  int fields = wide ? 60 : 8;
  long long written = 0;
  char line[1024];
  while (written < target) {
    char* p = line;
    if (tiny) {
      std::memcpy(p, "1,2", 3);
      p += 3;
      fields = 0;
    }
    for (int f = 0; f < fields; ++f) {
      if (f > 0) *p++ = ',';
      std::uint32_t r = next_random();
      if (wide || f % 2)
        p += std::sprintf(p, "%u.%02u", r % (wide ? 1000 : 10000),
                          (r >> 20) % 100);
      else
        p += std::sprintf(p, "%u", r % 1000000);
    }
    *p++ = '\n';
    std::fwrite(line, 1, static_cast<std::size_t>(p - line), out);
    written += p - line;
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
