// The records set aside join the book in name order, after every name added before them in the
// same pass, so that each goes a step or two past the last rather than by a search of the tree.
// Buckets of up to kSortable records are sorted whole (sort_keys.h); a larger one is split at the
// first byte its names do not share, up to kMaxSplits deep and within the allowance the budget
// gives the splits, past which its records are searched for one by one, as the straightforward
// program does each record.

#include "aside_adder.h"

#include <cassert>
#include <iterator>
#include <numeric>

#include "entry_cost.h"

namespace book_file {

void AsideAdder::addAll(std::vector<RecordBucket>& buckets) {
  const std::size_t waiting =
      std::accumulate(buckets.begin(), buckets.end(), std::size_t{0},
                      [](std::size_t n, const RecordBucket& bucket) { return n + bucket.size(); });
  if (waiting * kMostSteps < book_.size()) {
    // Records so sparse among the book's entries that steps would not reach their places: sorting
    // them would buy nothing. Each bucket keeps its records in file order, and a name's records
    // are all in one bucket, so the first of each still wins.
    for (RecordBucket& bucket : buckets) {
      searchAndAdd(bucket);
    }
  } else if (buckets.size() == kPieces) {
    addPieces(buckets, 1);
  } else if (!buckets.empty() && !buckets.front().empty()) {
    addBucket(buckets.front(), 0);
  }
  buckets.clear();
}

void AsideAdder::insertSearched(std::string_view name, std::string_view number) {
  addBefore(book_.lower_bound(name), name, number);
}

void AsideAdder::addBucket(RecordBucket& bucket, int splits) {
  assert(!bucket.empty());
  if (!mustSplit(bucket.size())) {
    // The sort keys start past the beginning that all the names share, so that it costs no tie on
    // every key (ledger: sort-key-past-shared-beginning).
    sortAndAdd(bucket, bucket.sharedLength());
    return;
  }
  // A split takes memory for a while, which the budget must have room for.
  if (splits == kMaxSplits || splitAllowance_ < splitBytes()) {
    searchAndAdd(bucket);
    return;
  }
  // Split at the first byte where the names differ, so that a beginning they all share costs no
  // split for each of its bytes.
  const std::size_t at = bucket.sharedLength();
  splitAllowance_ -= splitBytes();
  std::vector<RecordBucket> pieces(kPieces);
  bucket.moveInto(pieces, at);
  addPieces(pieces, splits + 1);
  splitAllowance_ += splitBytes();  // its chunks given back, for the entries and the next split
}

void AsideAdder::addPieces(std::vector<RecordBucket>& pieces, int splits) {
  // Names that end at the split's byte are all the one name that the others begin with; its first
  // record counts.
  if (!pieces.front().empty()) {
    const RecordBucket::Record first = pieces.front().front();
    insertFromHint(first.name, first.number);
    pieces.front().clear();
  }
  for (auto piece = std::next(pieces.begin()); piece != pieces.end(); ++piece) {
    if (!piece->empty()) {
      addBucket(*piece, splits);
    }
  }
}

void AsideAdder::searchAndAdd(RecordBucket& bucket) {
  // The names that follow this bucket's sort after all of them, and so after hint_: it may lag
  // behind the entries added here, but never runs ahead.
  bucket.drain([this](const RecordBucket::Record& r) { insertSearched(r.name, r.number); });
}

void AsideAdder::sortAndAdd(RecordBucket& bucket, std::size_t depth) {
  // Taken whole at once, as the budget counts it: grown by doubling, the keys would leave the
  // smaller blocks behind them as holes of the heap.
  std::vector<SortKey>& keys = sortScratch_.keys;
  keys.clear();
  keys.reserve(kSortable);
  bucket.forEach([&keys, depth](const char* at, const RecordBucket::Record& r) {
    keys.push_back({eightBytesAt(r.name, depth), at});
  });
  sortKeys(keys, sortScratch_.scratch, depth,
           [](const char* record) { return RecordBucket::recordAt(record).name; });
  std::string_view previous;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const RecordBucket::Record r = RecordBucket::recordAt(keys[i].record);
    if (i > 0 && r.name == previous) {
      continue;  // a later record with the same name
    }
    previous = r.name;
    insertFromHint(r.name, r.number);
  }
  bucket.clear();
}

void AsideAdder::insertFromHint(std::string_view name, std::string_view number) {
  assert(hint_ == book_.begin() || std::prev(hint_)->first < name);
  for (int step = 0; hint_ != book_.end() && hint_->first < name; ++step) {
    if (step == kMostSteps) {
      hint_ = book_.lower_bound(name);
      break;
    }
    ++hint_;
  }
  // The new entry goes just before hint_, which stays the first entry after it.
  addBefore(hint_, name, number);
}

void AsideAdder::addBefore(Phonebook::Book::iterator at, std::string_view name,
                           std::string_view number) {
  if (at != book_.end() && at->first == name) {
    return;  // the name came earlier in the file, and stays
  }
  book_.emplace_hint(at, name, Entry{Text(name), Text(number)});
  countEntry(budget_, name.size(), number.size());
}

}  // namespace book_file
