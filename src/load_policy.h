// The loader's policy: how records out of name order wait, part and join the book.
// Each limit is here, with why it is what it is and how it bounds the others; the budget that
// decides whether a record may wait is in book_file_builder.cc, its terms in load_budget.h.

#ifndef PHONEBOOK_LOAD_POLICY_H_
#define PHONEBOOK_LOAD_POLICY_H_

#include <cstddef>

namespace book_file {

// The number of entries below which a record out of name order goes in by a search at once.
// A search of a book this small stays within the caches, and costs less than setting the record
// aside (ledger: small-books-searched).
inline constexpr std::size_t kSearchedBook = 64;

// A bucket of up to this many records is sorted whole, and a bigger one split first.
// A sort and its records then stay within the caches (ledger: sortable-buckets).
inline constexpr std::size_t kSortable = 2048;

// The buckets of a split at a byte: names that end there first, then one for each of its values.
inline constexpr std::size_t kPieces = 257;

// Splits within splits before the records of a bucket are searched for one by one, however many:
// enough for the buckets of ten million names to reach the sort, whose searches in a book that
// large each miss the caches at every step (ledger: split-depth), and a bound on the passes over
// names that split off one at a time.
inline constexpr int kMaxSplits = 12;

// How far the adding steps through the book towards a name before it searches for it instead.
// Where the records are dense among the book's entries the next one goes a step or two on; where
// they are sparse, a search costs no more than the steps.
inline constexpr int kMostSteps = 8;

// The most records a flush is meant to part into sortable buckets with the room the budget keeps
// for it: more than any book of today's memory lets wait.
inline constexpr std::size_t kMostWaitingParted = std::size_t{100'000'000};

// Splits within each other, below the split by first byte, that a flush the budget brings has room
// kept for: as many as names spread over every byte need for kMostWaitingParted records to reach
// buckets of kSortable. Deeper buckets are searched for record by record, as all of them would be
// without it.
constexpr std::size_t splitsToPart(std::size_t records) {
  std::size_t splits = 0;
  for (std::size_t reach = kSortable * (kPieces - 1); reach < records; reach *= kPieces - 1) {
    ++splits;
  }
  return splits;
}
inline constexpr std::size_t kReservedSplits = splitsToPart(kMostWaitingParted);

// Whether a bucket of `records` is split rather than sorted: the one moment the threshold names.
// The one bucket of a round is parted by first byte once a record comes that it would split for.
constexpr bool mustSplit(std::size_t records) { return records > kSortable; }

static_assert(kSearchedBook < kSortable, "a book searched into holds less than a sorted bucket");
static_assert(kReservedSplits >= 1 && kReservedSplits < kMaxSplits,
              "the splits kept room for are among those allowed");
static_assert(kMostSteps >= 1, "the adding steps at least once before it searches");

}  // namespace book_file

#endif  // PHONEBOOK_LOAD_POLICY_H_
