#include "pass/block_read.h"

#include "decode/input.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstring>

// The buffer is filled before it is read.
// cppcheck-suppress uninitMemberVar
block_buffer::block_buffer() : storage_(new char[STORAGE]) {
  auto block = reinterpret_cast<std::uintptr_t>(storage_.get()) + LEAD_ROOM;
  bytes = storage_.get() + (PAGE - block % PAGE);
  attach_marks(in, marks_);
}

// Takes the block, read and cut, with the text rules applied, as what its
// records are read from.
static void attach(block_buffer& into, std::size_t sequence) {
  apply_text_rules(into.bytes, into.cut);
  into.sequence = sequence;
  attach_block(into.in, into.bytes, into.cut.from, into.cut.end);
}

void read_file_block(const file_input& file, block_buffer& into,
                     std::size_t sequence) {
  constexpr std::size_t LEAD_ROOM = block_buffer::LEAD_ROOM;
  // block_size bytes at block_size * sequence from where the file stood,
  // with the lead in front and the trail behind.
  const std::uint64_t at = std::uint64_t{sequence} * file.block_size;
  const std::size_t lead =
      sequence == 0
          ? 0
          : static_cast<std::size_t>(std::min<std::uint64_t>(FILE_LEAD, at));
  file_read read{LEAD_ROOM - lead, LEAD_ROOM, file.block_size, LEAD_ROOM - lead,
                 false};
  const std::size_t wanted = LEAD_ROOM + file.block_size + FILE_TRAIL;
  const std::uint64_t offset = file.start + at - lead;
  read.end += read_full_at(file.fd, into.bytes + read.end, wanted - read.end,
                           offset, read.failed);
  into.cut = cut_file_block(into.bytes, read);
  into.file = &file;
  attach(into, sequence);
}

void read_stream_block(stream_input& stream, block_buffer& into,
                       std::size_t sequence) {
  constexpr std::size_t LEAD_ROOM = block_buffer::LEAD_ROOM;
  char* const bytes = into.bytes;
  std::size_t from = LEAD_ROOM - stream.carried_size;
  std::memcpy(bytes + from, stream.carried, stream.carried_size);
  std::size_t end = LEAD_ROOM;
  // The first block holds at least a byte-order mark's bytes.
  const std::size_t wanted =
      LEAD_ROOM + (sequence == 0
                       ? std::max(stream.block_size, BYTE_ORDER_MARK_LENGTH)
                       : stream.block_size);
  stream_read how = STREAM_GOES_ON;
  while (end < wanted) {
    const text_read got = stream.source->read(bytes + end, wanted - end);
    if (got.status != READ_TEXT) {
      how = got.status == READ_END      ? STREAM_ENDED
            : got.status == READ_FAILED ? STREAM_FAILED
                                        : STREAM_NO_MEMORY;
      break;
    }
    std::size_t was = end;
    end += got.size;
    if (end_at_ctrl_z(bytes, was, end) < end) {
      how = STREAM_ENDED;
      break;
    }
    // A line already too large for a record ends the input as well: the
    // stream is read no further, whether or not its writer goes on. (A
    // byte-order mark in front of the first line may make it look so; the
    // cut then finds that it is not, and the line goes on in the next
    // block.)
    if (ends_in_too_large(bytes, from, end)) break;
  }
  const std::size_t first = from;
  if (sequence == 0) from = behind_byte_order_mark(bytes, from, end);
  into.cut = cut_stream_block(bytes, from, end, how);
  into.cut.behind_mark = from != first;
  stream.carried_size = into.cut.ends_input ? 0 : end - into.cut.end;
  std::memcpy(stream.carried, bytes + into.cut.end, stream.carried_size);
  into.file = nullptr;
  attach(into, sequence);
}
