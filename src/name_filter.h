// A compact filter of the names that a load has met, which tells a name certainly not met before
// from one that may have been: a Bloom filter whose two bits for a name lie in one 64-bit word, so
// that asking costs one memory access.

#ifndef PHONEBOOK_NAME_FILTER_H_
#define PHONEBOOK_NAME_FILTER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace book_file {

class NameFilter {
 public:
  // The hash that add() takes for a name: 64 bits.
  // Its top bits pick the word, and its bottom ones the bits.
  static std::uint64_t hash(std::string_view name) {
    const std::uint64_t h = std::hash<std::string_view>{}(name);
    if constexpr (sizeof(std::size_t) >= sizeof(std::uint64_t)) {
      return h;
    }
    // A hash of 32 bits, spread over 64 (SplitMix64's finaliser), so that its top bits vary too.
    std::uint64_t z = h * 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  // Holds no memory, and no name, until the first reset.
  NameFilter() = default;

  // Forgets every name, and makes room for at least `names` names before full().
  // The room is kNamesPerWord names to a word, in a power of two of words. Throws std::bad_alloc
  // when out of memory.
  void reset(std::size_t names);

  // Gives the memory back; active() is then false until the next reset.
  void release() noexcept;

  // Whether reset() has made room.
  bool active() const { return !words_.empty(); }

  // Adds the name whose hash is `h`; returns whether it may have been added since the last reset.
  // False means that it certainly was not.
  // REQUIRES: active().
  bool add(std::uint64_t h) {
    std::uint64_t& word = words_[h >> shift_];
    const std::uint64_t bits =
        (std::uint64_t{1} << (h & 63)) | (std::uint64_t{1} << ((h >> 6) & 63));
    const bool maybe = (word & bits) == bits;
    word |= bits;
    names_ += maybe ? 0 : 1;
    return maybe;
  }

  // Asks for the word that add(h) reads, so that add waits less on memory if asked to later.
  // REQUIRES: active().
  void prefetch(std::uint64_t h) const {
#if defined(__GNUC__)
    __builtin_prefetch(&words_[h >> shift_], 1);
#endif
  }

  // Adds every hash that produce(add) passes to its `add`.
  // Each is added a few hashes after its word is asked for.
  // REQUIRES: active().
  template <typename Produce>
  void addEach(Produce produce) {
    // The words of a filter of millions miss the caches, and so wait on memory together.
    std::array<std::uint64_t, kAhead> ahead{};
    std::size_t passed = 0;
    produce([this, &ahead, &passed](std::uint64_t h) {
      prefetch(h);
      std::uint64_t& slot = ahead[passed++ % kAhead];
      if (passed > kAhead) {
        add(slot);
      }
      slot = h;
    });
    for (std::size_t i = passed > kAhead ? passed - kAhead : 0; i < passed; ++i) {
      add(ahead[i % kAhead]);
    }
  }

  // Whether more names were added than it has room for, so that it answers "may have" too often.
  bool full() const { return names_ > words_.size() * kNamesPerWord; }

  // The names added since the last reset that it had not met.
  // The count misses the names it wrongly took as met.
  std::size_t names() const { return names_; }

  // The bytes it holds.
  std::size_t bytes() const { return words_.size() * sizeof(std::uint64_t); }

  // The bytes it holds after reset(names).
  static std::size_t bytesFor(std::size_t names) { return wordsFor(names) * sizeof(std::uint64_t); }

  // Names to a word: four bits a name.
  // About one name in seven that was never added is then taken as met (see name_filter.cc).
  static constexpr std::size_t kNamesPerWord = 16;

  // How many hashes addEach asks for ahead of adding them.
  static constexpr std::size_t kAhead = 8;

 private:
  // The words that reset(names) makes room with.
  static std::size_t wordsFor(std::size_t names);

  std::vector<std::uint64_t> words_;  // the bits, all of a name's in the word its hash picks
  int shift_ = 0;                     // takes a hash to its word: 64 less log2 of the words
  std::size_t names_ = 0;             // see names()
};

}  // namespace book_file

#endif  // PHONEBOOK_NAME_FILTER_H_
