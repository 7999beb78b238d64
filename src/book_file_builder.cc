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

namespace {

// Splits within each other that a flush the budget brings has room for; deeper buckets are
// searched for record by record, as all of them would be without it.
constexpr std::size_t kReservedSplits = 2;

}  // namespace

Builder::Builder(Phonebook::Book& book, std::size_t slack, std::size_t outside,
                 std::size_t searchedBook)
    : book_(book), budget_(slack, outside), searchedBook_(searchedBook) {
  assert(book.empty());
}

Builder::~Builder() = default;

std::size_t Builder::held(std::size_t moreRecords) const {
  // The arena's resident memory, the filter and what adding the records set aside may take for a
  // while, and what the budget counts besides (LoadBudget::held). Adding sorts the keys of a
  // bucket of up to kSortable records; the split of the one bucket by first bytes, once it holds
  // kSortable, holds up to kPieces buckets, each with a chunk partly filled, beyond the chunks it
  // drains, and so does each split of addAside. Those take only what the budget has room for then
  // (splitRoom), which this keeps for kReservedSplits of them, so that a flush that the budget
  // brings can split its buckets too.
  const std::size_t records = waiting_ + moreRecords;
  std::size_t adding = records == 0 ? 0 : AsideAdder::sortBytes();
  if (records > AsideAdder::kSortable) {
    const std::size_t splits = kReservedSplits + (buckets_.size() == RecordBucket::kPieces ? 0 : 1);
    adding += splits * AsideAdder::splitBytes();
  }
  return budget_.held(bookArena.resident(), seen_.bytes() + adding);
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
  // A larger filter must fit beside the records waiting, or they join the book first.
  if (waiting_ > 0 && !budget_.fits(held() - seen_.bytes() + NameFilter::bytesFor(names) +
                                    bookArena.largestRise())) {
    addAside();
  }
  seen_.reset(names);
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
    AsideAdder(book_, budget_, sortRoom_).insertSearched(name, number);
    return;
  }
  if (book_.size() < searchedBook_) {
    // No record waits, and the filter of names met is not filled, before the book is larger (see
    // kSearchedBook), so an earlier record of the name is in the book.
    AsideAdder(book_, budget_, sortRoom_).insertSearched(name, number);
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
  const std::size_t heap =
      RecordBucket::heapBytes(RecordBucket::recordBytes(name.size(), number.size()));
  if (!makeRoom(heap)) {
    // No room to wait: the buckets are empty now. The filter must know the name, or a later
    // record of it would be promised an entry.
    AsideAdder(book_, budget_, sortRoom_).insertSearched(name, number);
    seen_.add(hash);
  } else {
    bucketFor(name).add(name, number, hash);
    ++waiting_;
    budget_.holdRecord(heap);
    lastAside_ = LastAside{hash, name.size(), number.size()};
    budget_.noteWaiting(held());
    if (waiting_ % kHugePageCheck == 0) {
      considerHugePages();
    }
  }
  if (seen_.full()) {
    refillFilter();
  }
}

bool Builder::makeRoom(std::size_t heapBytes) {
  // The record takes a chunk, and adding the records set aside takes what their entries need
  // beyond them, and what its splits take.
  const auto fits = [this, heapBytes] {
    const std::size_t need =
        budget_.toAdd() + Arena::kChunkSize +
        (waiting_ >= AsideAdder::kSortable ? kReservedSplits * AsideAdder::splitBytes() : 0);
    return budget_.fits(held(1) + riseFor(need) + heapBytes);
  };
  if (fits()) {
    return true;
  }
  addAside();
  return fits();
}

std::size_t Builder::splitRoom() const {
  // What held() keeps for the splits, and whatever else the budget has room for.
  const std::size_t kept =
      waiting_ > AsideAdder::kSortable ? kReservedSplits * AsideAdder::splitBytes() : 0;
  const std::size_t holding = held() + riseFor(budget_.toAdd() + kept);
  return budget_.limit() - std::min(budget_.limit(), holding) + kept;
}

void Builder::considerHugePages() {
  // With huge pages, a region may rise by a huge page at once, which a small book does not save
  // over the heap. The two regions reach their first huge-page blocks at different times, the
  // second only once the book is larger, and the budget counts each as it comes.
  const std::size_t rise = Arena::kResidentStep - Arena::kSmallStep;
  if (!bookArena.hugePagesAllowed() && budget_.fits(held() + bookArena.largestRise() + rise)) {
    bookArena.allowHugePages();
  }
}

void Builder::promiseIfNew() {
  if (!lastAside_) {
    return;
  }
  const LastAside record = *lastAside_;
  lastAside_.reset();
  const std::size_t need = RecordBucket::recordBytes(record.nameSize, record.numberSize);
  const std::size_t entry = arenaEntryBytes(record.nameSize, record.numberSize);
  if (seen_.add(record.hash)) {
    budget_.mayBecomeEntry(entry - std::min(entry, need));
    return;  // its name may have come before: no entry is promised
  }
  // A record of a new name will be an entry, which the straightforward program holds from now on
  // (ledger: new-names-free); the load holds the record now, and then what the entry takes of the
  // arena beyond it, which grows into the record's chunk, and its number on the heap, which does
  // not. Names that the heap holds never wait.
  budget_.promiseEntry(
      record.nameSize, record.numberSize,
      entry - std::min(entry, need) + heapEntryBytes(record.nameSize, record.numberSize));
}

RecordBucket& Builder::bucketFor(std::string_view name) {
  if (buckets_.size() == RecordBucket::kPieces) {
    return buckets_[RecordBucket::pieceOf(name, 0)];
  }
  if (buckets_.empty()) {
    buckets_.emplace_back();
  }
  if (buckets_.front().size() < AsideAdder::kSortable) {
    return buckets_.front();
  }
  // Enough records out of order that they will be split: by their first bytes at once.
  RecordBucket grown = std::move(buckets_.front());
  buckets_.clear();
  buckets_.resize(RecordBucket::kPieces);
  grown.moveInto(buckets_, 0);
  return buckets_[RecordBucket::pieceOf(name, 0)];
}

void Builder::finish() {
  assert(!finished_);
  finished_ = true;
  addAside();
  sortRoom_ = {};
  seen_.release();
}

void Builder::addAside() {
  // Every name set aside sorts before largest_, which stays the largest name in the book.
  promiseIfNew();  // so that seen_ holds every name that joins the book
  AsideAdder(book_, budget_, sortRoom_, splitRoom()).addAll(buckets_);
  waiting_ = 0;
  budget_.clearWaiting();
  considerHugePages();
}

}  // namespace book_file
