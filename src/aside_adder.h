// The adding of the records set aside to the book, in name order: by sorts, splits and searches.

#ifndef PHONEBOOK_ASIDE_ADDER_H_
#define PHONEBOOK_ASIDE_ADDER_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include "arena.h"
#include "load_budget.h"
#include "load_policy.h"
#include "phonebook.h"
#include "record_bucket.h"
#include "sort_keys.h"

namespace book_file {

// Adds records to a book, each unless its name is in the book already, and counts each entry.
// It takes the records set aside, in name order after each other, or one record at once; the
// entries are counted in the load's budget. A bucket of few records goes in by a sort of them all,
// a larger one is split by a byte first, and one that the splits do not part goes in record by
// record, each by a search; records too sparse among the book's entries all go in by searches.
class AsideAdder {
 public:
  // The sort's scratch, kept for the whole load so that it is taken once.
  struct SortScratch {
    std::vector<SortKey> keys;     // the keys of one bucket, sorted
    std::vector<SortKey> scratch;  // room for a copy of keys, for their sort
  };

  // What the sort of a bucket may take of the heap: its keys, their copy, and std::stable_sort's
  // buffer.
  static constexpr std::size_t sortBytes() {
    return 3 * HeapGauge::chunk(kSortable * sizeof(SortKey));
  }

  // What a split takes while it is in progress, beyond the chunks it drains: a chunk partly filled
  // in each piece of the arena, and the pieces of the heap.
  static std::size_t splitArenaBytes() { return kPieces * Arena::alignedSize(Arena::kChunkSize); }
  static constexpr std::size_t splitHeapBytes() {
    return HeapGauge::chunk(kPieces * sizeof(RecordBucket));
  }
  static std::size_t splitBytes() { return splitArenaBytes() + splitHeapBytes(); }

  // An adder into `book` that counts each entry in `budget`, whose splits may take
  // `splitAllowance` bytes.
  // REQUIRES: `book`, `budget` and `sortScratch` outlive the adder.
  AsideAdder(Phonebook::Book& book, LoadBudget& budget, SortScratch& sortScratch,
             std::size_t splitAllowance = 0)
      : book_(book),
        budget_(budget),
        sortScratch_(sortScratch),
        hint_(book.begin()),
        splitAllowance_(splitAllowance) {}

  // Adds the records of `buckets`, in name order and the first of each name only, and empties it.
  // REQUIRES: called once; `buckets` holds no bucket, one, or kPieces split at byte 0; the records
  // of a name all lie in one bucket, in file order.
  void addAll(std::vector<RecordBucket>& buckets);

  // Adds one record where a search finds its place, unless its name is in the book already.
  void insertSearched(std::string_view name, std::string_view number);

 private:
  // Adds the records of `bucket` and empties it; `splits` is how many splits made the bucket.
  // REQUIRES: `bucket` is not empty; its names sort after every name added so far.
  void addBucket(RecordBucket& bucket, int splits);

  // Adds the buckets of a split at a byte, in name order, and empties them.
  // `splits` is how many splits made them, this one included.
  // REQUIRES: `pieces` holds kPieces buckets, each of the names whose byte at the split's is its
  // piece (RecordBucket::pieceOf), which share the bytes before it and sort after every name added
  // so far.
  void addPieces(std::vector<RecordBucket>& pieces, int splits);

  // Adds the records of `bucket` in file order, each by a search of the book, and empties it.
  void searchAndAdd(RecordBucket& bucket);

  // Adds the records of `bucket` by a sort of them all, on keys from byte `depth`.
  // REQUIRES: as for addBucket; every name in `bucket` shares its first `depth` bytes.
  void sortAndAdd(RecordBucket& bucket, std::size_t depth);

  // Adds one record at or past hint_, unless its name is in the book already.
  // The record goes at hint_, a few steps past it, or where a search finds its place; hint_ moves
  // on to the entry after it.
  // REQUIRES: every entry before hint_ sorts before `name`.
  void insertFromHint(std::string_view name, std::string_view number);

  // Adds one record just before `at`, unless `at` holds its name already.
  // REQUIRES: `at` is the first entry whose name does not sort before `name`.
  void addBefore(Phonebook::Book::iterator at, std::string_view name, std::string_view number);

  Phonebook::Book& book_;           // where the records go
  LoadBudget& budget_;              // where each entry is counted
  SortScratch& sortScratch_;        // the sort's scratch
  Phonebook::Book::iterator hint_;  // where the next name goes, or before it: the records come in
                                    // name order, so it only ever moves on
  std::size_t splitAllowance_;      // what the splits in progress may still take
};

}  // namespace book_file

#endif  // PHONEBOOK_ASIDE_ADDER_H_
