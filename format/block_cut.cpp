#include "format/block_cut.h"

#include <cstring>

// The first line feed in bytes[from, to), or to.
static std::size_t first_line_feed(const char* bytes, std::size_t from,
                                   std::size_t to) {
  if (from >= to) return to;
  const void* nl = std::memchr(bytes + from, '\n', to - from);
  return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - bytes)
            : to;
}

// The last line feed in bytes[from, to), or to.
static std::size_t last_line_feed(const char* bytes, std::size_t from,
                                  std::size_t to) {
  for (std::size_t p = to; p > from;)
    if (bytes[--p] == '\n') return p;
  return to;
}

std::size_t behind_byte_order_mark(const char* bytes, std::size_t from,
                                   std::size_t end) {
  bool marked =
      end - from >= BYTE_ORDER_MARK_LENGTH &&
      std::memcmp(bytes + from, BYTE_ORDER_MARK, BYTE_ORDER_MARK_LENGTH) == 0;
  return marked ? from + BYTE_ORDER_MARK_LENGTH : from;
}

block_cut cut_file_block(const char* bytes, const file_read& read) {
  const std::size_t block_end = read.block + read.size;
  const bool ended = read.end < block_end + FILE_TRAIL;
  block_cut cut{read.block, read.block, ended,
                ended && read.failed ? FAULT_READ : NO_FAULT};
  if (read.start < read.block) {
    // A record begins behind every line feed.
    const std::size_t last_start = block_end - 1;
    std::size_t nl = first_line_feed(
        bytes, read.block - 1, read.end < last_start ? read.end : last_start);
    // No record begins in the block: the line that runs through it is the
    // block before's.
    if (nl >= last_start || nl >= read.end) {
      cut.ends_input = read.end < block_end;
      cut.fault = cut.ends_input && read.failed ? FAULT_READ : NO_FAULT;
      return cut;
    }
    cut.from = nl + 1;
  }
  std::size_t nl = first_line_feed(bytes, block_end - 1, read.end);
  if (read.start == read.block) {
    // The first block, whose trail holds any mark in front of its records,
    // and no line feed in the mark.
    cut.from = behind_byte_order_mark(bytes, read.block, read.end);
    cut.behind_mark = cut.from != read.block;
  }
  if (nl < read.end) {
    cut.end = nl + 1;
    // The file may end right behind the block's last record.
    cut.ends_input = ended && cut.end == read.end;
  } else {
    // The file ends with the block's last line, or reading failed in it, or
    // the line runs through the whole trail and is too large.
    cut.end = read.end > cut.from ? read.end : cut.from;
    cut.ends_input = true;
  }
  cut.fault = cut.ends_input && read.failed ? FAULT_READ : NO_FAULT;
  return cut;
}

block_cut cut_stream_block(const char* bytes, std::size_t from, std::size_t end,
                           stream_read how) {
  const read_fault fault = how == STREAM_FAILED      ? FAULT_READ
                           : how == STREAM_NO_MEMORY ? FAULT_NO_MEMORY
                                                     : NO_FAULT;
  block_cut cut{from, end, true, fault};
  // Characters that can never be a record end the input here; the block's
  // run finds them too large.
  if (how != STREAM_GOES_ON || ends_in_too_large(bytes, from, end)) return cut;
  std::size_t nl = last_line_feed(bytes, from, end);
  cut.end = nl < end ? nl + 1 : from;
  cut.ends_input = false;
  return cut;
}

bool ends_in_too_large(const char* bytes, std::size_t from, std::size_t end) {
  // Only the last MAX_RECORD_LENGTH + 1 characters need a look.
  std::size_t look_from =
      end - from > MAX_RECORD_LENGTH ? end - (MAX_RECORD_LENGTH + 1) : from;
  std::size_t nl = last_line_feed(bytes, look_from, end);
  std::size_t unfinished = nl < end ? end - (nl + 1) : end - from;
  return is_too_large(unfinished);
}

std::size_t end_at_ctrl_z(const char* bytes, std::size_t from,
                          std::size_t end) {
  if (from >= end) return end;
  const void* z = std::memchr(bytes + from, CTRL_Z, end - from);
  return z ? static_cast<std::size_t>(static_cast<const char*>(z) - bytes)
           : end;
}

void apply_text_rules(const char* bytes, block_cut& cut) {
  if (std::size_t z = end_at_ctrl_z(bytes, cut.from, cut.end); z < cut.end) {
    cut.end = z;
    cut.ends_input = true;
    cut.fault = NO_FAULT;
  } else if (cut.fault != NO_FAULT) {
    std::size_t nl = last_line_feed(bytes, cut.from, cut.end);
    cut.end = nl < cut.end ? nl + 1 : cut.from;
  }
}
