// What a load may hold, in the terms of its promise: no book costs more memory, beyond a slack of
// 2 MiB, than the straightforward program, which reads the book record by record into a std::map
// of std::string on the system's allocator.

#ifndef PHONEBOOK_LOAD_BUDGET_H_
#define PHONEBOOK_LOAD_BUDGET_H_

#include <algorithm>
#include <cstddef>
#include <string>

namespace book_file {

// What a load may hold and what it holds, in the promise's terms.
// What it may hold is a model of the straightforward program's heap for the entries known so far,
// plus the slack: that program's peak is its whole book, so a load that stays within the model of
// the entries it knows of at each moment stays within that peak. What it holds is counted as it
// really goes: the arena's resident memory and the builder's own, which the builder gives, and what
// this counts besides: the heap's part of the book, the records set aside that the heap holds, what
// the entries promised will take beyond their records, and what the load holds beside the builder.
// The builder keeps records waiting only while what it holds stays within what it may.
class LoadBudget {
 public:
  // What a load may hold beyond the model of the straightforward program's heap.
  static constexpr std::size_t kSlack = std::size_t{2} << 20;

  // What the straightforward program's heap takes for an entry.
  // Its node, and each of its key, name and number too long for a string to hold within itself,
  // each rounded up as the C library's allocator rounds a chunk, or less, never more.
  static std::size_t plainEntryBytes(std::size_t nameSize, std::size_t numberSize) {
    return chunk(kPlainNode) + 2 * plainText(nameSize) + plainText(numberSize);
  }

  // What the heap takes for a text of `size` bytes that a string holds outside itself.
  static std::size_t heapTextBytes(std::size_t size) { return chunk(size + 1); }

  // A budget of `slack` over the model of the straightforward program's heap.
  // `outside` is what the load holds beside the builder for its whole length (the reader's buffer).
  explicit LoadBudget(std::size_t slack = kSlack, std::size_t outside = 0)
      : slack_(slack), outside_(outside) {}

  // An entry joined the book, `onHeap` bytes of its texts on the heap.
  void addEntry(std::size_t nameSize, std::size_t numberSize, std::size_t onHeap) {
    book_ += plainEntryBytes(nameSize, numberSize);
    bookOnHeap_ += onHeap;
  }

  // A record was set aside, `onHeap` bytes of it on the heap.
  void holdRecord(std::size_t onHeap) { recordsOnHeap_ += onHeap; }

  // A record set aside will be an entry, which takes `beyond` bytes more than the record.
  // Its name is certainly in neither the book nor another record waiting.
  void promiseEntry(std::size_t nameSize, std::size_t numberSize, std::size_t beyond) {
    promised_ += plainEntryBytes(nameSize, numberSize);
    beyond_ += beyond;
  }

  // A record set aside whose name may have come before.
  // As an entry it would take `beyond` bytes of the arena more than the record; some such records
  // are of new names that the filter took for met.
  void mayBecomeEntry(std::size_t beyond) { mayTake_ += beyond; }

  // The records set aside have joined the book, each counted by addEntry as it did, or gone.
  void clearWaiting() { promised_ = recordsOnHeap_ = beyond_ = mayTake_ = 0; }

  // What adding the records set aside takes of the arena beyond them, at most.
  std::size_t toAdd() const { return beyond_ + mayTake_; }

  // What the load holds, with `arena` bytes resident in the arena and `own` of the builder's own.
  std::size_t held(std::size_t arena, std::size_t own) const {
    return arena + own + bookOnHeap_ + recordsOnHeap_ + beyond_ + outside_;
  }

  // The most the load may hold now: the model of the entries known, and the slack.
  std::size_t limit() const { return book_ + promised_ + slack_; }

  // Whether holding `held` bytes keeps within limit().
  bool fits(std::size_t held) const { return held <= limit(); }

  // Notes what the load holds while records wait, for the tests.
  // overrun() is the most by which any such moment passed limit(), so that the tests can see that
  // records only ever wait within it.
  void noteWaiting(std::size_t held) {
    overrun_ = std::max(overrun_, held - std::min(held, limit()));
  }
  std::size_t overrun() const { return overrun_; }

 private:
  // The straightforward program's node: a colour and three links, then its key and an entry.
  // That is libstdc++'s tree node; the entry is two strings.
  static constexpr std::size_t kPlainNode = 4 * sizeof(void*) + 3 * sizeof(std::string);
  // The longest text that its strings hold within themselves.
  static constexpr std::size_t kInlineText = 15;

  // An allocator's chunk for `size` bytes: a word of header, rounded to the allocator's alignment.
  // The alignment is two words, or the largest alignment, whichever is more; a chunk is at least
  // four words so rounded.
  static constexpr std::size_t chunk(std::size_t size) {
    constexpr std::size_t kWord = sizeof(std::size_t);
    constexpr std::size_t kAlign = std::max(2 * kWord, alignof(std::max_align_t));
    constexpr std::size_t kLeast = (4 * kWord + kAlign - 1) & ~(kAlign - 1);
    return std::max(kLeast, (size + kWord + kAlign - 1) & ~(kAlign - 1));
  }

  static std::size_t plainText(std::size_t size) {
    return size > kInlineText ? chunk(size + 1) : 0;
  }

  std::size_t slack_;              // see kSlack
  std::size_t outside_;            // what the load holds beside the builder
  std::size_t book_ = 0;           // the model of the entries in the book
  std::size_t promised_ = 0;       // the model of the entries the records waiting will become
  std::size_t bookOnHeap_ = 0;     // the heap's part of the book's texts
  std::size_t recordsOnHeap_ = 0;  // the heap's part of the records waiting
  std::size_t beyond_ = 0;         // what the entries promised take beyond their records
  std::size_t mayTake_ = 0;        // see mayBecomeEntry()
  std::size_t overrun_ = 0;        // see noteWaiting()
};

}  // namespace book_file

#endif  // PHONEBOOK_LOAD_BUDGET_H_
