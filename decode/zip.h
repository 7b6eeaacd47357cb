// zip inputs of one entry: its local header, data descriptor and the
// archive's directory are read here, for every build, and a deflated
// entry's data by an inflate of the build's.
#pragma once

#include "decode/decoder.h"
#include "decode/inflate.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// A local header's fixed part: its signature, PK 3 4, to its name's and
// extra field's lengths.
inline constexpr std::size_t ZIP_HEADER_SIZE = 30;

// Whether a zip whose first local header is header[0, ZIP_HEADER_SIZE)
// has an entry that is read: stored or deflated, and not encrypted.
bool zip_entry_is_read(const unsigned char* header);

// The entries of the zip file fd, from its end of central directory
// (zip64's where it has one); -1 where none is found, as in a file cut
// short, which the decoder then finds.
std::int64_t zip_entries(int fd);

// The text of a zip's first entry, checked against the CRC-32 and sizes
// of its local header or data descriptor (zip64's too). A stored entry
// ends where its local header's size says, as the zip command writes it
// even with a data descriptor behind it. Behind it must come the
// archive's directory, whose records are walked to its end, which ends the
// input; another entry there, as a stream of several gives it, is a fault.
class zip_text : public inflating_text {
public:
  // Throws std::bad_alloc where room for an extra field cannot be had.
  explicit zip_text(compressed_bytes& in)
      : in_(in), extra_(new unsigned char[EXTRA_MOST]) {}

  text_read decode(char* into, std::size_t size) final;
  void restart() final;
  bool in_member() const final { return part_ != END; }

private:
  // The most bytes that an inflate reads beyond the deflate data's end.
  static constexpr std::size_t AHEAD_MOST = 8;

  enum part {
    HEADER,     // the local header's fixed part
    NAME_EXTRA, // its name and extra field
    DATA,       // the entry's data
    DESCRIPTOR, // its data descriptor, behind the data
    DIRECTORY,  // a record of the archive's directory behind the entry
    SKIP,       // the names, fields and comments of a record
    END         // behind the end of the directory: the input's end
  };

  static constexpr std::size_t EXTRA_MOST = 65535;
  // The largest fixed part of a record: zip64's end of central directory.
  static constexpr std::size_t RECORD_MOST = 56;

  bool take_header();
  bool take_name_extra();
  // The sizes of a zip64 extra field, where the header's are 0xFFFFFFFF.
  bool take_zip64_sizes();
  std::size_t take_data(char* into, std::size_t size, bool& failed);
  bool take_descriptor();
  // Whether the entry's text and data agree with its CRC-32 and sizes.
  bool entry_agrees() const;
  // A record of the directory: its signature and fixed part.
  bool take_record();
  bool take_skip();
  // The field's bytes, as many as the bytes read give, into field_: first
  // those that the inflate read ahead.
  bool fill_field(std::size_t size);
  // Keeps the last bytes taken by the inflate, of which the last `ahead`
  // are given back at the data's end.
  void keep_taken(const unsigned char* bytes, std::size_t count);
  void enter(part next);

  compressed_bytes& in_;
  part part_ = HEADER;
  unsigned char field_[RECORD_MOST]{};
  std::size_t field_got_ = 0;
  bool stored_ = false;
  bool described_ = false; // sizes and CRC in a data descriptor
  bool zip64_ = false;
  std::size_t name_left_ = 0;
  std::size_t extra_size_ = 0;
  std::size_t extra_got_ = 0;
  std::unique_ptr<unsigned char[]> extra_;
  std::uint32_t crc_ = 0; // of the header, or the descriptor
  std::uint64_t compressed_ = 0;
  std::uint64_t size_ = 0;
  std::uint32_t text_crc_ = 0;
  std::uint64_t text_size_ = 0;
  std::uint64_t taken_ = 0; // of the data
  std::uint64_t skip_left_ = 0;
  bool last_record_ = false;         // the end of central directory
  unsigned char last_[AHEAD_MOST]{}; // the last bytes the inflate took
  std::size_t last_size_ = 0;
  unsigned char back_[AHEAD_MOST]{}; // read ahead, given back
  std::size_t back_at_ = 0;
  std::size_t back_size_ = 0;
};
