// gzip inputs: the members' headers and trailers are read here, for every
// build, and the deflate data between them by an inflate of the build's.
#pragma once

#include "decode/decoder.h"
#include "decode/inflate.h"

#include <cstddef>
#include <cstdint>

// The text of a gzip input of one member or of several in a row, as the
// gzip command reads it: each member's header (RFC 1952, split anywhere
// across reads) read here, then its deflate data and its trailer, whose
// CRC-32 and length the inflate checks; zero bytes behind the last member
// are padding.
class gzip_text : public inflating_text {
public:
  explicit gzip_text(compressed_bytes& in) : in_(in) {}

  text_read decode(char* into, std::size_t size) final;
  void restart() final;
  bool in_member() const final { return part_ != BETWEEN && part_ != PADDING; }

private:
  // Where in the members the input's bytes have come to.
  enum part {
    HEADER_FIXED, // the ten bytes that begin a member
    EXTRA_LENGTH, // FEXTRA's length
    EXTRA,        // and its bytes
    NAME,         // FNAME, up to its zero byte
    COMMENT,      // FCOMMENT, likewise
    HEADER_CRC,   // FHCRC
    DEFLATE,      // the member's deflate data and its trailer
    BETWEEN,      // behind a member: another one, or the end
    PADDING       // zero bytes behind the last member
  };

  // Each takes what it can of its part from the bytes read: false where
  // they cannot be what the part must be, a header that is no gzip
  // member's or bytes behind zero padding.
  bool take_header();
  bool take_between();
  bool take_padding();
  // Goes on to the part next; a member's deflate data starts anew.
  void enter(part next);
  // Takes count bytes of the header, into `field` where it is not null.
  void take_header_bytes(std::size_t count, unsigned char* field);
  // The part of the header behind `from`, by the member's flags.
  part header_part_after(part from) const;

  compressed_bytes& in_;
  part part_ = HEADER_FIXED;
  unsigned char flags_ = 0;
  unsigned char field_[10]{}; // of the fixed header, a length or the CRC
  std::size_t field_got_ = 0; // bytes of the part's field
  std::size_t extra_left_ = 0;
  std::uint32_t header_crc_ = 0;
};
