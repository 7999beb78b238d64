// The reader's reads, and the refills of its buffer that they need.

#include "book_file_reader.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

namespace book_file {

Reader::Reader(Source& in, std::size_t blockSize)
    : in_(in), blockSize_(blockSize), buffer_(std::min(blockSize_, kFirstBufferSize)) {
  assert(blockSize > 0);
}

// By realloc, which leaves the new part unwritten, so that the pages a long line never reaches stay
// out of memory, and a large block grows by remapping rather than by a copy.
void Reader::Buffer::resize(std::size_t size) {
  // Never 0 bytes, which realloc may take as a free.
  size = std::max<std::size_t>(size, 1);
  char* bytes = static_cast<char*>(std::realloc(bytes_.get(), size));
  if (bytes == nullptr) {
    throw std::bad_alloc();
  }
  static_cast<void>(bytes_.release());
  bytes_.reset(bytes);
  size_ = size;
}

bool Reader::refill() {
  if (inputDone_) {
    return false;
  }
  restartIfAllRead();
  if (overgrown()) {
    moveUnreadToFront();
    shrinkToBlock();
  } else if (end_ == buffer_.size()) {
    moveUnreadToFront();
    growFullBuffer();
  }
  return readBlock();
}

void Reader::restartIfAllRead() {
  if (pos_ == end_) {
    pos_ = end_ = 0;
  }
}

bool Reader::overgrown() const { return buffer_.size() > blockSize_ && end_ - pos_ < blockSize_; }

// So that the next read goes into the room the read bytes held, whose pages are in memory already.
void Reader::moveUnreadToFront() {
  std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
  end_ -= pos_;
  pos_ = 0;
}

void Reader::shrinkToBlock() {
  if (lastSlowRecord_ <= blockSize_) {
    buffer_.resize(blockSize_);
  }
}

void Reader::growFullBuffer() {
  if (end_ == buffer_.size() || buffer_.size() < blockSize_) {
    buffer_.resize(buffer_.size() * 2);
  }
}

bool Reader::readBlock() {
  // A block at most, so that a long line costs its own length and not the buffer's.
  const std::size_t room = std::min(buffer_.size() - end_, blockSize_);
  const std::ptrdiff_t got = in_.read(buffer_.data() + end_, room);
  if (got <= 0) {
    endInput(got < 0);
    return false;
  }
  end_ += static_cast<std::size_t>(got);
  return true;
}

void Reader::endInput(bool readFailed) {
  if (readFailed) {
    // A source that fails without setting errno still reports an error.
    error_ = errno != 0 ? errno : EIO;
  }
  inputDone_ = true;
}

int Reader::readCount() {
  assert(good() && pos_ == 0 && end_ == 0 && "the count is the first read");
  int c = peek();
  while (c >= 0 && isSpace(c)) {
    ++pos_;
    c = peek();
  }
  if (c < 0) {
    metEnd_ = failed_ = true;
    return 0;
  }
  const bool negative = c == '-';
  if (c == '+' || c == '-') {
    ++pos_;
    c = peek();
  }
  // Accumulates up to one past the largest magnitude, then only notes that the count is out of
  // range.
  constexpr std::int64_t kLimit = std::int64_t{INT_MAX} + 1;
  std::int64_t magnitude = 0;
  bool anyDigit = false;
  while (c >= '0' && c <= '9') {
    anyDigit = true;
    magnitude = std::min(kLimit + 1, magnitude * 10 + (c - '0'));
    ++pos_;
    c = peek();
  }
  if (c < 0) {
    metEnd_ = true;
  }
  if (!anyDigit) {
    failed_ = true;
    return 0;
  }
  if (magnitude > (negative ? kLimit : kLimit - 1)) {
    failed_ = true;
    return negative ? INT_MIN : INT_MAX;
  }
  return static_cast<int>(negative ? -magnitude : magnitude);
}

void Reader::skipByte() {
  if (!good()) {
    failed_ = true;
    return;
  }
  // A count read that ended good stopped at a byte it has read, so there is one to take.
  assert(pos_ < end_);
  ++pos_;
}

void Reader::holdLines(int lines) {
  std::size_t from = pos_;
  for (;;) {
    const char* feed = findFeed(buffer_.data() + from, buffer_.data() + end_);
    if (feed != nullptr) {
      from = static_cast<std::size_t>(feed - buffer_.data()) + 1;
      if (--lines == 0) {
        return;
      }
      continue;
    }
    const std::size_t kept = pos_;
    from = end_;
    if (!refill()) {
      return;
    }
    from -= kept - pos_;  // refill may have moved the unread bytes to the front
  }
}

void Reader::viewNextLine(std::string_view& text) {
  if (!good()) {
    failed_ = true;
    return;
  }
  const char* start = buffer_.data() + pos_;
  const char* feed = findFeed(start, buffer_.data() + end_);
  assert(feed != nullptr || inputDone_);
  if (feed != nullptr) {
    text = std::string_view(start, static_cast<std::size_t>(feed - start));
    pos_ += text.size() + 1;
    return;
  }
  // holdLines saw the end of the input: the rest is the last line.
  metEnd_ = true;
  failed_ = pos_ == end_;
  text = std::string_view(start, end_ - pos_);
  pos_ = end_;
}

void Reader::readRecordSlow(std::string_view& name, std::string_view& number) {
  if (good()) {
    holdLines(2);
  }
  const std::size_t start = pos_;
  viewNextLine(name);
  viewNextLine(number);
  lastSlowRecord_ = pos_ - start;
}

}  // namespace book_file
