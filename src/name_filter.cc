// The name filter's sizing: a word per kNamesPerWord names, at least kSmallestWords words, and a
// power of two of them, so that a hash's top bits pick its word.
//
// At four bits a name, about one name in seven that was never added is taken as met. Such a name is
// only counted as a repeat, and a filter this small leaves the budget to the records and waits
// little on memory, even at ten million names (ledger: name-filter-bits).

#include "name_filter.h"

#include <algorithm>
#include <bit>

namespace book_file {

namespace {

// 16 KiB, so that a small book's filter costs next to nothing and the shift stays below 64.
constexpr std::size_t kSmallestWords = 2048;

}  // namespace

std::size_t NameFilter::wordsFor(std::size_t names) {
  return std::bit_ceil(std::max(kSmallestWords, (names + kNamesPerWord - 1) / kNamesPerWord));
}

void NameFilter::reset(std::size_t names) {
  const std::size_t words = wordsFor(names);
  release();  // before the new words are taken, so that the old and the new are never both held
  words_.assign(words, 0);
  shift_ = 64 - std::countr_zero(words);
  names_ = 0;
}

void NameFilter::release() noexcept {
  words_ = {};
  names_ = 0;
}

}  // namespace book_file
