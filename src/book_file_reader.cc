// The reader's reads, and the refills of its buffer that they need.

#include "book_file_reader.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdint>
#include <cstring>

namespace book_file {

Reader::Reader(std::istream& in, std::size_t blockSize)
    : in_(in), blockSize_(blockSize), buffer_(std::min(blockSize_, kFirstBufferSize)) {
  assert(blockSize > 0);
}

bool Reader::refill() {
  if (inputDone_) {
    return false;
  }
  if (pos_ == end_) {
    pos_ = end_ = 0;
  }
  if (end_ == buffer_.size()) {
    std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    // Grow for a line longer than the buffer, or towards the block size.
    if (end_ == buffer_.size() || buffer_.size() < blockSize_) {
      buffer_.resize(buffer_.size() * 2);
    }
  }
  in_.read(buffer_.data() + end_, static_cast<std::streamsize>(buffer_.size() - end_));
  const auto got = static_cast<std::size_t>(in_.gcount());
  end_ += got;
  if (!in_) {
    inputDone_ = true;  // the end of the file, or an error that ends it here
  }
  return got > 0;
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

void Reader::readLine(std::string_view& text) {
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
  readLine(name);
  readLine(number);
}

}  // namespace book_file
