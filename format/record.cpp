#include "format/record.h"

#include <algorithm>
#include <bit>
#include <cstring>

void mark_ahead(block_cursor& in) {
  std::size_t chunks = chunks_for(in.end);
  std::size_t count = std::min(MARK_WINDOW, chunks - in.marked_chunks);
  mark_chunks(in.block, in.marked_chunks, count, in.commas, in.newlines);
  in.marked_chunks += count;
  // The last chunk may hold the start of what follows the block.
  if (in.marked_chunks == chunks && in.end % SCAN_CHUNK != 0)
    in.newlines[chunks - 1] &= (std::uint64_t{1} << in.end % SCAN_CHUNK) - 1;
}

void attach_block(block_cursor& in, char* block, std::size_t from,
                  std::size_t end) {
  in.block = block;
  in.pos = from;
  in.end = end;
  // Marking starts at from's chunk; what stands before from in it must not
  // look like a line end.
  in.marked_chunks = from / SCAN_CHUNK;
  std::size_t chunk_start = in.marked_chunks * SCAN_CHUNK;
  std::memset(block + chunk_start, 0, from - chunk_start);
  in.walked = in.marked_chunks;
  in.lines = 0;
}
