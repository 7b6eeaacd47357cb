// Compressed inputs: an input that begins with a gzip member or a zstd frame
// is read as the text that it holds, decoded in order by the libraries that
// Debian packages for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// What an input holds, as its first bytes tell: text, a form that is
// decoded, or one of the other compressed forms, which are not read.
enum input_form {
  TEXT_INPUT,
  GZIP_INPUT,
  ZSTD_INPUT,
  XZ_INPUT,
  BZIP2_INPUT,
  LZ4_INPUT,
  ZIP_INPUT,
  UNREAD_INPUT
};

// The bytes that tell a form: a gzip member begins 1F 8B 08, a zstd frame
// 28 B5 2F FD, and a skippable zstd frame, which a file of several frames
// may begin with, 5? 2A 4D 18; xz FD 37 7A 58 5A 00, an lz4 frame
// 04 22 4D 18, a zip's first local header PK 3 4, and a bzip2 stream
// "BZh", its level and the bytes that begin its first block or its end, as
// many as no text begins with. The forms not read, lz4's legacy frames and
// compress, likewise.
inline constexpr std::size_t FORM_MAGIC_LENGTH = 10;

// The form of an input whose first bytes are first[0, size): TEXT_INPUT
// unless they begin with a form's bytes.
input_form form_of(const unsigned char* first, std::size_t size);

// Whether first[0, size) may still go on into a form's bytes: more of them
// tell.
bool may_begin_a_form(const unsigned char* first, std::size_t size);

// The compressed bytes of an input, read in order into a buffer of their
// own: the bytes already read to tell its form, then the rest of the
// descriptor's; or those of one extent of a file.
class compressed_bytes {
public:
  static constexpr std::size_t BUFFER_SIZE = std::size_t{128} * 1024;
  static constexpr std::uint64_t TO_THE_END = ~std::uint64_t{0};

  // Throws std::bad_alloc where its buffer cannot be had.
  compressed_bytes(int fd, const unsigned char* first, std::size_t size);
  explicit compressed_bytes(int fd);

  // From now on, the file's bytes from offset on, size of them (or
  // TO_THE_END), read at their offsets.
  void read_extent(std::uint64_t offset, std::uint64_t size);

  // The bytes read and not yet taken: data()[0, size()).
  const unsigned char* data() const { return buffer_.get() + at_; }
  std::size_t size() const { return end_ - at_; }
  void take(std::size_t count) { at_ += count; }

  // Reads more, where every byte read has been taken and the input has not
  // ended: false where that read failed. ended() then tells whether the
  // input has ended behind the bytes read.
  bool top_up();
  bool ended() const { return ended_; }

private:
  // Reads more: gives the count, 0 at the end of the input, -1 where the
  // read failed.
  long refill();

  int fd_;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  bool positioned_ = false;
  std::uint64_t offset_ = 0; // of the extent's next bytes
  std::uint64_t left_ = 0;   // in the extent
  bool ended_ = false;
};

// The value of bytes[0, count), at most 8 of them, least significant
// first, as gzip and zstd write their numbers.
inline std::uint64_t little_endian(const unsigned char* bytes,
                                   std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = count; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

// What a read of an input's text gives: text, the end, or the fault that
// stops it, which every read from then on gives too.
enum read_status { READ_TEXT, READ_END, READ_FAILED, READ_NO_MEMORY };
struct text_read {
  std::size_t size; // the bytes of text, for READ_TEXT
  read_status status;
};

// The text of a compressed input, decoded in order.
class text_decoder {
public:
  virtual ~text_decoder() = default;
  text_decoder() = default;
  text_decoder(const text_decoder&) = delete;
  text_decoder& operator=(const text_decoder&) = delete;

  // Decodes up to size bytes of the text into `into`. READ_FAILED where the
  // input cannot be read, or is damaged, cut short or followed by bytes
  // that are no member or frame; READ_NO_MEMORY where the decoder's memory
  // cannot be had. The text decoded in front of a fault is given first.
  virtual text_read decode(char* into, std::size_t size) = 0;

  // Starts anew on bytes that begin with a member or frame.
  virtual void restart() = 0;

  // Whether the text decoded so far ends inside a member or frame, whose
  // end, and check, are still to come. A read stops at the end of each,
  // so that the text given last ends at the end of one, or inside it.
  virtual bool in_member() const = 0;

  // Takes the memory now that decoding a frame of this window needs, so
  // that it cannot fail for want of it later: false where it cannot be
  // had.
  virtual bool make_room(std::uint64_t window) {
    (void)window;
    return true;
  }

protected:
  // The text decoded, or the end.
  static text_read given(std::size_t decoded) {
    return {decoded, decoded > 0 ? READ_TEXT : READ_END};
  }
  // Gives the text decoded before a fault, where there is any, and the
  // fault from then on.
  text_read fail(std::size_t decoded, read_status fault = READ_FAILED) {
    fault_ = fault;
    return decoded > 0 ? text_read{decoded, READ_TEXT} : text_read{0, fault};
  }

  read_status fault_ = READ_TEXT; // READ_TEXT while there is none
};

// The largest window of a zstd frame that the memory of a run under 32 MB
// holds, 16 MiB: as large as any level up to 19 makes, with --long=24.
inline constexpr int ZSTD_WINDOW_LOG_MOST = 24;

// The largest window of a zstd frame that is decoded at all, 128 MiB, as
// zstd -d decodes by default; a window past ZSTD_WINDOW_LOG_MOST takes
// its size beyond the 32 MB. A frame that declares more is refused as a
// want of memory.
inline constexpr int ZSTD_WINDOW_LOG_READ = 27;
inline constexpr std::uint64_t ZSTD_WINDOW_READ_MOST = std::uint64_t{1}
                                                       << ZSTD_WINDOW_LOG_READ;

// The decoders of the forms, over the input's compressed bytes. Each
// throws std::bad_alloc where its memory cannot be had. xz's decodes its
// blocks on up to `threads` threads of its own, where they fit in its
// memory.
std::unique_ptr<text_decoder> gzip_decoder(compressed_bytes& in);
std::unique_ptr<text_decoder> zstd_decoder(compressed_bytes& in);
std::unique_ptr<text_decoder> xz_decoder(compressed_bytes& in, int threads);
std::unique_ptr<text_decoder> bzip2_decoder(compressed_bytes& in);
std::unique_ptr<text_decoder> lz4_decoder(compressed_bytes& in);
std::unique_ptr<text_decoder> zip_decoder(compressed_bytes& in);

// The decoder of an input of the form.
std::unique_ptr<text_decoder> decoder_of(input_form form, compressed_bytes& in,
                                         int threads);
