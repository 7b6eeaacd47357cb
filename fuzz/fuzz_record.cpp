// The record reader and the field rule on any bytes, read through blocks of
// any size, against a plain model of the text rules.
#include "record.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

struct model_record {
  std::string fields_text;
  int length;
};

// The records that the text rules make of the bytes, and whether a record
// too large ends them.
bool model(const std::string& bytes, std::vector<model_record>& records) {
  std::string data = bytes.substr(0, bytes.find('\x1A'));
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t nl = data.find('\n', pos);
    bool newline = nl != std::string::npos;
    std::string line = data.substr(pos, newline ? nl - pos : std::string::npos);
    if (newline && !line.empty() && line.back() == '\r') line.pop_back();
    int length = static_cast<int>(line.size()) + (newline ? 1 : 0);
    if (length > MAX_RECORD_LENGTH) return true;
    records.push_back({line, length});
    pos = newline ? nl + 1 : data.size();
  }
  return false;
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> fields;
  std::size_t begin = 0;
  for (;;) {
    std::size_t comma = text.find(',', begin);
    fields.push_back(text.substr(begin, comma - begin));
    if (comma == std::string::npos) return fields;
    begin = comma + 1;
  }
}

// The comma mask of a short record's text: a bit for every comma and one
// for the terminator behind the text.
std::uint64_t commas_of(const std::string& text) {
  std::uint64_t mask = std::uint64_t{1} << text.size();
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == ',') mask |= std::uint64_t{1} << i;
  return mask;
}

input_buffer<4096> buffer;

void check(bool ok) {
  if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 3) return 0;
  std::size_t block_size = 1 + (data[0] | (data[1] << 8)) % 4096;
  // Short records are taken in bulk in runs of up to this many, 0 for none.
  std::size_t run = data[2] % 8;
  std::string bytes(reinterpret_cast<const char*>(data) + 3, size - 3);
  std::vector<model_record> expected;
  bool too_large = model(bytes, expected);

  int fd = memfd_create("input", 0);
  check(fd >= 0);
  check(write(fd, bytes.data(), bytes.size()) ==
        static_cast<ssize_t>(bytes.size()));
  check(lseek(fd, 0, SEEK_SET) == 0);
  input_file in;
  attach_input(in, fd, buffer, block_size);
  record rec;
  std::size_t n = 0;
  record_result got;
  auto take = [&](short_record line) {
    check(n < expected.size());
    const std::string& text = expected[n].fields_text;
    check(text.size() < SHORT_RECORD_LIMIT);
    check(line.commas == commas_of(text));
    check(std::string(line.text, text.size()) == text);
    check(line.text[text.size()] == ',');
    ++n;
    return n % run != 0;
  };
  for (;;) {
    if (run > 0) take_short_records(in, take);
    got = read_record(in, rec);
    if (got != RECORD_OK) break;
    check(n < expected.size());
    std::string text(rec.text, static_cast<std::size_t>(rec.fields_length));
    check(text == expected[n].fields_text);
    check(rec.length == expected[n].length);
    check(rec.text[rec.fields_length] == ',');
    if (text.size() < SHORT_RECORD_LIMIT)
      check(short_record_of(rec).commas == commas_of(text));
    // Walking field by field and skipping ahead agree with splitting.
    std::vector<std::string> fields = split(text);
    field_cursor field;
    first_field(field, rec);
    for (std::size_t k = 0;; ++k) {
      check(std::string(field.begin, field.end) == fields[k]);
      if (!next_field(field)) {
        check(k + 1 == fields.size());
        break;
      }
    }
    int skip = static_cast<int>(n % 40);
    first_field(field, rec);
    bool found = skip_fields(field, skip);
    check(found == (static_cast<std::size_t>(skip) < fields.size()));
    if (found)
      check(std::string(field.begin, field.end) ==
            fields[static_cast<std::size_t>(skip)]);
    ++n;
  }
  check(n == expected.size());
  check(got == (too_large ? RECORD_TOO_LARGE : RECORD_END));
  close(fd);
  return 0;
}
