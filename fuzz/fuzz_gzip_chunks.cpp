// A gzip file decoded in chunks against the build's inflate in order, on
// any deflate stream: the text, repeated to reach back as far as a window
// does, compressed by zlib at the level and with the strategy the first
// bytes choose (stored, fixed and dynamic blocks, runs), flushed as pigz
// flushes or not, in one member, several, or BGZF's members that say their
// size, whole, cut short, with a bit changed or with bytes behind; then
// decoded in chunks of the size they choose on one to four threads. Whole,
// cut or followed by bytes, both give the same text and the same end; with
// a bit changed, the same end, and the same text where neither fails.
#include "decode/decoder.h"
#include "decode/gzip_chunks.h"
#include "test_input.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <zlib.h>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A gzip member, or with `sized` raw deflate data to go in BGZF's; with
// `flush`, flushed every that many bytes of text, as pigz does, by zlib's
// `how`: a sync flush writes an empty stored block, a full one besides
// copies nothing from in front of it, a partial one writes an empty block
// of the fixed codes.
std::string gzip_of(const std::string& text, int level, int strategy,
                    bool sized = false, std::size_t flush = 0,
                    int how = Z_SYNC_FLUSH) {
  z_stream stream{};
  check(deflateInit2(&stream, level, Z_DEFLATED, sized ? -15 : 16 + 15, 8,
                     strategy) == Z_OK);
  const std::size_t flushes = flush ? text.size() / flush + 1 : 0;
  std::string out(deflateBound(&stream, text.size()) + 32 + 16 * flushes, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  for (std::size_t at = 0; flush && at + flush < text.size(); at += flush) {
    stream.avail_in = static_cast<uInt>(flush);
    check(deflate(&stream, how) == Z_OK);
  }
  stream.avail_in = static_cast<uInt>(
      text.size() -
      (reinterpret_cast<const char*>(stream.next_in) - text.data()));
  check(deflate(&stream, Z_FINISH) == Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// BGZF's members, each of up to `piece` bytes of the text, whose headers
// say their size.
std::string sized_of(const std::string& text, std::size_t piece, int level,
                     int strategy) {
  std::string bytes;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    const std::string part = text.substr(at, piece);
    const std::string raw = gzip_of(part, level, strategy, true);
    if (18 + raw.size() + 8 > 65536) return bytes;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(part.data()),
              static_cast<uInt>(part.size())));
    std::string trailer;
    for (const std::uint32_t v : {crc, static_cast<std::uint32_t>(part.size())})
      for (int i = 0; i < 4; ++i) trailer += static_cast<char>(v >> (8 * i));
    bytes += sized_member_of(raw, trailer);
  }
  return bytes;
}

struct read_back {
  std::string text;
  read_status end;
};

template <typename Read> read_back read_all(Read read) {
  read_back got{"", READ_TEXT};
  char buffer[7000];
  for (;;) {
    const text_read r = read(buffer, sizeof buffer);
    if (r.status != READ_TEXT) {
      got.end = r.status;
      return got;
    }
    got.text.append(buffer, r.size);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 7) return 0;
  const int level = data[0] % 10;
  constexpr int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY,
                                Z_RLE, Z_FIXED};
  const int strategy = strategies[data[1] % 5];
  const int members = 1 + data[2] % 3;
  // Or members of BGZF's, of up to 300 to 65,000 bytes of text.
  const bool sized = data[2] / 3 % 2 != 0;
  const int damage = data[3] % 4; // none, cut, a bit changed, bytes behind
  // Or flushed every 200 to 12,000 bytes of text.
  constexpr int hows[] = {Z_SYNC_FLUSH, Z_PARTIAL_FLUSH, Z_FULL_FLUSH};
  const std::size_t flush =
      data[3] / 4 % 2 ? 200 + std::size_t{data[3]} * 47 : 0;
  const int threads = 1 + data[4] % 4;
  const std::size_t chunk = 64 + std::size_t{data[5]} * 37;
  const std::string piece(reinterpret_cast<const char*>(data) + 7, size - 7);
  std::string text;
  for (int i = 0; i <= data[6] % 64 && text.size() < 200000; ++i)
    text += piece + std::to_string(i);
  std::string bytes;
  if (sized)
    bytes = sized_of(text, 300 + std::size_t{data[2]} * 253, level, strategy);
  for (int m = 0; m < members && !sized; ++m)
    bytes += gzip_of(
        text.substr(text.size() * m / members, text.size() / members + 1),
        level, strategy, false, flush, hows[data[3] / 8 % 3]);
  if (bytes.empty()) return 0;
  const std::size_t at = (data[6] * 7919 + size) % bytes.size();
  if (damage == 1) bytes.resize(at);
  if (damage == 2) bytes[at] = static_cast<char>(bytes[at] ^ (1 << at % 8));
  if (damage == 3) bytes += "1,2\n";
  const scratch_file file(bytes);

  const int one = open(file.path.c_str(), O_RDONLY);
  compressed_bytes in(one);
  in.read_extent(0, compressed_bytes::TO_THE_END);
  const std::unique_ptr<text_decoder> inflate = gzip_decoder(in);
  const read_back expected = read_all(
      [&](char* into, std::size_t n) { return inflate->decode(into, n); });
  close(one);

  const int fd = open(file.path.c_str(), O_RDONLY);
  read_back got;
  {
    gzip_chunks chunks(fd, 0, threads, chunk);
    check(chunks.start());
    got = read_all(
        [&](char* into, std::size_t n) { return chunks.read(into, n); });
  }
  close(fd);
  check(got.end == expected.end);
  if (damage != 2 || expected.end == READ_END) check(got.text == expected.text);
  return 0;
}
