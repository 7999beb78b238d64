// What a load may hold, in the terms of its promise: no book costs more memory, beyond a slack of
// 2 MiB, than the straightforward program, which reads the book record by record into a std::map
// of std::string on the system's allocator.

#ifndef PHONEBOOK_LOAD_BUDGET_H_
#define PHONEBOOK_LOAD_BUDGET_H_

#include <algorithm>
#include <cstddef>
#include <string>

#include "heap_gauge.h"

namespace book_file {

// The longest text that a string holds within itself, with no memory of its own.
inline constexpr std::size_t kInlineText = 15;

// The bytes of a tree node of libstdc++'s std::map holding `Value`: a colour and three links, then
// the value.
template <typename Value>
inline constexpr std::size_t kTreeNodeBytes = 4 * sizeof(void*) + sizeof(Value);

// What a load may hold, and what of it the heap holds, in the promise's terms.
// What it may hold is a model of the straightforward program's heap for the entries known so far,
// plus the slack: that program's peak is its whole book, so a load that stays within the model of
// the entries it knows of at each moment stays within that peak. The model may only ever count less
// than that program holds. What the heap holds is read (HeapGauge); what the records set aside will
// take as entries is counted as they are promised. The builder decides from these and the arena's
// figures whether a record may wait (Builder::withRecord).
class LoadBudget {
 public:
  // What a load may hold beyond the model of the straightforward program's heap.
  static constexpr std::size_t kSlack = std::size_t{2} << 20;

  // What the straightforward program's heap takes for an entry.
  // Its node, and each of its key, name and number too long for a string to hold within itself,
  // each a chunk of the C library's heap.
  static std::size_t plainEntryBytes(std::size_t nameSize, std::size_t numberSize) {
    return HeapGauge::chunk(kPlainNode) + 2 * plainText(nameSize) + plainText(numberSize);
  }

  // What the heap takes for a text of `size` bytes that a string holds outside itself.
  static std::size_t heapTextBytes(std::size_t size) { return HeapGauge::chunk(size + 1); }

  // A budget of `slack` over the model of the straightforward program's heap, with the heap read
  // now. `heldBefore` is what the load holds of the heap already.
  explicit LoadBudget(std::size_t slack = kSlack, std::size_t heldBefore = 0)
      : slack_(slack), heap_(heldBefore) {}

  // An entry joined the book.
  void addEntry(std::size_t nameSize, std::size_t numberSize) {
    book_ += plainEntryBytes(nameSize, numberSize);
  }

  // The load took a block of `size` bytes from the heap: a text, a record, the load's scratch.
  void tookFromHeap(std::size_t size) { heap_.took(size); }
  // The load grew a block of the heap to `size` bytes by realloc (HeapGauge::grewTo).
  void grewOnHeap(std::size_t size) { heap_.grewTo(size); }

  // A record set aside will be an entry, which takes `beyond` bytes of the arena more than the
  // record, and `onHeap` bytes of the heap's chunks for its texts that the heap holds.
  // Its name is certainly in neither the book nor another record waiting.
  void promiseEntry(std::size_t nameSize, std::size_t numberSize, std::size_t beyond,
                    std::size_t onHeap) {
    promised_ += plainEntryBytes(nameSize, numberSize);
    beyond_ += beyond;
    beyondOnHeap_ += onHeap;
  }

  // A record set aside whose name may have come before.
  // As an entry it would take `beyond` bytes of the arena more than the record; some such records
  // are of new names that the filter took for met.
  // Its texts that the heap would hold, `onHeap` bytes of its chunks, count as the promised ones
  // do: the heap grows by them as the record's entry comes, and not as it goes.
  void mayBecomeEntry(std::size_t beyond, std::size_t onHeap) {
    mayTake_ += beyond;
    beyondOnHeap_ += onHeap;
  }

  // The records set aside have joined the book, each counted by addEntry as it did, or gone; the
  // heap is read afresh, with the holes they left.
  void clearWaiting() {
    promised_ = beyond_ = beyondOnHeap_ = mayTake_ = 0;
    heap_.read();
  }

  // What the entries promised will take of the arena beyond their records.
  std::size_t beyond() const { return beyond_; }
  // What adding the records set aside takes beyond them, at most.
  std::size_t toAdd() const { return beyond_ + mayTake_; }

  // The most the heap holds now, and with one more block of `size` bytes taken.
  std::size_t heap() const { return heap_.held(); }
  std::size_t heapWith(std::size_t size) const { return heap_.heldWith(size); }
  // The most the heap holds once the entries promised take their texts there and the adding takes
  // `chunks` bytes of its chunks, with one more block of `size` bytes taken.
  std::size_t heapOnceAdded(std::size_t size, std::size_t chunks = 0) const {
    return heap_.heldWith(size, beyondOnHeap_ + chunks);
  }
  // Reads the heap afresh if it was taken from since the last reading; says whether it was.
  bool refreshHeap() {
    if (!heap_.stale()) {
      return false;
    }
    heap_.read();
    return true;
  }
  // Reads the heap afresh, after blocks of it were taken that were not counted (a copy of records).
  void readHeap() { heap_.read(); }

  // The most the load may hold now: the model of the entries known, and the slack.
  std::size_t limit() const { return book_ + promised_ + slack_; }

  // Whether holding `held` bytes keeps within limit().
  bool fits(std::size_t held) const { return held <= limit(); }

  // Notes what the load holds at a moment the budget binds, for the tests: while records wait, and
  // once they have joined the book, when the arena holds the most that their adding took, which may
  // be as much as was `kept` for it when they began to join.
  // overrun() is the most by which any such moment passed limit(), so that the tests can see that
  // records only ever wait, and join the book, within it.
  void noteHeld(std::size_t held, std::size_t kept = 0) {
    const std::size_t most = std::max(limit(), kept);
    overrun_ = std::max(overrun_, held - std::min(held, most));
  }
  std::size_t overrun() const { return overrun_; }

  // Notes what the load holds once the records set aside have joined the book, against what was
  // `kept` for their adding as they began to; pastKept() is the most that any adding took past it.
  void noteAdded(std::size_t held, std::size_t kept) {
    noteHeld(held, kept);
    pastKept_ = std::max(pastKept_, held - std::min(held, kept));
  }
  std::size_t pastKept() const { return pastKept_; }

 private:
  // The straightforward program's node: its key and an entry of two strings.
  static constexpr std::size_t kPlainNode =
      kTreeNodeBytes<std::pair<const std::string, std::pair<std::string, std::string>>>;

  static std::size_t plainText(std::size_t size) {
    return size > kInlineText ? heapTextBytes(size) : 0;
  }

  std::size_t slack_;         // see kSlack
  HeapGauge heap_;            // what the heap holds
  std::size_t book_ = 0;      // the model of the entries in the book
  std::size_t promised_ = 0;  // the model of the entries the records waiting will become
  std::size_t beyond_ = 0;    // what the entries promised take of the arena beyond their records
  std::size_t beyondOnHeap_ = 0;  // what the entries promised, and those that may come, take of
                                  // the heap
  std::size_t mayTake_ = 0;       // see mayBecomeEntry()
  std::size_t overrun_ = 0;       // see noteHeld()
  std::size_t pastKept_ = 0;      // see noteAdded()
};

}  // namespace book_file

#endif  // PHONEBOOK_LOAD_BUDGET_H_
