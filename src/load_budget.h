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

  // The records set aside have joined the book, each counted by addEntry as it did, or gone; the
  // heap is read afresh, with the holes they left.
  void clearWaiting() {
    promised_ = beyond_ = mayTake_ = 0;
    heap_.read();
  }

  // What the entries promised will take beyond their records.
  std::size_t beyond() const { return beyond_; }
  // What adding the records set aside takes beyond them, at most.
  std::size_t toAdd() const { return beyond_ + mayTake_; }

  // The most the heap holds now, and with one more block of `size` bytes taken.
  std::size_t heap() const { return heap_.held(); }
  std::size_t heapWith(std::size_t size) const { return heap_.heldWith(size); }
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

  // Notes what the load holds while records wait, for the tests.
  // overrun() is the most by which any such moment passed limit(), so that the tests can see that
  // records only ever wait within it.
  void noteWaiting(std::size_t held) {
    overrun_ = std::max(overrun_, held - std::min(held, limit()));
  }
  std::size_t overrun() const { return overrun_; }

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
  std::size_t beyond_ = 0;    // what the entries promised take beyond their records
  std::size_t mayTake_ = 0;   // see mayBecomeEntry()
  std::size_t overrun_ = 0;   // see noteWaiting()
};

}  // namespace book_file

#endif  // PHONEBOOK_LOAD_BUDGET_H_
