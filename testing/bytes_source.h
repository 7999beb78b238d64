// A book file's bytes served from memory, as a pipe, a slow device or a failing disk gives them: a
// few bytes a read, a read error after so many bytes, and a note of a read that would have waited.

#ifndef PHONEBOOK_TESTING_BYTES_SOURCE_H_
#define PHONEBOOK_TESTING_BYTES_SOURCE_H_

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <limits>
#include <string_view>

#include "book_file_source.h"

namespace testing_support {

class BytesSource final : public book_file::Source {
 public:
  static constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

  // Serves `bytes`, at most `piece` of them a read. Once `failAt` bytes are delivered, every read
  // fails with EIO. With `stillOpen`, the end of `bytes` is not the end of the input but a writer
  // that has nothing more to give yet: a read there is noted (waited()) and gives nothing.
  // REQUIRES: piece >= 1; `bytes` outlives the source.
  explicit BytesSource(std::string_view bytes, std::size_t piece = kNever,
                       std::size_t failAt = kNever, bool stillOpen = false)
      : bytes_(bytes), piece_(piece), failAt_(failAt), stillOpen_(stillOpen) {}

  std::ptrdiff_t read(char* into, std::size_t size) override {
    if (at_ >= failAt_) {
      errno = EIO;
      return -1;
    }
    if (at_ == bytes_.size() && stillOpen_) {
      waited_ = true;
    }
    const std::size_t n = std::min({size, piece_, bytes_.size() - at_, failAt_ - at_});
    std::copy_n(bytes_.data() + at_, n, into);
    at_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }

  // Whether a read came after every byte was delivered, while the input was still open.
  bool waited() const { return waited_; }

  // How many bytes the reads have taken.
  std::size_t delivered() const { return at_; }

 private:
  std::string_view bytes_;  // the whole input
  std::size_t piece_;       // the most a read gives
  std::size_t failAt_;      // reads fail once this many bytes are delivered
  bool stillOpen_;          // the end of bytes_ is not the end of the input
  std::size_t at_ = 0;      // bytes delivered so far
  bool waited_ = false;     // see waited()
};

}  // namespace testing_support

#endif  // PHONEBOOK_TESTING_BYTES_SOURCE_H_
