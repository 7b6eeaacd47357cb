// The input of a pass as its blocks are read: a file of text at any
// offset, or in order, as a stream's bytes or as the text decoded from a
// compressed input.
#pragma once

#include "decode/ahead.h"
#include "decode/decoder.h"
#include "decode/gzip_chunks.h"
#include "decode/zip.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Workers enough to take the text of a compressed input as fast as its
// decoders give it.
inline constexpr int DECODED_PASS_THREADS = 4;

// The threads from which a gzip file is decoded in chunks.
inline constexpr int GZIP_CHUNK_THREADS = 6;

class pass_input {
public:
  // Takes the input fd, and reads its first bytes for its form. A
  // compressed one is decoded: for a pass of several threads, on threads
  // of its own; a zstd file of several frames on up to `threads` of them,
  // its lines cut down to the fields that the pass reads.
  pass_input(int fd, int threads, const text_cutting* cutting = nullptr);

  // READ_TEXT, or READ_NO_MEMORY where a decoder's memory cannot be had;
  // no text of the input has then been taken.
  read_status opened = READ_TEXT;
  input_form form = TEXT_INPUT;
  // A zip file of several entries, which is not read.
  bool several_entries = false;
  int fd;
  // A regular file of text, read at any offset from where it stood.
  bool is_file = false;
  std::uint64_t start = 0;
  // The workers that a pass over it uses, of the threads it was given:
  // all of them for text, and for a compressed input as many as take the
  // text as fast as its decoders give it.
  int workers = 1;

  // The next bytes in order, up to size of them.
  text_read read(char* into, std::size_t size);

  // Where the pass over a compressed input has stopped before its end, at
  // a record or a Ctrl-Z: decodes on to the end of the member or frame
  // that the text read last ends in, and gives whether the input has
  // failed before it, so that damage is told as damage and not as a fault
  // or the end of its garbled text.
  bool fails_within_member();
  // Whether a gzip file is decoded in chunks, on `threads` threads.
  bool in_chunks() const { return chunks_ != nullptr; }
  int threads;
  // Whether the text has been read to its end.
  bool read_to_end() const { return ended_; }

  // Decodes on at most `threads` threads, where the frames of a file were
  // to be decoded on more: before any text is read, to leave their memory
  // to the pass. READ_NO_MEMORY in `opened` where not even that can be had.
  void decode_on_fewer(int threads);

private:
  // Reads more of the first bytes, up to upto of them: false at the end of
  // the input or where the read failed.
  bool read_first(std::size_t upto);
  // Reads on to the end of a zip's first local header, and tells from it
  // whether its entry is read, and from a file's end how many it holds.
  void read_zip_header(std::int64_t offset);
  // The frames of a zstd file from frames_from_ on, on up to `threads`
  // threads of their own, each with the memory for frames_window_: false
  // where not even one can be had.
  bool decode_frames_ahead(int threads);
  // A gzip file from offset on, in chunks on `threads` threads: false
  // where it is too short for them, or they cannot be had.
  bool decode_chunks(std::uint64_t offset, int threads);
  // The input's bytes from offset on, where it is a file, decoded in
  // order: for a pass of several threads, on a thread of its own.
  void decode_in_order(std::int64_t offset, int threads);

  // The bytes read for the form, which a stream of text gives first, and
  // a zip's local header, which tells whether its entry is read.
  unsigned char first_[ZIP_HEADER_SIZE] = {};
  std::size_t first_size_ = 0;
  std::size_t first_taken_ = 0;
  bool first_failed_ = false; // the read for them failed
  std::unique_ptr<compressed_bytes> bytes_;
  std::unique_ptr<text_decoder> decoder_;
  std::unique_ptr<decode_ahead> ahead_;
  std::unique_ptr<gzip_chunks> chunks_;
  const text_cutting* cutting_;
  std::uint64_t frames_from_ = 0;
  std::uint64_t frames_window_ = 0;
  int frame_threads_ = 0; // decoding the frames ahead
  bool failed_ = false;   // a read of the text failed
  bool ended_ = false;    // the text was read to its end
};
