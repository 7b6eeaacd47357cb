/*
 * Decodes a zip's entry as a stream, in parts that each use the bytes at hand and pick up again on
 * the next pass. decode tops up the input and calls the step for part_: header, name and extra
 * field, data, perhaps a descriptor, then the directory's records until END. A step returns true
 * also while it waits for more bytes, and false on a fault; enter moves to another part. Bytes the
 * inflate took too far reach the later steps through back_. Separately, zip_entries counts entries
 * from the file's tail.
 */
#include "decode/zip.h"

#include "platform/platform.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint32_t LOCAL_HEADER = 0x04034B50;         // PK 3 4
constexpr std::uint32_t DESCRIPTOR_SIGNATURE = 0x08074B50; // PK 7 8
constexpr std::uint32_t CENTRAL_HEADER = 0x02014B50;       // PK 1 2
constexpr std::uint32_t END_OF_DIRECTORY = 0x06054B50;     // PK 5 6
constexpr std::uint32_t ZIP64_END = 0x06064B50;            // PK 6 6
constexpr std::uint32_t ZIP64_LOCATOR = 0x07064B50;        // PK 6 7

constexpr unsigned FLAG_ENCRYPTED = 0x0001;
constexpr unsigned FLAG_DESCRIPTOR = 0x0008;
constexpr unsigned METHOD_STORED = 0;
constexpr unsigned METHOD_DEFLATED = 8;
// A 32-bit size of this value says that the real one is in the zip64 extra field.
constexpr std::uint32_t IN_ZIP64 = 0xFFFFFFFF;
constexpr unsigned ZIP64_EXTRA = 0x0001;

constexpr std::size_t END_SIZE = 22;
constexpr std::size_t COMMENT_MOST = 65535;
constexpr std::size_t LOCATOR_SIZE = 20;
constexpr std::size_t ZIP64_END_SIZE = 56;

std::uint64_t number(const unsigned char* bytes, std::size_t count) {
  return little_endian(bytes, count);
}

} // namespace

// The signature is not looked at here; take_header checks it first.
bool zip_entry_is_read(const unsigned char* header) {
  const auto flags = static_cast<unsigned>(number(header + 6, 2));
  const auto method = static_cast<unsigned>(number(header + 8, 2));
  return !(flags & FLAG_ENCRYPTED) &&
         (method == METHOD_DEFLATED || method == METHOD_STORED);
}

// The record ends in a comment of variable length, so it is sought backwards through the longest
// tail that could hold it.
std::int64_t zip_entries(int fd) {
  const std::int64_t size = regular_file_size(fd);
  if (size < static_cast<std::int64_t>(END_SIZE)) return -1;
  // The end of central directory, behind which only its comment comes.
  const auto tail = static_cast<std::size_t>(
      std::min<std::int64_t>(size, END_SIZE + COMMENT_MOST));
  const auto from = static_cast<std::uint64_t>(size) - tail;
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[tail]);
  bool failed = false;
  if (read_full_at(fd, reinterpret_cast<char*>(bytes.get()), tail, from,
                   failed) != tail)
    return -1;
  // Starts at the last place where a whole record fits: a tail of 22 bytes gives one pass, with at
  // 0.
  for (std::size_t at = tail - END_SIZE + 1; at-- > 0;) {
    const unsigned char* end = bytes.get() + at;
    // The comment's length must reach the file's end exactly, so that a signature inside the
    // comment is passed over unless its length happens to fit too. In a tail of 27 bytes, a record
    // at 0 needs a comment of 5.
    if (number(end, 4) != END_OF_DIRECTORY ||
        at + END_SIZE + number(end + 20, 2) != tail)
      continue;
    const auto entries = static_cast<std::int64_t>(number(end + 10, 2));
    // 0xFFFF may be a true count or zip64's mark; without a locator in front it is returned as
    // 65535.
    if (entries != 0xFFFF || at < LOCATOR_SIZE) return entries;
    // zip64's count, through its locator.
    const unsigned char* locator = end - LOCATOR_SIZE;
    if (number(locator, 4) != ZIP64_LOCATOR) return entries;
    unsigned char record[ZIP64_END_SIZE];
    if (read_full_at(fd, reinterpret_cast<char*>(record), sizeof record,
                     number(locator + 8, 8), failed) != sizeof record ||
        number(record, 4) != ZIP64_END)
      return -1;
    return static_cast<std::int64_t>(number(record + 32, 8));
  }
  return -1;
}

void zip_text::restart() {
  fault_ = READ_TEXT;
  enter(HEADER);
}

// back_ is emptied for a new header alone: entering DESCRIPTOR or DIRECTORY must keep the bytes
// that the inflate gave back.
void zip_text::enter(part next) {
  part_ = next;
  field_got_ = 0;
  if (next == HEADER) back_at_ = back_size_ = 0;
  if (next == DATA) {
    taken_ = 0;
    text_crc_ = 0;
    text_size_ = 0;
    if (!stored_) start_deflate();
  }
}

// The bytes read ahead may have come in over several calls, so the tail is kept across them. With
// 8 held and 3 new, the newest 5 move to the front and the 3 go behind them.
void zip_text::keep_taken(const unsigned char* bytes, std::size_t count) {
  if (count >= AHEAD_MOST) {
    std::memcpy(last_, bytes + count - AHEAD_MOST, AHEAD_MOST);
    last_size_ = AHEAD_MOST;
    return;
  }
  const std::size_t kept = std::min(last_size_, AHEAD_MOST - count);
  std::memmove(last_, last_ + last_size_ - kept, kept);
  std::memcpy(last_ + kept, bytes, count);
  last_size_ = kept + count;
}

// Returns false until size bytes are there, keeping what it has for the next call. A caller may
// ask again for more: the bytes already in field_ stay and count towards the larger size.
bool zip_text::fill_field(std::size_t size) {
  if (field_got_ >= size) return true;
  while (field_got_ < size && back_at_ < back_size_)
    field_[field_got_++] = back_[back_at_++];
  const std::size_t count = std::min(size - field_got_, in_.size());
  std::memcpy(field_ + field_got_, in_.data(), count);
  field_got_ += count;
  in_.take(count);
  return field_got_ == size;
}

text_read zip_text::decode(char* into, std::size_t size) {
  if (fault_ != READ_TEXT) return {0, fault_};
  std::size_t done = 0;
  while (done < size) {
    if (!in_.top_up()) return fail(done);
    if (part_ == DATA) {
      // The inflate may still hold text of bytes it has taken, where the
      // input has ended.
      bool failed = false;
      const std::size_t got = take_data(into + done, size - done, failed);
      done += got;
      if (failed) return fail(done);
      // The text given ends with the entry's, so that a fault behind it
      // comes with the next read.
      if (part_ != DATA && done > 0) break;
      if (part_ == DATA && got == 0 && in_.size() == 0 && in_.ended())
        return fail(done); // cut short
      continue;
    }
    // With in_ empty, bytes given back may still wait in back_, so the end is reached when both
    // have run out.
    if (in_.size() == 0 && back_at_ == back_size_) {
      // The input's end: behind the directory, or cut short.
      if (part_ == END) break;
      return fail(done);
    }
    const bool went_on = part_ == HEADER       ? take_header()
                         : part_ == NAME_EXTRA ? take_name_extra()
                         : part_ == DESCRIPTOR ? take_descriptor()
                         : part_ == DIRECTORY  ? take_record()
                         : part_ == SKIP       ? take_skip()
                                               : false; // bytes behind
    if (!went_on) return fail(done);
  }
  return given(done);
}

bool zip_text::take_header() {
  if (!fill_field(ZIP_HEADER_SIZE)) return true;
  if (number(field_, 4) != LOCAL_HEADER || !zip_entry_is_read(field_))
    return false;
  const auto flags = static_cast<unsigned>(number(field_ + 6, 2));
  stored_ = number(field_ + 8, 2) == METHOD_STORED;
  described_ = flags & FLAG_DESCRIPTOR;
  crc_ = static_cast<std::uint32_t>(number(field_ + 14, 4));
  // These may yet be replaced, by take_zip64_sizes or by the descriptor; a stored entry's end
  // rests on the value held when its data begins.
  compressed_ = number(field_ + 18, 4);
  size_ = number(field_ + 22, 4);
  zip64_ = false;
  name_left_ = static_cast<std::size_t>(number(field_ + 26, 2));
  extra_size_ = static_cast<std::size_t>(number(field_ + 28, 2));
  extra_got_ = 0;
  enter(NAME_EXTRA);
  return true;
}

bool zip_text::take_name_extra() {
  const std::size_t name = std::min(name_left_, in_.size());
  in_.take(name);
  name_left_ -= name;
  if (name_left_ > 0) return true;
  // The extra field's length came from two bytes, so it is at most 65535, the room that extra_
  // has.
  const std::size_t extra = std::min(extra_size_ - extra_got_, in_.size());
  std::memcpy(extra_.get() + extra_got_, in_.data(), extra);
  in_.take(extra);
  extra_got_ += extra;
  if (extra_got_ < extra_size_) return true;
  if (!take_zip64_sizes()) return false;
  enter(DATA);
  return true;
}

bool zip_text::take_zip64_sizes() {
  for (std::size_t at = 0; at + 4 <= extra_size_;) {
    const unsigned char* field = extra_.get() + at;
    const auto id = static_cast<unsigned>(number(field, 2));
    const auto length = static_cast<std::size_t>(number(field + 2, 2));
    if (at + 4 + length > extra_size_) return false;
    if (id == ZIP64_EXTRA) {
      // Only the sizes that the header leaves to it, in this order.
      zip64_ = true;
      std::size_t got = 0;
      // A size the header does give takes no room here: if compressed_ alone is 0xFFFFFFFF, its
      // value is the first eight bytes.
      for (std::uint64_t* value : {&size_, &compressed_}) {
        if (*value != IN_ZIP64) continue;
        if (got + 8 > length) return false;
        *value = number(field + 4 + got, 8);
        got += 8;
      }
    }
    at += 4 + length;
  }
  return true;
}

std::size_t zip_text::take_data(char* into, std::size_t size, bool& failed) {
  std::size_t given = 0;
  bool ended = false;
  if (stored_) {
    // With 60 bytes of the entry left, 25 in the input and room for 50, 25 are copied. An entry of
    // size 0 ends at once.
    const auto count = static_cast<std::size_t>(
        std::min<std::uint64_t>({compressed_ - taken_, in_.size(), size}));
    std::memcpy(into, in_.data(), count);
    in_.take(count);
    taken_ += count;
    given = count;
    ended = taken_ == compressed_;
  } else {
    const inflated got = inflate(in_.data(), in_.size(), into, size);
    // Must come before in_.take, which moves on past these bytes.
    keep_taken(in_.data(), got.taken);
    in_.take(got.taken);
    taken_ += got.taken;
    given = got.given;
    if (got.ended) {
      // What was read ahead comes first in what follows the data.
      const std::size_t ahead = std::min(got.ahead, last_size_);
      std::memcpy(back_, last_ + last_size_ - ahead, ahead);
      back_at_ = 0;
      back_size_ = ahead;
      // taken_ is to match the compressed size: if 1000 bytes were taken and 3 were read ahead, it
      // becomes 997.
      taken_ -= ahead;
    }
    // A call that neither takes nor gives anything and does not end counts as a fault; otherwise
    // decode could repeat it without end.
    failed = got.failed || (got.taken + got.given == 0 && !got.ended);
    if (failed) return given;
    ended = got.ended;
  }
  text_crc_ = crc32(text_crc_, reinterpret_cast<unsigned char*>(into), given);
  text_size_ += given;
  if (!ended) return given;
  // The sizes and CRC to compare with come behind the data, so the check waits for
  // take_descriptor.
  if (described_) {
    enter(DESCRIPTOR);
    return given;
  }
  failed = !entry_agrees();
  enter(DIRECTORY);
  return given;
}

bool zip_text::entry_agrees() const {
  return text_crc_ == crc_ && text_size_ == size_ && taken_ == compressed_;
}

bool zip_text::take_descriptor() {
  // Its signature is optional: a CRC that happens to be the signature is
  // told by what follows it no better, so the signature is taken as one.
  const std::size_t sizes = zip64_ ? 16 : 8;
  if (!fill_field(4)) return true;
  const bool signed_descriptor = number(field_, 4) == DESCRIPTOR_SIGNATURE;
  // 12 or 16 bytes with 32-bit sizes, 20 or 24 with zip64's, the larger of each with the
  // signature.
  const std::size_t whole = (signed_descriptor ? 8 : 4) + sizes;
  if (!fill_field(whole)) return true;
  const unsigned char* d = field_ + (signed_descriptor ? 4 : 0);
  crc_ = static_cast<std::uint32_t>(number(d, 4));
  // The compressed size comes first here, the reverse of the order in the zip64 extra field.
  compressed_ = number(d + 4, sizes / 2);
  size_ = number(d + 4 + sizes / 2, sizes / 2);
  if (!entry_agrees()) return false;
  enter(DIRECTORY);
  return true;
}

bool zip_text::take_record() {
  if (!fill_field(4)) return true;
  // Each record's fixed part, and where in it the lengths of what follows
  // it are.
  std::size_t fixed = 0;
  switch (static_cast<std::uint32_t>(number(field_, 4))) {
  case CENTRAL_HEADER:
    fixed = 46;
    break;
  case ZIP64_END:
    // The signature and an eight-byte length of the rest, which is then skipped by that length.
    fixed = 12;
    break;
  case ZIP64_LOCATOR:
    fixed = 20;
    break;
  case END_OF_DIRECTORY:
    fixed = END_SIZE;
    break;
  default:
    // Another entry, or bytes that are no record.
    return false;
  }
  if (!fill_field(fixed)) return true;
  const std::uint32_t signature = static_cast<std::uint32_t>(number(field_, 4));
  // A central header with a name of 9 bytes, an extra field of 24 and no comment leaves 33 to
  // skip.
  skip_left_ = signature == CENTRAL_HEADER
                   ? number(field_ + 28, 2) + number(field_ + 30, 2) +
                         number(field_ + 32, 2)
               : signature == ZIP64_END        ? number(field_ + 4, 8)
               : signature == END_OF_DIRECTORY ? number(field_ + 20, 2)
                                               : 0;
  last_record_ = signature == END_OF_DIRECTORY;
  // SKIP is not entered with nothing to skip: where the input stops behind an end record without a
  // comment, decode would find it in a part other than END and fail.
  enter(skip_left_ > 0 ? SKIP : last_record_ ? END : DIRECTORY);
  return true;
}

// Reads in_ directly, past back_. That holds because at most 8 bytes are given back and each
// record's fixed part is at least 12, so fill_field has used them up by now.
bool zip_text::take_skip() {
  const auto count =
      static_cast<std::size_t>(std::min<std::uint64_t>(skip_left_, in_.size()));
  in_.take(count);
  skip_left_ -= count;
  if (skip_left_ == 0) enter(last_record_ ? END : DIRECTORY);
  return true;
}
