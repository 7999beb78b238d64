// The builder's slow path: the records set aside, their buckets, their splits and their sort.
//
// A record whose name sorts after every name so far is appended at once, and one that comes while
// the book is still small, whose name is too long for the arena, or that the budget has no room
// for, searched for at once. Any other is copied
// aside, packed into arena chunks; the records set aside are added to the book in name order at the
// end, or earlier, once one more would take the load past its budget (LoadBudget): what the
// straightforward program would hold for the entries known so far, and its slack. A record whose
// name is new will be an entry, so the budget counts that entry from then on, and the load what the
// entry will take beyond the record. A filter of the names met (NameFilter) tells most of those
// apart from the rest, so that a shuffled book waits whole and is added in one pass. They wait in
// one bucket while few, then in one for each first byte; a bucket of up to kSortable records is
// sorted whole (sort_keys.h), a larger one split at the first byte its names do not share, up to
// kMaxSplits deep, past which its records are searched for one by one.

#include "book_file_builder.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <iterator>
#include <new>
#include <numeric>
#include <utility>

namespace book_file {

namespace {

// A bucket of up to this many records is sorted whole, and a bigger one split first, so that a sort
// and its records stay within the caches (ledger: sortable-buckets).
constexpr std::size_t kSortable = 2048;
// The buckets of a split at byte `at`: names that end there first, then one for each value of it.
constexpr std::size_t kPieces = 257;
// Splits within splits before the records of a bucket are searched for one by one, however many:
// enough for the buckets of ten million names to reach the sort, whose searches in a book that
// large each miss the caches at every step (ledger: split-depth), and a bound on the passes over
// names that split off one at a time. What the splits in progress hold the budget bounds.
constexpr int kMaxSplits = 12;
// Splits within each other that a flush the budget brings has room for; deeper buckets are
// searched for record by record, as all of them would be without it.
constexpr std::size_t kReservedSplits = 2;
// How far insertFromHint steps through the book towards a name before it searches for it instead.
// The records set aside are added in name order, so where they are dense among the book's entries
// the next one goes a step or two on; where they are sparse, a search costs no more than the steps.
constexpr int kMostSteps = 8;

std::size_t pieceOf(std::string_view name, std::size_t at) {
  return name.size() == at ? 0 : 1 + static_cast<unsigned char>(name[at]);
}

}  // namespace

// Records that came out of name order, set aside until they join the book, in file order. The
// records are packed into arena chunks (their sizes, the hash of the name, the name, the number),
// which go back to the arena as soon as they are read for the last time; a record too big for a
// chunk has one of its own from the heap.
class Builder::Bucket {
 public:
  Bucket() = default;
  Bucket(Bucket&& other) noexcept
      : first_(std::exchange(other.first_, nullptr)),
        last_(std::exchange(other.last_, nullptr)),
        size_(std::exchange(other.size_, 0)) {}
  Bucket& operator=(Bucket&&) = delete;
  Bucket(const Bucket&) = delete;
  Bucket& operator=(const Bucket&) = delete;
  ~Bucket() { clear(); }

  // The bytes for records in a chunk of the arena.
  static constexpr std::size_t chunkRoom();

  // The bytes a record takes in a chunk.
  static std::size_t recordBytes(std::size_t nameSize, std::size_t numberSize) {
    return headerBytes(nameSize, numberSize) + nameSize + numberSize;
  }

  // The heap bytes that a record of `recordBytes` bytes takes, with the allocator's header: those
  // too big for a chunk have one of their own from the heap.
  static std::size_t heapBytes(std::size_t recordBytes) {
    return recordBytes > chunkRoom() ? sizeof(Chunk) + recordBytes + 2 * sizeof(std::size_t) : 0;
  }

  // Copies the record, whose name hashes to `hash`.
  void add(std::string_view name, std::string_view number, std::uint64_t hash) {
    const std::size_t need = recordBytes(name.size(), number.size());
    if (last_ == nullptr || last_->capacity - last_->used < need) {
      newChunk(need);
    }
    char* at = last_->bytes() + last_->used;
    const bool longSizes = headerBytes(name.size(), number.size()) != kHeader;
    const Header header = {longSizes ? kLongSizes : static_cast<std::uint32_t>(name.size()),
                           static_cast<std::uint32_t>(number.size()), hash};
    std::memcpy(at, &header, kHeader);
    at += kHeader;
    if (longSizes) {
      const std::array<std::size_t, 2> sizes = {name.size(), number.size()};
      std::memcpy(at, sizes.data(), sizeof sizes);
      at += sizeof sizes;
    }
    std::memcpy(at, name.data(), name.size());
    std::memcpy(at + name.size(), number.data(), number.size());
    last_->used += need;
    ++size_;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Drops every record and gives the chunks back.
  void clear() noexcept {
    while (first_ != nullptr) {
      giveBack(std::exchange(first_, first_->next));
    }
    last_ = nullptr;
    size_ = 0;
  }

  // Calls f(at, record) for each record, in file order; `at` is where the record lies, for
  // recordAt.
  template <typename F>
  void forEach(F f) const {
    for (const Chunk* c = first_; c != nullptr; c = c->next) {
      for (const char* at = c->bytes(); at != c->end();) {
        const Record r = recordAt(at);
        f(at, r);
        at = r.end;
      }
    }
  }

  // Calls f(record) for each record, in file order, and gives each chunk back once its records are
  // passed, for f to reuse. Leaves the bucket empty.
  template <typename F>
  void drain(F f) {
    while (first_ != nullptr) {
      for (const char* at = first_->bytes(); at != first_->end();) {
        const Record r = recordAt(at);
        f(r);
        at = r.end;
      }
      giveBack(std::exchange(first_, first_->next));
    }
    last_ = nullptr;
    size_ = 0;
  }

  // Moves every record into `pieces` by its name's byte at `at` (see kPieces), and leaves this
  // bucket empty.
  // REQUIRES: `pieces` holds kPieces buckets; every name has at least `at` bytes.
  void moveInto(std::vector<Bucket>& pieces, std::size_t at) {
    assert(pieces.size() == kPieces);
    drain([&pieces, at](const Record& r) {
      pieces[pieceOf(r.name, at)].add(r.name, r.number, r.hash);
    });
  }

  // The length of the beginning that all the names share.
  // REQUIRES: not empty; every name begins with the same `from` bytes.
  std::size_t sharedLength(std::size_t from) const {
    assert(!empty());
    const std::string_view first = recordAt(first_->bytes()).name;
    std::size_t shared = first.size();
    for (const Chunk* c = first_; c != nullptr && shared > from; c = c->next) {
      for (const char* at = c->bytes(); at != c->end() && shared > from;) {
        const Record r = recordAt(at);
        const std::size_t end = std::min(shared, r.name.size());
        shared = static_cast<std::size_t>(
            std::mismatch(first.data() + from, first.data() + end, r.name.data() + from).first -
            first.data());
        at = r.end;
      }
    }
    return shared;
  }

  // The first record, in file order.
  // REQUIRES: not empty.
  std::pair<std::string_view, std::string_view> front() const {
    assert(!empty());
    const Record r = recordAt(first_->bytes());
    return {r.name, r.number};
  }

  struct Record {
    std::string_view name;
    std::string_view number;
    std::uint64_t hash;  // the name's, for seen_
    const char* end;     // where the next record starts
  };

  static Record recordAt(const char* at) {
    Header header{};
    std::memcpy(&header, at, kHeader);
    at += kHeader;
    std::array<std::size_t, 2> sizes = {header.nameSize, header.numberSize};
    if (header.nameSize == kLongSizes) {
      std::memcpy(sizes.data(), at, sizeof sizes);
      at += sizeof sizes;
    }
    return {{at, sizes[0]}, {at + sizes[0], sizes[1]}, header.hash, at + sizes[0] + sizes[1]};
  }

 private:
  // A record's header: sizes of four bytes, which every record that fits a chunk needs, and the
  // name's hash, so that seen_ is refilled without hashing the names again. A record with a text of
  // kLongSizes bytes or more has kLongSizes for its name's size, and both sizes in full after the
  // header.
  struct Header {
    std::uint32_t nameSize;
    std::uint32_t numberSize;
    std::uint64_t hash;
  };
  static constexpr std::size_t kHeader = sizeof(Header);
  static constexpr std::uint32_t kLongSizes = UINT32_MAX;

  static std::size_t headerBytes(std::size_t nameSize, std::size_t numberSize) {
    const bool longSizes = nameSize >= kLongSizes || numberSize >= kLongSizes;
    return kHeader + (longSizes ? 2 * sizeof(std::size_t) : 0);
  }

  struct Chunk {
    Chunk* next;           // the bucket's next chunk, in file order
    std::size_t used;      // bytes of records so far
    std::size_t capacity;  // bytes for records
    bool fromArena;        // an arena chunk, rather than one for a record too big for it
    char* bytes() { return reinterpret_cast<char*>(this + 1); }
    const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
    const char* end() const { return bytes() + used; }
  };

  // Links a chunk with room for `need` bytes.
  void newChunk(std::size_t need) {
    const bool fromArena = need <= chunkRoom();
    void* memory = fromArena ? bookArena.takeChunk() : ::operator new(sizeof(Chunk) + need);
    auto* chunk = static_cast<Chunk*>(memory);
    *chunk = Chunk{nullptr, 0, fromArena ? chunkRoom() : need, fromArena};
    (last_ != nullptr ? last_->next : first_) = chunk;
    last_ = chunk;
  }

  static void giveBack(Chunk* chunk) noexcept {
    if (chunk->fromArena) {
      bookArena.giveChunk(chunk);
    } else {
      ::operator delete(chunk);
    }
  }

  Chunk* first_ = nullptr;  // the records, in file order
  Chunk* last_ = nullptr;   // where the next record goes
  std::size_t size_ = 0;    // records held
};

constexpr std::size_t Builder::Bucket::chunkRoom() { return Arena::kChunkSize - sizeof(Chunk); }

// Adds records to the book, for one addAside or one record that goes in at once. The records set
// aside go in name order, after the names it has added so far: a bucket of few records by a sort
// of them all, a larger one split by a byte first, and one that the splits do not part record by
// record, each by a search; records too sparse among the book's entries all go in by searches.
class Builder::Adder {
 public:
  // `room` is what the splits may take beyond what the builder holds (see splitRoom).
  explicit Adder(Builder& builder, std::size_t room = 0)
      : builder_(builder), hint_(builder.book_.begin()), room_(room) {}

  // Adds the records of `bucket` and empties it; `splits` is how many splits made the bucket.
  // REQUIRES: `bucket` is not empty; its names share their first `depth` bytes and sort after every
  // name added so far.
  void addBucket(Bucket& bucket, std::size_t depth, int splits);

  // Adds the buckets of a split at byte `at`, in name order, and empties them; `splits` is how many
  // splits made them, this one included.
  // REQUIRES: `pieces` holds kPieces buckets, each of the names whose byte at `at` is its piece
  // (see kPieces), which share the bytes before it and sort after every name added so far.
  void addPieces(std::vector<Bucket>& pieces, std::size_t at, int splits);

  // Adds the records of `bucket` in file order, each by a search of the book, and empties it: for
  // names that splits do not part, such as many records of a few names that share a long
  // beginning, and for records too sparse among the book's entries for steps to reach their places.
  void searchAndAdd(Bucket& bucket);

  // Adds one record wherever it goes, unless its name is in the book already.
  void insertSearched(std::string_view name, std::string_view number);

  // What a split takes while it is in progress, beyond the chunks it drains: a chunk partly
  // filled in each piece, and the pieces.
  static std::size_t splitBytes() {
    return kPieces * (Arena::alignedRoom(Arena::kChunkSize) + sizeof(Bucket));
  }

 private:
  // Adds the records of `bucket` by a sort of them all. REQUIRES: as for addBucket.
  void sortAndAdd(Bucket& bucket, std::size_t depth);

  // Adds one record at hint_, a few steps past it, or where a search finds its place, unless its
  // name is in the book already; hint_ moves on to the entry after it.
  // REQUIRES: every entry before hint_ sorts before `name`.
  void insertFromHint(std::string_view name, std::string_view number);

  // Adds one record just before `at`, unless `at` holds its name already.
  // REQUIRES: `at` is the first entry whose name does not sort before `name`.
  void addBefore(Phonebook::Book::iterator at, std::string_view name, std::string_view number);

  Builder& builder_;                // its book, its count of texts, and its scratch for the sort
  Phonebook::Book::iterator hint_;  // where the next name goes, or before it: the records come in
                                    // name order, so it only ever moves on
  std::size_t room_;                // what the splits in progress may still take
};

namespace {

// A node of the book: libstdc++'s tree node is a colour and three links before the entry.
constexpr std::size_t kNodeSize = 4 * sizeof(void*) + sizeof(Phonebook::Book::value_type);
#if defined(__GLIBCXX__)
static_assert(sizeof(std::_Rb_tree_node<Phonebook::Book::value_type>) == kNodeSize);
#endif

}  // namespace

std::size_t Builder::entryBytes(std::size_t nameSize, std::size_t numberSize) {
  // The key, name and number that the arena holds, each at its length and a terminating NUL. The
  // others cost nothing here: short ones lie in their strings, and long ones come from the heap,
  // which the records' chunks given back do not serve.
  const auto text = [](std::size_t size) {
    return inArenaText(size) ? Arena::textRoom(size + 1) : 0;
  };
  return Arena::alignedRoom(kNodeSize) + 2 * text(nameSize) + text(numberSize);
}

Builder::Builder(Phonebook::Book& book, std::size_t slack, std::size_t outside,
                 std::size_t searchedBook)
    : book_(book), budget_(slack, outside), searchedBook_(searchedBook) {
  assert(book.empty());
}

Builder::~Builder() = default;

std::size_t Builder::heapTextBytes(std::size_t nameSize, std::size_t numberSize) {
  const auto text = [](std::size_t size) {
    return size >= Arena::kLargestArenaText ? LoadBudget::heapTextBytes(size) : 0;
  };
  return 2 * text(nameSize) + text(numberSize);
}

std::size_t Builder::held(std::size_t moreRecords) const {
  // Adding the records set aside sorts the keys of a bucket of up to kSortable of them, with room
  // for a copy and for stable_sort's buffer; the split of the one bucket by first bytes, once it
  // holds kSortable, holds up to kPieces buckets, each with a chunk partly filled, beyond the
  // chunks it drains, and so does each split of addAside. Those take only what the budget has room
  // for then (splitRoom), which this keeps for kReservedSplits of them, so that a flush that the
  // budget brings can split its buckets too.
  const std::size_t records = waiting_ + moreRecords;
  std::size_t adding = records == 0 ? 0 : 3 * kSortable * sizeof(SortKey);
  if (records > kSortable) {
    const std::size_t splits = kReservedSplits + (buckets_.size() == kPieces ? 0 : 1);
    adding += splits * Adder::splitBytes();
  }
  return budget_.held(bookArena.resident(), seen_.bytes() + adding);
}

void Builder::remember(std::string_view name) {
  seen_.add(NameFilter::hash(name));
  if (seen_.full()) {
    refillFilter();
  }
}

void Builder::refillFilter() {
  settle();  // before the buckets' names go in, so that the last record's own is not taken as met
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
    for (const Bucket& bucket : buckets_) {
      bucket.forEach([&add](const char*, const Bucket::Record& r) { add(r.hash); });
    }
  });
}

void Builder::setAside(std::string_view name, std::string_view number) {
  if (name.size() >= Arena::kLargestArenaText) {
    // A name that the heap holds goes in by a search at once: set aside, its record would be copied
    // whole once more, and waiting buys it little, as its entry's texts are not laid out in the
    // arena in name order (ledger: heap-names-searched). No record of such a name is ever set
    // aside, so an earlier one is in the book already, and stays.
    Adder(*this).insertSearched(name, number);
    return;
  }
  if (book_.size() < searchedBook_) {
    // No record waits, and the filter of names met is not filled, before the book is larger (see
    // kSearchedBook), so an earlier record of the name is in the book.
    Adder(*this).insertSearched(name, number);
    return;
  }
  if (!seen_.active()) {
    refillFilter();
  }
  // The filter's words miss the caches of a book of millions, so the word for this record is asked
  // for now and read by settle() one record later (ledger: settled-a-record-late); meanwhile its
  // entry is not promised, as if it were a repeat.
  const std::uint64_t hash = NameFilter::hash(name);
  seen_.prefetch(hash);
  settle();
  const std::size_t heap = Bucket::heapBytes(Bucket::recordBytes(name.size(), number.size()));
  if (!makeRoom(heap)) {
    // No room to wait: the buckets are empty now. The filter must know the name, or a later
    // record of it would be promised an entry.
    Adder(*this).insertSearched(name, number);
    seen_.add(hash);
  } else {
    bucketFor(name).add(name, number, hash);
    ++waiting_;
    budget_.holdRecord(heap);
    unsettled_ = Unsettled{hash, name.size(), number.size()};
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
    const std::size_t need = budget_.toAdd() + Arena::kChunkSize +
                             (waiting_ >= kSortable ? kReservedSplits * Adder::splitBytes() : 0);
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
  const std::size_t kept = waiting_ > kSortable ? kReservedSplits * Adder::splitBytes() : 0;
  const std::size_t holding = held() + riseFor(budget_.toAdd() + kept);
  return budget_.limit() - std::min(budget_.limit(), holding) + kept;
}

void Builder::considerHugePages() {
  // With huge pages, a region may rise by a huge page at once, which a small book does not save
  // over the heap (ledger: huge-pages-once-paid). The regions reach their first huge-page blocks
  // apart, the other one only once the book is larger, and the budget counts each as it comes.
  const std::size_t rise = Arena::kResidentStep - Arena::kSmallStep;
  if (!bookArena.hugePagesAllowed() && budget_.fits(held() + bookArena.largestRise() + rise)) {
    bookArena.allowHugePages();
  }
}

void Builder::settle() {
  if (!unsettled_) {
    return;
  }
  const Unsettled record = *unsettled_;
  unsettled_.reset();
  const std::size_t need = Bucket::recordBytes(record.nameSize, record.numberSize);
  const std::size_t entry = entryBytes(record.nameSize, record.numberSize);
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
      entry - std::min(entry, need) + heapTextBytes(record.nameSize, record.numberSize));
}

Builder::Bucket& Builder::bucketFor(std::string_view name) {
  if (buckets_.size() == kPieces) {
    return buckets_[pieceOf(name, 0)];
  }
  if (buckets_.empty()) {
    buckets_.emplace_back();
  }
  if (buckets_.front().size() < kSortable) {
    return buckets_.front();
  }
  // Enough records out of order that they will be split: by their first bytes at once.
  Bucket grown = std::move(buckets_.front());
  buckets_.clear();
  buckets_.resize(kPieces);
  grown.moveInto(buckets_, 0);
  return buckets_[pieceOf(name, 0)];
}

void Builder::finish() {
  assert(!finished_);
  finished_ = true;
  addAside();
  keys_ = {};
  sortScratch_ = {};
  seen_.release();
}

void Builder::addAside() {
  // Every name set aside sorts before largest_, which stays the largest name in the book.
  settle();  // so that seen_ holds every name that joins the book
  Adder adder(*this, splitRoom());
  const std::size_t waiting =
      std::accumulate(buckets_.begin(), buckets_.end(), std::size_t{0},
                      [](std::size_t n, const Bucket& bucket) { return n + bucket.size(); });
  if (waiting * kMostSteps < book_.size()) {
    // Records so sparse among the book's entries that steps would not reach their places: sorting
    // them would buy nothing. Each bucket keeps its records in file order, and a name's records
    // are all in one bucket, so the first of each still wins.
    for (Bucket& bucket : buckets_) {
      adder.searchAndAdd(bucket);
    }
  } else if (buckets_.size() == kPieces) {
    adder.addPieces(buckets_, 0, 1);
  } else if (!buckets_.empty()) {
    adder.addBucket(buckets_.front(), 0, 0);
  }
  buckets_.clear();
  waiting_ = 0;
  budget_.clearWaiting();
  considerHugePages();
}

void Builder::Adder::insertFromHint(std::string_view name, std::string_view number) {
  assert(hint_ == builder_.book_.begin() || std::prev(hint_)->first < name);
  for (int step = 0; hint_ != builder_.book_.end() && hint_->first < name; ++step) {
    if (step == kMostSteps) {
      hint_ = builder_.book_.lower_bound(name);
      break;
    }
    ++hint_;
  }
  // The new entry goes just before hint_, which stays the first entry after it.
  addBefore(hint_, name, number);
}

void Builder::Adder::insertSearched(std::string_view name, std::string_view number) {
  addBefore(builder_.book_.lower_bound(name), name, number);
}

void Builder::Adder::addBefore(Phonebook::Book::iterator at, std::string_view name,
                               std::string_view number) {
  Phonebook::Book& book = builder_.book_;
  if (at != book.end() && at->first == name) {
    return;  // the name came earlier in the file, and stays
  }
  book.emplace_hint(at, name, Entry{Text(name), Text(number)});
  builder_.countEntry(name.size(), number.size());
}

void Builder::Adder::addBucket(Bucket& bucket, std::size_t depth, int splits) {
  assert(!bucket.empty());
  if (bucket.size() <= kSortable) {
    // The sort keys start past the beginning that all the names share, so that it costs one pass
    // and not a tie on every key (ledger: sort-key-past-shared-beginning).
    sortAndAdd(bucket, bucket.sharedLength(depth));
    return;
  }
  // A split takes memory for a while, which the budget must have room for; the records of a bucket
  // that is not split are searched for instead, as the straightforward program does each record.
  if (splits == kMaxSplits || room_ < splitBytes()) {
    searchAndAdd(bucket);
    return;
  }
  // Split at the first byte where the names differ, so that a beginning they all share costs one
  // pass and not a split for each of its bytes.
  const std::size_t at = bucket.sharedLength(depth);
  room_ -= splitBytes();
  std::vector<Bucket> pieces(kPieces);
  bucket.moveInto(pieces, at);
  addPieces(pieces, at, splits + 1);
  room_ += splitBytes();  // its chunks given back, for the entries and the next split
}

void Builder::Adder::addPieces(std::vector<Bucket>& pieces, std::size_t at, int splits) {
  // Names that end at `at` are all the one name that the others begin with; its first record
  // counts.
  if (!pieces.front().empty()) {
    const auto [name, number] = pieces.front().front();
    insertFromHint(name, number);
    pieces.front().clear();
  }
  for (auto piece = std::next(pieces.begin()); piece != pieces.end(); ++piece) {
    if (!piece->empty()) {
      addBucket(*piece, at + 1, splits);
    }
  }
}

void Builder::Adder::searchAndAdd(Bucket& bucket) {
  // The names that follow this bucket's sort after all of them, and so after hint_: it may lag
  // behind the entries added here, but never runs ahead.
  bucket.drain([this](const Bucket::Record& r) { insertSearched(r.name, r.number); });
}

void Builder::Adder::sortAndAdd(Bucket& bucket, std::size_t depth) {
  std::vector<SortKey>& keys = builder_.keys_;
  keys.clear();
  bucket.forEach([&keys, depth](const char* at, const Bucket::Record& r) {
    keys.push_back({eightBytesAt(r.name, depth), at});
  });
  sortKeys(keys, builder_.sortScratch_, depth,
           [](const char* record) { return Bucket::recordAt(record).name; });
  // A bucket's records are few enough to stay in the caches, so they are read in name order as
  // they lie, with no prefetch (ledger: prefetch-sorted-records).
  std::string_view previous;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const Bucket::Record r = Bucket::recordAt(keys[i].record);
    if (i > 0 && r.name == previous) {
      continue;  // a later record with the same name
    }
    previous = r.name;
    insertFromHint(r.name, r.number);
  }
  bucket.clear();
}

}  // namespace book_file
