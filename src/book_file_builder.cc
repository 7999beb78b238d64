// The builder's slow path: the records set aside, their buckets, and their sort.

#include "book_file_builder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

namespace book_file {
namespace {

constexpr std::uint32_t kNoBucket = UINT32_MAX;
// Up to this many records share one bucket; past it they are spread over the two-byte buckets,
// whose index is then worth its 256 KiB.
constexpr std::size_t kOneBucket = 4096;
constexpr std::size_t kPrefixBytes = 2;  // bytes of a name that pick its bucket

// Eight bytes of a name from `from` on, as a number that orders like them: a smaller number means a
// smaller name, and only equal numbers need the whole names. Most names differ within their first
// sixteen bytes, so a sort seldom needs more than two of these.
std::uint64_t prefixOf(std::string_view name, std::size_t from) {
  if constexpr (std::endian::native == std::endian::little) {
    if (name.size() >= from + 8) {
      // One load, its bytes reversed so that the first is the most significant.
      std::uint64_t v;
      std::memcpy(&v, name.data() + from, sizeof v);
      v = ((v & 0x00FF00FF00FF00FFULL) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFULL);
      v = ((v & 0x0000FFFF0000FFFFULL) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFULL);
      return (v << 32) | (v >> 32);
    }
  }
  std::uint64_t prefix = 0;
  for (std::size_t i = from; i < from + 8; ++i) {
    prefix = (prefix << 8) | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0U);
  }
  return prefix;
}

// The sort key of a set-aside record: sixteen bytes of its name as two numbers, from the first byte
// its bucket does not fix, then the whole name, then its place in the file.
struct SortKey {
  std::uint64_t head;   // the name's first eight bytes after the bucket's (see prefixOf)
  std::uint64_t next;   // the eight after those
  const char* record;   // the record in its chunk
  std::size_t ordinal;  // the record's place among the bucket's, in file order
};

}  // namespace

// Records that came out of name order, set aside until the end of the file. The records are packed
// into arena chunks (name size, number size, name, number), which go back to the arena once the
// bucket is in the book, for the book to grow into.
class Builder::Bucket {
 public:
  // A bucket whose names all begin with the same `skip` bytes (0 or 2, as prefixOf pads them),
  // which its sort then need not look at.
  explicit Bucket(std::size_t skip) : skip_(skip) {}
  Bucket(Bucket&& other) noexcept
      : skip_(other.skip_),
        first_(std::exchange(other.first_, nullptr)),
        last_(std::exchange(other.last_, nullptr)),
        size_(std::exchange(other.size_, 0)) {}
  Bucket& operator=(Bucket&&) = delete;
  Bucket(const Bucket&) = delete;
  Bucket& operator=(const Bucket&) = delete;
  ~Bucket() { clear(); }

  // Copies the record.
  void add(std::string_view name, std::string_view number) {
    const std::size_t need = kHeader + name.size() + number.size();
    if (last_ == nullptr || last_->capacity - last_->used < need) {
      newChunk(need);
    }
    char* at = last_->bytes() + last_->used;
    const std::array<std::size_t, 2> sizes = {name.size(), number.size()};
    std::memcpy(at, sizes.data(), kHeader);
    std::memcpy(at + kHeader, name.data(), name.size());
    std::memcpy(at + kHeader + name.size(), number.data(), number.size());
    last_->used += need;
    ++size_;
  }

  std::size_t size() const { return size_; }

  // Drops every record and gives the chunks back.
  void clear() noexcept {
    while (first_ != nullptr) {
      Chunk* chunk = std::exchange(first_, first_->next);
      if (chunk->fromArena) {
        bookArena.giveChunk(chunk);
      } else {
        ::operator delete(chunk);
      }
    }
    last_ = nullptr;
    size_ = 0;
  }

  // Calls f(at, name, number) for each record, in file order; `at` is where the record lies, for
  // recordAt.
  template <typename F>
  void forEach(F f) const {
    for (const Chunk* c = first_; c != nullptr; c = c->next) {
      for (const char* at = c->bytes(); at != c->bytes() + c->used;) {
        const Record r = recordAt(at);
        f(at, r.name, r.number);
        at = r.end;
      }
    }
  }

  // Adds the records to `book` in name order, the first of each name only, starting the search for
  // each at `hint`; returns the hint for the next bucket. `keys` is scratch space. Gives the chunks
  // back.
  Phonebook::Book::iterator addTo(Phonebook::Book& book, Phonebook::Book::iterator hint,
                                  std::vector<SortKey>& keys) {
    keys.clear();
    forEach([&keys, skip = skip_](const char* at, std::string_view name, std::string_view) {
      keys.push_back({prefixOf(name, skip), prefixOf(name, skip + 8), at, keys.size()});
    });
    std::sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
      if (a.head != b.head) {
        return a.head < b.head;
      }
      if (a.next != b.next) {
        return a.next < b.next;
      }
      const int order = recordAt(a.record).name.compare(recordAt(b.record).name);
      return order != 0 ? order < 0 : a.ordinal < b.ordinal;  // the earlier record first
    });
    std::string_view previous;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // The records are taken in name order, not in the order they lie in; asking for one a few
      // turns ahead hides most of the wait for it.
      if (i + kAhead < keys.size()) {
        prefetch(keys[i + kAhead].record);
      }
      const Record r = recordAt(keys[i].record);
      if (i > 0 && r.name == previous) {
        continue;  // a later record with the same name
      }
      previous = r.name;
      // A name already in the book came earlier in the file and stays.
      hint = std::next(book.try_emplace(hint, Text(r.name), Entry{Text(r.name), Text(r.number)}));
    }
    clear();
    return hint;
  }

 private:
  static constexpr std::size_t kHeader = 2 * sizeof(std::size_t);
  static constexpr std::size_t kAhead = 8;  // records prefetched ahead of use

  static void prefetch([[maybe_unused]] const char* at) {
#if defined(__GNUC__)
    __builtin_prefetch(at);
#endif
  }

  struct Chunk {
    Chunk* next;           // the bucket's next chunk, in file order
    std::size_t used;      // bytes of records so far
    std::size_t capacity;  // bytes for records
    bool fromArena;        // an arena chunk, rather than one for a record too big for it
    char* bytes() { return reinterpret_cast<char*>(this + 1); }
    const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
  };

  struct Record {
    std::string_view name;
    std::string_view number;
    const char* end;  // the next record
  };

  static Record recordAt(const char* at) {
    std::array<std::size_t, 2> sizes{};
    std::memcpy(sizes.data(), at, kHeader);
    const char* name = at + kHeader;
    return {{name, sizes[0]}, {name + sizes[0], sizes[1]}, name + sizes[0] + sizes[1]};
  }

  void newChunk(std::size_t need) {
    constexpr std::size_t kRoom = Arena::kChunkSize - sizeof(Chunk);
    const bool fromArena = need <= kRoom;
    void* memory = fromArena ? bookArena.takeChunk() : ::operator new(sizeof(Chunk) + need);
    auto* chunk = static_cast<Chunk*>(memory);
    *chunk = Chunk{nullptr, 0, fromArena ? kRoom : need, fromArena};
    (last_ != nullptr ? last_->next : first_) = chunk;
    last_ = chunk;
  }

  std::size_t skip_;        // leading bytes that every name here shares
  Chunk* first_ = nullptr;  // the records, in file order
  Chunk* last_ = nullptr;   // where the next record goes
  std::size_t size_ = 0;    // records held
};

Builder::Builder(Phonebook::Book& book) : book_(book) { assert(book.empty()); }

Builder::~Builder() = default;

void Builder::setAside(std::string_view name, std::string_view number) {
  if (!bucketOf_.empty()) {
    spread(name, number);
    return;
  }
  if (buckets_.empty()) {
    buckets_.emplace_back(0);
  }
  buckets_.front().add(name, number);
  if (buckets_.front().size() < kOneBucket) {
    return;
  }
  // Enough records out of order that spreading them pays: the first bucket's chunks go back once
  // its records are in the buckets for their first two bytes.
  const Bucket few = std::move(buckets_.front());
  buckets_.clear();
  bucketOf_.assign(std::size_t{1} << (8 * kPrefixBytes), kNoBucket);
  few.forEach([this](const char*, std::string_view a, std::string_view b) { spread(a, b); });
}

void Builder::spread(std::string_view name, std::string_view number) {
  std::uint32_t& index = bucketOf_[prefixOf(name, 0) >> (64 - 8 * kPrefixBytes)];
  if (index == kNoBucket) {
    index = static_cast<std::uint32_t>(buckets_.size());
    buckets_.emplace_back(kPrefixBytes);
  }
  buckets_[index].add(name, number);
}

void Builder::finish() {
  std::vector<SortKey> keys;  // scratch for sorting one bucket
  auto hint = book_.begin();
  if (bucketOf_.empty()) {
    for (Bucket& few : buckets_) {  // one at most
      hint = few.addTo(book_, hint, keys);
    }
  }
  for (const std::uint32_t index : bucketOf_) {
    if (index != kNoBucket) {
      // cppcheck-suppress useStlAlgorithm ; a loop says "in bucket order" more plainly
      hint = buckets_[index].addTo(book_, hint, keys);
    }
  }
  buckets_.clear();
  bucketOf_.clear();
}

}  // namespace book_file
