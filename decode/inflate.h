// What a step of inflating deflate data gives, for gzip's members and a
// zip's entry alike.
#pragma once

#include "decode/decoder.h"
#include "decode/deflate.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// The CRC-32 of gzip and zip, from crc on, over bytes[0, size), by the
// build's library.
std::uint32_t gzip_crc32(std::uint32_t crc, const unsigned char* bytes,
                         std::size_t size);

// A whole member's inflate by the build's library, for the chunks of a
// gzip file whose members say their size. Throws std::bad_alloc where its
// memory cannot be had.
std::unique_ptr<deflate_blocks::whole_inflate> whole_member_inflate();
// What one holds, at most.
inline constexpr std::size_t WHOLE_INFLATE_MEMORY = std::size_t{96} << 10;

struct inflate_step {
  std::size_t taken; // bytes of input
  std::size_t given; // bytes of text
  bool ended;        // the deflate data (and a member's trailer) is over
  bool failed;       // it is damaged
  // Of the bytes taken, in this step or those before, how many, at the
  // end, lie behind the deflate data: an inflate that reads ahead.
  std::size_t ahead = 0;
};

// A decoder whose deflate data an inflate of the build's decodes: the
// gzip members' and the zip entry's, each read around it by our own code.
class inflating_text : public text_decoder {
protected:
  using inflated = inflate_step;

  // Starts on new deflate data.
  virtual void start_deflate() = 0;
  // Inflates in[0, in_size) into out[0, out_size), as far as either goes:
  // for gzip no further than the member's trailer, which it checks; for a
  // zip's raw deflate data no further than a few bytes beyond its end,
  // which `ahead` gives back.
  virtual inflated inflate(const unsigned char* in, std::size_t in_size,
                           char* out, std::size_t out_size) = 0;
  // The CRC-32 of gzip and zip, from crc on, over bytes[0, size).
  virtual std::uint32_t crc32(std::uint32_t crc, const unsigned char* bytes,
                              std::size_t size) const = 0;
};
