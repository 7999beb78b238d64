// The builder's slow path: which records wait, and for how long.
//
// A record whose name sorts after every name so far is appended at once, and one that comes while
// the book is still small, whose name is too long for the arena, or that the budget has no room
// for, searched for at once. Any other is copied aside into a bucket (record_bucket.h); the records
// set aside are added to the book in name order (aside_adder.h) at the end, or earlier, once one
// more would take the load past its budget (LoadBudget): what the straightforward program would
// hold for the entries known so far, and its slack. A record whose name is new will be an entry, so
// the budget counts that entry from then on, and the load what the entry will take beyond the
// record. A filter of the names met (NameFilter) tells most of those apart from the rest, so that a
// shuffled book waits whole and is added in one pass. They wait in one bucket while few, then in
// one for each first byte.

#include "book_file_builder.h"

#include <algorithm>
#include <utility>

namespace book_file {

Builder::Builder(Phonebook::Book& book, std::size_t slack, std::size_t heldBefore,
                 std::size_t searchedBook)
    : book_(book), budget_(slack, heldBefore), searchedBook_(searchedBook) {
  assert(book.empty());
}

Builder::~Builder() = default;

Builder::Holding Builder::holding() const { return holdingWith(waiting_, 0, 0); }

// A record set aside takes a chunk of the arena, or a block of the heap, and its entry and those of
// the records before it take what they need beyond their records as they join the book, and the
// splits of adding them what splitAllowance() gives them. All but the chunks given back by then
// may come from fresh steps of the arena.
Builder::Holding Builder::withRecord(std::size_t recordBytes) const {
  Holding with = holdingWith(waiting_ + 1, RecordBucket::heapBlock(recordBytes),
                             RecordBucket::chunkShare(recordBytes));
  with.rise = riseFor(budget_.toAdd() + Arena::kChunkSize + with.splits);
  return with;
}

// The sort of a bucket takes its scratch once and keeps it, counted whole while records wait though
// the heap may hold it already; the splits of the one bucket by first
// byte, once it has a record to split for, and of kReservedSplits within it in a flush, each hold
// up to kPieces buckets with a chunk partly filled beyond the chunks they drain, in what the budget
// has room for then (splitAllowance), so that a flush the budget brings can split its buckets too.
Builder::Holding Builder::holdingWith(std::size_t records, std::size_t heapBlock,
                                      std::size_t share) const {
  const std::size_t sort = records == 0 ? 0 : AsideAdder::sortBytes();
  const std::size_t splits =
      !mustSplit(records) ? 0 : kReservedSplits + (buckets_.size() == kPieces ? 0 : 1);
  // A bucket's entries grow into the chunks of the buckets added before it, but not into its own,
  // which are given back only once its last entry is in: a sorted bucket's records are in order
  // only by their keys.
  const std::size_t sorted = std::min(records, kSortable) * std::max(largestShare_, share);
  return {bookArena.resident(),
          budget_.heapOnceAdded(heapBlock, sort + splits * AsideAdder::splitHeapBytes()),
          splits * AsideAdder::splitArenaBytes(),
          budget_.beyond(),
          sorted,
          0};
}

void Builder::addToFilter(std::string_view name) {
  seen_.add(NameFilter::hash(name));
  if (seen_.full()) {
    refillFilter();
  }
}

void Builder::refillFilter() {
  // Before the buckets' names go in, so that the last record's own is not taken as met.
  promiseIfNew();
  const std::size_t names = 2 * std::max(seen_.names(), book_.size());
  // A larger filter must fit beside the records waiting, or they join the book first. The old one
  // goes first, and its words may stay a hole of the heap.
  if (waiting_ > 0 &&
      !budget_.fits(holding().total() + HeapGauge::chunk(NameFilter::bytesFor(names)) +
                    bookArena.largestRise())) {
    addAside();
  }
  seen_.reset(names);
  budget_.tookFromHeap(NameFilter::bytesFor(names));
  // Each name's word misses the caches of a book of millions; asked for ahead, the words are
  // fetched together (ledger: filter-refill-ahead).
  seen_.addEach([this](auto add) {
    for (const auto& [key, entry] : book_) {
      add(NameFilter::hash(key));
    }
    for (const RecordBucket& bucket : buckets_) {
      bucket.forEach([&add](const char*, const RecordBucket::Record& r) { add(r.hash); });
    }
  });
}

void Builder::setAside(std::string_view name, std::string_view number) {
  if (name.size() >= Arena::kLargestArenaText) {
    // A name that the heap holds goes in by a search at once: set aside, its record would be copied
    // whole once more, and waiting buys it little, as its entry's texts are not laid out in the
    // arena in name order (ledger: heap-names-searched). No record of such a name is ever set
    // aside, so an earlier one is in the book already, and stays.
    AsideAdder(book_, budget_, sortScratch_).insertSearched(name, number);
    return;
  }
  if (book_.size() < searchedBook_) {
    // No record waits, and the filter of names met is not filled, before the book is larger (see
    // kSearchedBook), so an earlier record of the name is in the book.
    AsideAdder(book_, budget_, sortScratch_).insertSearched(name, number);
    return;
  }
  if (!seen_.active()) {
    refillFilter();
  }
  // The filter's words miss the caches of a book of millions, so the word for this record is asked
  // for now and read by promiseIfNew() one record later (ledger: settled-a-record-late);
  // meanwhile its entry is not promised, as if it were a repeat.
  const std::uint64_t hash = NameFilter::hash(name);
  seen_.prefetch(hash);
  promiseIfNew();
  const std::size_t recordBytes = RecordBucket::recordBytes(name.size(), number.size());
  if (!mayWait(recordBytes)) {
    // No room to wait: the buckets are empty now. The filter must know the name, or a later
    // record of it would be promised an entry.
    AsideAdder(book_, budget_, sortScratch_).insertSearched(name, number);
    seen_.add(hash);
  } else {
    bucketFor(name).add(name, number, hash);
    ++waiting_;
    if (const std::size_t heapBlock = RecordBucket::heapBlock(recordBytes); heapBlock != 0) {
      budget_.tookFromHeap(heapBlock);
    }
    largestShare_ = std::max(largestShare_, RecordBucket::chunkShare(recordBytes));
    lastAside_ = LastAside{hash, name.size(), number.size()};
    budget_.noteHeld(holding().total());
    if (waiting_ % kHugePageCheck == 0) {
      considerHugePages();
    }
  }
  if (seen_.full()) {
    refillFilter();
  }
}

bool Builder::mayWait(std::size_t recordBytes) {
  if (budget_.fits(withRecord(recordBytes).total())) {
    return true;
  }
  // The heap's bound may have run ahead of it: a reading first, then a flush.
  if (budget_.refreshHeap() && budget_.fits(withRecord(recordBytes).total())) {
    return true;
  }
  addAside();
  return budget_.fits(withRecord(recordBytes).total());
}

Builder::Holding Builder::beforeAdding() const {
  Holding now = holding();
  now.rise = riseFor(budget_.toAdd() + keptForSplits());
  return now;
}

std::size_t Builder::keptForSplits() const {
  return mustSplit(waiting_) ? kReservedSplits * AsideAdder::splitBytes() : 0;
}

std::size_t Builder::splitAllowance() const {
  // What holding() keeps for the splits in a flush, and whatever else the budget has room for.
  return budget_.limit() - std::min(budget_.limit(), beforeAdding().total()) + keptForSplits();
}

void Builder::considerHugePages() {
  // With huge pages, a region may rise by a huge page at once, which a small book does not save
  // over the heap. The two regions reach their first huge-page blocks at different times, the
  // second only once the book is larger, and the budget counts each as it comes.
  const std::size_t rise = Arena::kResidentStep - Arena::kSmallStep;
  if (!bookArena.hugePagesAllowed() &&
      budget_.fits(holding().total() + bookArena.largestRise() + rise)) {
    bookArena.allowHugePages();
  }
}

void Builder::promiseIfNew() {
  if (!lastAside_) {
    return;
  }
  const LastAside record = *lastAside_;
  lastAside_.reset();
  // What the record holds of the arena's chunks: nothing, for one that the heap holds.
  const std::size_t recordBytes = RecordBucket::recordBytes(record.nameSize, record.numberSize);
  const std::size_t need = RecordBucket::heapBlock(recordBytes) == 0 ? recordBytes : 0;
  const std::size_t entry = arenaEntryBytes(record.nameSize, record.numberSize);
  if (seen_.add(record.hash)) {
    budget_.mayBecomeEntry(entry - std::min(entry, need),
                           heapEntryBytes(record.nameSize, record.numberSize));
    return;  // its name may have come before: no entry is promised
  }
  // A record of a new name will be an entry, which the straightforward program holds from now on
  // (ledger: new-names-free); the load holds the record now, and then what the entry takes of the
  // arena beyond it, which grows into the record's chunk, and its number on the heap, which does
  // not. Names that the heap holds never wait.
  budget_.promiseEntry(record.nameSize, record.numberSize, entry - std::min(entry, need),
                       heapEntryBytes(record.nameSize, record.numberSize));
}

RecordBucket& Builder::bucketFor(std::string_view name) {
  if (buckets_.size() == kPieces) {
    return buckets_[RecordBucket::pieceOf(name, 0)];
  }
  if (buckets_.empty()) {
    buckets_.emplace_back();
  }
  if (!mustSplit(buckets_.front().size() + 1)) {
    return buckets_.front();
  }
  // Enough records out of order that they will be split: by their first bytes at once. The records
  // that the heap holds are copied anew, each before the last is given back.
  RecordBucket grown = std::move(buckets_.front());
  buckets_.clear();
  buckets_.resize(kPieces);
  grown.moveInto(buckets_, 0);
  budget_.readHeap();
  return buckets_[RecordBucket::pieceOf(name, 0)];
}

void Builder::finish() {
  assert(!finished_);
  finished_ = true;
  addAside();
  sortScratch_ = {};
  seen_.release();
}

void Builder::addAside() {
  // Every name set aside sorts before largest_, which stays the largest name in the book.
  promiseIfNew();  // so that seen_ holds every name that joins the book
  const std::size_t kept = beforeAdding().total();
  AsideAdder(book_, budget_, sortScratch_, splitAllowance()).addAll(buckets_);
  waiting_ = 0;
  largestShare_ = 0;
  budget_.clearWaiting();
  // The chunks given back stay resident: the arena now holds the most that the adding took.
  budget_.noteAdded(holding().total(), kept);
  considerHugePages();
}

}  // namespace book_file
