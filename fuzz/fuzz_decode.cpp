// The decoding of compressed inputs against the text compressed, on any
// text: the text compressed by zlib (with any fields in its headers, or as
// a zip's one entry), libzstd, liblzma, libbz2 or liblz4, in pieces of
// their own, whole or damaged,
// read back through the pass's input on one thread and on several, from a file
// or a pipe; and the pass over it against the pass over the text. The first
// bytes choose the form, the pieces, the damage, the thread count and whether
// the input is a file or a pipe.
#include "decode/input.h"
#include "fieldsum/sum.h"
#include "test_input.h"

#include <algorithm>
#include <bzlib.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <lz4frame.h>
#include <lzma.h>
#include <string>
#include <vector>
#include <zlib.h>
#include <zstd.h>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A gzip member of the text, whose header holds the fields chosen: a name
// (1), a comment (2), an extra field (4) and a header CRC (8).
std::string gzip_of(const std::string& text, unsigned fields) {
  z_stream stream{};
  // 16 + 15: a gzip member, of the largest window.
  check(deflateInit2(&stream, 1, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) ==
        Z_OK);
  Bytef name[] = "day1.csv";
  Bytef comment[] = "exported";
  Bytef extra[300];
  for (std::size_t i = 0; i < sizeof extra; ++i)
    extra[i] = static_cast<Bytef>(i * 7);
  gz_header header{};
  if (fields & 1) header.name = name;
  if (fields & 2) header.comment = comment;
  if (fields & 4) {
    header.extra = extra;
    header.extra_len = sizeof extra;
  }
  header.hcrc = (fields & 8) ? 1 : 0;
  header.os = 3;
  if (fields) check(deflateSetHeader(&stream, &header) == Z_OK);
  std::string out(deflateBound(&stream, text.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  check(deflate(&stream, Z_FINISH) == Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string zstd_of(const std::string& text, bool checksum) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  std::string out(ZSTD_compressBound(text.size()), '\0');
  std::size_t n =
      ZSTD_compress2(ctx, out.data(), out.size(), text.data(), text.size());
  check(!ZSTD_isError(n));
  ZSTD_freeCCtx(ctx);
  out.resize(n);
  return out;
}

std::string xz_of(const std::string& text) {
  std::string out(lzma_stream_buffer_bound(text.size()), '\0');
  std::size_t at = 0;
  check(lzma_easy_buffer_encode(
            0, LZMA_CHECK_CRC64, nullptr,
            reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
            reinterpret_cast<std::uint8_t*>(out.data()), &at,
            out.size()) == LZMA_OK);
  out.resize(at);
  return out;
}

std::string bzip2_of(const std::string& text) {
  auto size = static_cast<unsigned>(text.size() + text.size() / 100 + 700);
  std::string out(size, '\0');
  check(BZ2_bzBuffToBuffCompress(
            out.data(), &size, const_cast<char*>(text.data()),
            static_cast<unsigned>(text.size()), 1, 0, 0) == BZ_OK);
  out.resize(size);
  return out;
}

std::string lz4_of(const std::string& text) {
  LZ4F_preferences_t preferences{};
  preferences.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
  std::string out(LZ4F_compressFrameBound(text.size(), &preferences), '\0');
  const std::size_t n = LZ4F_compressFrame(out.data(), out.size(), text.data(),
                                           text.size(), &preferences);
  check(!LZ4F_isError(n));
  out.resize(n);
  return out;
}

std::string little(std::uint64_t value, int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += static_cast<char>(value >> (8 * i));
  return bytes;
}

// A zip of the text as its one entry: deflated (with zlib's raw deflate) or
// stored, its sizes and CRC-32 in its local header or, as the zip command
// writes to a pipe, in a data descriptor; then its directory.
std::string zip_of(const std::string& text, bool stored, bool described) {
  std::string data = text;
  if (!stored) {
    z_stream stream{};
    check(deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) ==
          Z_OK);
    data.assign(deflateBound(&stream, text.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(data.data());
    stream.avail_out = static_cast<uInt>(data.size());
    check(deflate(&stream, Z_FINISH) == Z_STREAM_END);
    data.resize(stream.total_out);
    deflateEnd(&stream);
  }
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()),
            static_cast<uInt>(text.size())));
  const std::string name = "day1.csv";
  const std::string sizes =
      little(crc, 4) + little(data.size(), 4) + little(text.size(), 4);
  const std::string common = little(stored ? 10 : 20, 2) +
                             little(described ? 8 : 0, 2) +
                             little(stored ? 0 : 8, 2) + little(0, 4);
  std::string zip = "PK\3\4" + common +
                    (described && !stored ? std::string(12, '\0') : sizes) +
                    little(name.size(), 2) + little(0, 2) + name + data;
  if (described) zip += "PK\7\x08" + sizes;
  const std::size_t directory = zip.size();
  zip += "PK\1\2" + little(20, 2) + common + sizes + little(name.size(), 2) +
         std::string(8, '\0') + little(0, 4) + little(0, 4) + name;
  zip += "PK\5\6" + std::string(4, '\0') + little(1, 2) + little(1, 2) +
         little(zip.size() - directory, 4) + little(directory, 4) +
         little(0, 2);
  return zip;
}

// Reads the input through the pass's view of it, to its end or its error.
struct read_back {
  std::string text;
  bool failed = false;
  bool refused = false;
};

read_back read_all(const std::string& bytes, bool pipe_it, int threads) {
  input_source in(bytes, pipe_it);
  pass_input input(in.fd(), threads);
  check(input.opened == READ_TEXT);
  read_back got;
  // A zip whose damage makes it one of a form not read, or of several
  // entries, is refused before its text is read.
  if (input.form == UNREAD_INPUT || input.several_entries) {
    got.refused = true;
    return got;
  }
  char buffer[3000];
  for (std::size_t ask = 1;; ask = ask * 7 % 2999 + 1) {
    const text_read n = input.read(buffer, ask);
    if (n.status != READ_TEXT) {
      got.failed = n.status != READ_END;
      break;
    }
    got.text.append(buffer, n.size);
  }
  return got;
}

double sum_of(const std::string& bytes, int threads, pass_end& end) {
  input_source in(bytes, false);
  double sum = 0.0;
  end = sum_input(in.fd(), 2, sum, threads, 64);
  return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 4) return 0;
  const bool gzip = data[0] & 1;
  // Beside gzip: zstd, xz, bzip2, lz4 or zip, whose one entry is stored
  // where `checksum` is set, with a data descriptor where `skippable` is.
  const int other = data[2] / 4 % 5;
  const bool zip = !gzip && other == 4;
  const bool zstd = !gzip && other == 0;
  const bool skippable = data[0] & 2;
  const bool checksum = data[0] & 4;
  const bool pipe_it = data[0] & 8;
  const int threads = 2 + data[0] / 16 % 6;
  const std::size_t pieces = zip ? 1 : 1 + data[1] % 4;
  const unsigned header_fields = data[1] / 4 % 16;
  enum {
    WHOLE,
    CUT,
    CHANGED,
    TRAILING
  } damage = static_cast<decltype(WHOLE)>(data[2] % 4);
  const std::string text(reinterpret_cast<const char*>(data) + 4, size - 4);

  // The pieces, and where each ends in the compressed bytes.
  std::string bytes;
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < pieces; ++i) {
    const std::size_t from = text.size() * i / pieces;
    const std::size_t to = text.size() * (i + 1) / pieces;
    if (skippable && zstd) {
      bytes += std::string("\x50\x2A\x4D\x18\x02\0\0\0\x1F\x8B", 10);
      ends.push_back(bytes.size());
    }
    const std::string piece = text.substr(from, to - from);
    bytes += gzip         ? gzip_of(piece, header_fields)
             : zstd       ? zstd_of(piece, checksum)
             : other == 1 ? xz_of(piece)
             : other == 2 ? bzip2_of(piece)
             : other == 3 ? lz4_of(piece)
                          : zip_of(piece, checksum, skippable);
    ends.push_back(bytes.size());
  }
  const std::size_t at = data[3] * bytes.size() / 256;
  // A file cut where a piece ends holds the pieces in front, whole.
  bool cut_between = false;
  if (damage == CUT) {
    for (std::size_t end : ends) cut_between |= end == at;
    bytes.resize(at);
  }
  if (damage == CHANGED) bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
  if (damage == TRAILING) bytes += "x,1\n";

  const read_back one = read_all(bytes, false, 1);
  const read_back many = read_all(bytes, pipe_it, threads);
  if (one.refused || many.refused) {
    // Only a changed byte refuses a zip: both read it so, but a stream,
    // which cannot read a zip's end first, where its count of entries is.
    check(zip && damage == CHANGED);
    check(one.refused == many.refused || pipe_it);
    return 0;
  }
  // Damage that leaves no form's first bytes leaves text, read as it is.
  if (form_of(reinterpret_cast<const unsigned char*>(bytes.data()),
              std::min(bytes.size(), FORM_MAGIC_LENGTH)) == TEXT_INPUT) {
    check(!one.failed && one.text == bytes);
    check(!many.failed && many.text == bytes);
  } else if (damage == WHOLE) {
    check(!one.failed && one.text == text);
    check(!many.failed && many.text == text);
    // The pass over the text, where it begins as no form does.
    if (form_of(reinterpret_cast<const unsigned char*>(text.data()),
                std::min(text.size(), FORM_MAGIC_LENGTH)) == TEXT_INPUT) {
      pass_end plain_end;
      pass_end decoded_end;
      const double plain = sum_of(text, threads, plain_end);
      const double decoded = sum_of(bytes, threads, decoded_end);
      check(plain_end == decoded_end);
      check(std::memcmp(&plain, &decoded, sizeof plain) == 0);
    }
  } else if (damage == CHANGED) {
    // A change that is found fails on every thread count. One that is not
    // changes nothing of the text, such as a gzip header's time, unless
    // the frames hold no checksum of their text, or the change is in the
    // size of a skippable frame, which then takes in what follows it.
    // libzstd lets a wrong content size in a frame's header pass where its
    // last block is empty and the text comes out in small pieces, as on
    // one thread it may.
    if (gzip) check(one.failed == many.failed);
    if (!one.failed && !many.failed) check(one.text == many.text);
    if (!one.failed && (!zstd || (checksum && !skippable)))
      check(one.text == text);
  } else if (cut_between) {
    // What is left is whole members or frames: a shorter input.
    check(!one.failed && one.text == many.text && !many.failed);
    check(text.starts_with(one.text));
  } else {
    check(one.failed && many.failed);
    check(one.text == many.text);
    check(text.starts_with(one.text));
  }
  return 0;
}
