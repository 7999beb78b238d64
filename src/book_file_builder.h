// The book file's builder: records in file order in, the book in name order out, the first record
// of each name winning. It knows nothing of the file's format.

#ifndef PHONEBOOK_BOOK_FILE_BUILDER_H_
#define PHONEBOOK_BOOK_FILE_BUILDER_H_

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "aside_adder.h"
#include "entry_cost.h"
#include "load_budget.h"
#include "load_policy.h"
#include "name_filter.h"
#include "phonebook.h"
#include "record_bucket.h"

namespace book_file {

// Fills a book from records offered in file order, without a search of the tree for most records.
// The book is the one that try_emplace of each record in turn would give. A file in name order
// needs no memory beyond the book itself; records out of order are set aside and added in name
// order, but for those that go in by a search at once (see setAside), and they wait only while what
// the load holds stays within its budget (load_budget.h), whatever the file repeats.
class Builder {
 public:
  // Fills `book`, within a budget of `slack` over the straightforward program's heap.
  // `heldBefore` is what the load holds of the heap already (the reader's buffer). `searchedBook`
  // in place of kSearchedBook is for the tests, which set records aside from the first with 0.
  // REQUIRES: `book` is empty, and outlives the builder.
  explicit Builder(Phonebook::Book& book, std::size_t slack = LoadBudget::kSlack,
                   std::size_t heldBefore = 0, std::size_t searchedBook = kSearchedBook);
  ~Builder();

  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  // Takes the next record in file order; the book keeps copies of its texts.
  // A name already offered keeps its first record.
  // REQUIRES: finish() has not been called.
  void offer(std::string_view name, std::string_view number) {
    assert(!finished_);
    const int order = book_.empty() ? 1 : name.compare(largest_);
    if (order > 0) {
      largest_ = book_.emplace_hint(book_.end(), name, Entry{Text(name), Text(number)})->first;
      countEntry(budget_, name.size(), number.size());
      if (seen_.active()) {
        addToFilter(name);
      }
      if (book_.size() % kHugePageCheck == 0) {
        considerHugePages();
      }
      return;
    }
    if (order == 0) {
      return;  // a repeat of the largest name so far
    }
    setAside(name, number);
  }

  // Adds the records set aside to the book, and gives back the memory the load used beside it.
  // REQUIRES: not called before; no offer follows.
  void finish();

  // The load grew a block of the heap beside the builder to `size` bytes (the reader's buffer).
  void grewOnHeap(std::size_t size) { budget_.grewOnHeap(size); }

  // The load's budget, for the tests: overrun() tells whether records ever waited, or were added,
  // past it.
  const LoadBudget& budget() const { return budget_; }

  // What the load holds, term by term, and what it reserves for adding the records set aside.
  struct Holding {
    std::size_t arena;    // the arena's resident bytes
    std::size_t heap;     // the most the heap holds as the records set aside join the book: the
                          // entries' texts there, the sort's scratch but for what it holds
                          // already, the splits' pieces, and the record's own block if it takes one
    std::size_t splits;   // the arena's part of the splits that adding holds at once
    std::size_t entries;  // what the entries promised take beyond their records
    std::size_t sorted;   // the records of a bucket sorted, which wait till all its entries are in
    std::size_t rise;     // the most the arena rises at once as the record and the entries come
    std::size_t total() const { return arena + heap + splits + entries + sorted + rise; }
  };
  // What the load holds now.
  Holding holding() const;
  // The records set aside and waiting.
  std::size_t waiting() const { return waiting_; }
  // What it would hold with one more record of `recordBytes` (RecordBucket::recordBytes) waiting:
  // the one decision of whether a record may wait is whether this fits the budget.
  Holding withRecord(std::size_t recordBytes) const;

 private:
  // What promiseIfNew() needs of the record set aside last.
  struct LastAside {
    std::uint64_t hash;
    std::size_t nameSize;
    std::size_t numberSize;
  };

  // The slow path of offer: a record out of name order, set aside, or added by a search at once.
  void setAside(std::string_view name, std::string_view number);

  // Adds the records set aside to the book, empties the buckets and starts their counts afresh.
  void addAside();

  // Says whether one more record of `recordBytes` may wait.
  // If withRecord() does not fit the budget, the heap is read afresh, then the records set aside
  // join the book; it may wait only if it fits then.
  bool mayWait(std::size_t recordBytes);

  // The terms of holding() with `records` waiting, the last of which takes `heapBlock` of the heap
  // and `share` of the arena's chunks (RecordBucket::chunkShare).
  Holding holdingWith(std::size_t records, std::size_t heapBlock, std::size_t share) const;

  // What the load holds as the records set aside begin to join the book, with what it keeps for
  // their adding: the terms of holding(), and the arena's rise while they join.
  Holding beforeAdding() const;

  // What holding() keeps for the splits in a flush within the split by first byte.
  std::size_t keptForSplits() const;

  // What the splits of adding the records set aside may take.
  std::size_t splitAllowance() const;

  // The most that the arena may rise while `need` more bytes of it are handed out.
  static std::size_t riseFor(std::size_t need) {
    // Nothing while the chunks given back hold them, with room for the ends of chunks too short
    // for an object.
    return bookArena.freeChunkBytes() >= need + need / 4 ? 0 : bookArena.largestRise();
  }

  // Lets the arena's blocks be huge pages once the budget has room for a huge page ahead.
  void considerHugePages();

  // The bucket that a record of `name` goes into.
  // That is the one bucket while it holds fewer than kSortable records, and from then
  // on the one for the name's first byte.
  RecordBucket& bucketFor(std::string_view name);

  // Adds the name of the record set aside last to seen_, and promises its entry if it is new.
  // The budget is promised the entry only if seen_ had certainly not met the name.
  void promiseIfNew();

  // Adds a name appended to the book to seen_, and makes seen_ larger when it is full.
  void addToFilter(std::string_view name);

  // Fills seen_ afresh from the book and the buckets.
  // It makes room for twice the names it holds or the book's entries, whichever is more.
  void refillFilter();

  // Entries appended, or records set aside, between two looks at whether huge pages pay.
  static constexpr std::size_t kHugePageCheck = 4096;

  Phonebook::Book& book_;                // the book being filled
  LoadBudget budget_;                    // what the load may hold, and much of what it holds
  std::string_view largest_;             // the largest name in book_ so far
  std::vector<RecordBucket> buckets_;    // the records set aside: one bucket while few, then one
                                         // for each first byte (see bucketFor)
  NameFilter seen_;                      // from the first record set aside on, the names of book_
                                         // and buckets_; a name set aside joins at promiseIfNew(),
                                         // one with no room to wait as its search adds it, one
                                         // added by any other search only at the next refill
  std::size_t searchedBook_;             // see kSearchedBook
  std::size_t waiting_ = 0;              // records in buckets_
  std::size_t largestShare_ = 0;         // the largest chunkShare of a record in buckets_
  std::optional<LastAside> lastAside_;   // the record set aside last, not yet looked for in seen_
  AsideAdder::SortScratch sortScratch_;  // the sort's scratch, kept from one adding to the next
  bool finished_ = false;                // whether finish() has run
};

}  // namespace book_file

#endif  // PHONEBOOK_BOOK_FILE_BUILDER_H_
