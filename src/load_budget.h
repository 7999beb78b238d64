// What a load may hold, in the terms of its promise: no book costs more memory, beyond a slack of
// 2 MiB, than the straightforward program, which reads the book record by record into a std::map
// of std::string on the system's allocator.

#ifndef PHONEBOOK_LOAD_BUDGET_H_
#define PHONEBOOK_LOAD_BUDGET_H_

#include <algorithm>
#include <cstddef>
#include <string>

namespace book_file {

// A model of the straightforward program's heap for the entries known so far, which the builder
// holds what it has in memory to: the records set aside wait only while the load holds no more
// than the model plus the slack. That program's peak is its whole book, so a load that stays
// within the model of the entries it knows of at each moment stays within that peak.
class LoadBudget {
 public:
  static constexpr std::size_t kSlack = std::size_t{2} << 20;

  // What the straightforward program's heap takes for an entry: its tree node, and each of its
  // key, name and number that is too long for a string to hold within itself, each rounded up as
  // the C library's allocator rounds a chunk, or less, never more.
  static std::size_t plainEntryBytes(std::size_t nameSize, std::size_t numberSize) {
    return chunk(kPlainNode) + 2 * plainText(nameSize) + plainText(numberSize);
  }

  // What the heap takes for a text of `size` bytes that a string holds outside itself.
  static std::size_t heapTextBytes(std::size_t size) { return chunk(size + 1); }

  explicit LoadBudget(std::size_t slack = kSlack) : slack_(slack) {}

  // An entry joined the book.
  void addEntry(std::size_t nameSize, std::size_t numberSize) {
    book_ += plainEntryBytes(nameSize, numberSize);
  }

  // A record set aside whose name is certainly in neither the book nor another record waiting: it
  // will be an entry.
  void promiseEntry(std::size_t nameSize, std::size_t numberSize) {
    promised_ += plainEntryBytes(nameSize, numberSize);
  }

  // The records set aside have joined the book, each counted by addEntry as it did, or gone.
  void clearPromised() { promised_ = 0; }

  // The most the load may hold now: the model of the entries known, and the slack.
  std::size_t limit() const { return book_ + promised_ + slack_; }

  // Whether holding `held` bytes keeps within limit().
  bool fits(std::size_t held) const { return held <= limit(); }

  // Notes what the load holds while records wait, so that the tests can see that they only ever
  // wait within limit(); overrun() is the most by which any such moment passed it.
  void noteWaiting(std::size_t held) {
    overrun_ = std::max(overrun_, held - std::min(held, limit()));
  }
  std::size_t overrun() const { return overrun_; }

 private:
  // The straightforward program's node: libstdc++'s tree node, a colour and three links, then its
  // key and an entry of two strings.
  static constexpr std::size_t kPlainNode = 4 * sizeof(void*) + 3 * sizeof(std::string);
  // The longest text that its strings hold within themselves.
  static constexpr std::size_t kInlineText = 15;

  // An allocator's chunk for `size` bytes: a word of header, rounded to the allocator's alignment
  // (two words, or the largest alignment, whichever is more), at least four words so rounded.
  static constexpr std::size_t chunk(std::size_t size) {
    constexpr std::size_t kWord = sizeof(std::size_t);
    constexpr std::size_t kAlign = std::max(2 * kWord, alignof(std::max_align_t));
    constexpr std::size_t kLeast = (4 * kWord + kAlign - 1) & ~(kAlign - 1);
    return std::max(kLeast, (size + kWord + kAlign - 1) & ~(kAlign - 1));
  }

  static std::size_t plainText(std::size_t size) {
    return size > kInlineText ? chunk(size + 1) : 0;
  }

  std::size_t slack_;         // see kSlack
  std::size_t book_ = 0;      // the model of the entries in the book
  std::size_t promised_ = 0;  // the model of the entries that the records waiting will become
  std::size_t overrun_ = 0;   // see noteWaiting()
};

}  // namespace book_file

#endif  // PHONEBOOK_LOAD_BUDGET_H_
