// Records set aside by the loader, packed into the arena's scratch chunks until they join the book.

#ifndef PHONEBOOK_RECORD_BUCKET_H_
#define PHONEBOOK_RECORD_BUCKET_H_

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "arena.h"
#include "load_policy.h"

namespace book_file {

// Records in file order, each a name, its number and the name's hash, copied into arena chunks.
// Each is copied as it comes, into a chunk from Arena::takeChunk; a record too big for a chunk has
// one of its own from the heap. Chunks go back to the arena as soon as they are read for the last
// time, so that the book grows into them.
class RecordBucket {
 public:
  // The piece of a split at byte `at` that `name` goes into (see kPieces).
  // REQUIRES: `name` has at least `at` bytes.
  static std::size_t pieceOf(std::string_view name, std::size_t at) {
    return name.size() == at ? 0 : 1 + static_cast<unsigned char>(name[at]);
  }

  // A record as it lies in its chunk.
  struct Record {
    std::string_view name;
    std::string_view number;
    std::uint64_t hash;  // the name's
    const char* end;     // where the next record starts
  };

  RecordBucket() = default;
  RecordBucket(RecordBucket&& other) noexcept
      : first_(std::exchange(other.first_, nullptr)),
        last_(std::exchange(other.last_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        firstName_(std::exchange(other.firstName_, nullptr)),
        shared_(std::exchange(other.shared_, 0)) {}
  RecordBucket& operator=(RecordBucket&&) = delete;
  RecordBucket(const RecordBucket&) = delete;
  RecordBucket& operator=(const RecordBucket&) = delete;
  ~RecordBucket() { clear(); }

  // The bytes for records in a chunk of the arena.
  static constexpr std::size_t chunkCapacity();

  // The bytes a record takes in a chunk.
  static std::size_t recordBytes(std::size_t nameSize, std::size_t numberSize) {
    return headerBytes(nameSize, numberSize) + nameSize + numberSize;
  }

  // The most of the arena that a record of `recordBytes` bytes holds: its share of a chunk that
  // holds as many records of its size as fit, or nothing for a record that the heap holds.
  static std::size_t chunkShare(std::size_t recordBytes) {
    return recordBytes > chunkCapacity()
               ? 0
               : Arena::alignedSize(Arena::kChunkSize) / (chunkCapacity() / recordBytes);
  }

  // The block that a record of `recordBytes` bytes takes from the heap, or 0 if it takes none.
  // Only a record too big for a chunk takes one, of its own.
  static std::size_t heapBlock(std::size_t recordBytes) {
    return recordBytes > chunkCapacity() ? sizeof(Chunk) + recordBytes : 0;
  }

  // Copies the record, whose name hashes to `hash`, after the others.
  // REQUIRES: `name` begins with the first `from` bytes of every name added before it.
  void add(std::string_view name, std::string_view number, std::uint64_t hash,
           std::size_t from = 0) {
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
    // The beginning shared with the first name is kept while the name is in the caches, so that no
    // pass of its own reads the names again before a split or a sort (ledger: shared-kept-on-add).
    if (size_++ == 0) {
      firstName_ = at;
      shared_ = name.size();
    } else if (from < shared_) {
      shared_ = sharedUpTo(firstName_, at, from, std::min(shared_, name.size()));
    }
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

  // Calls f(at, record) for each record, in file order.
  // `at` is where the record lies, for recordAt.
  template <typename F>
  void forEach(F f) const {
    for (const Chunk* c = first_; c != nullptr; c = c->next) {
      askForNext(c);
      for (const char* at = c->bytes(); at != c->end();) {
        const Record r = recordAt(at);
        f(at, r);
        at = r.end;
      }
    }
  }

  // Calls f(record) for each record, in file order, and leaves the bucket empty.
  // Each chunk goes back once its records are passed, for f to reuse.
  template <typename F>
  void drain(F f) {
    while (first_ != nullptr) {
      askForNext(first_);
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

  // Moves every record into the piece of `pieces` for its name's byte at `at`, in file order.
  // This bucket is left empty.
  // REQUIRES: `pieces` holds kPieces buckets; every name has at least `at` bytes.
  void moveInto(std::vector<RecordBucket>& pieces, std::size_t at);

  // The length of the beginning that all the names share.
  // REQUIRES: not empty.
  std::size_t sharedLength() const {
    assert(!empty());
    return shared_;
  }

  // The first record, in file order.
  // REQUIRES: not empty.
  Record front() const {
    assert(!empty());
    return recordAt(first_->bytes());
  }

  // The record that lies at `at`.
  // REQUIRES: `at` came from forEach, and the bucket has not changed since.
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
  // A record's header: the sizes of its name and number, four bytes each, and the name's hash.
  // Four bytes are all that a record that fits a chunk needs; the hash lets the filter of names met
  // be refilled without hashing the names again. A record with a text of kLongSizes bytes or more
  // has kLongSizes for its name's size, and both sizes in full after the header.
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

  // The length of the beginning that `a` and `b` share, at least `from` and at most `limit`, read
  // eight bytes at a time.
  // REQUIRES: both have `limit` bytes and share their first `from`.
  static std::size_t sharedUpTo(const char* a, const char* b, std::size_t from, std::size_t limit) {
    std::size_t i = from;
    for (; i + 8 <= limit; i += 8) {
      std::uint64_t x = 0;
      std::uint64_t y = 0;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) {
        const std::uint64_t differ = x ^ y;
        const int bit = std::endian::native == std::endian::little ? std::countr_zero(differ)
                                                                   : std::countl_zero(differ);
        return i + static_cast<std::size_t>(bit) / 8;
      }
    }
    while (i < limit && a[i] == b[i]) {
      ++i;
    }
    return i;
  }

  // Asks for the chunk after `c` while `c`'s records are read: a bucket's chunks lie apart in the
  // arena, and a pass over them would otherwise wait on memory at each (ledger: chunk-ahead).
  static void askForNext(const Chunk* c) {
#if defined(__GNUC__)
    if (c->next != nullptr) {
      const char* next = reinterpret_cast<const char*>(c->next);
      for (std::size_t line = 0; line < Arena::kChunkSize; line += kCacheLine) {
        __builtin_prefetch(next + line);
      }
    }
#else
    static_cast<void>(c);
#endif
  }
  static constexpr std::size_t kCacheLine = 64;

  // The slow path of add: links a chunk with room for `need` bytes.
  void newChunk(std::size_t need);

  // Gives `chunk` back to the arena, or to the heap if it came from there.
  static void giveBack(Chunk* chunk) noexcept;

  Chunk* first_ = nullptr;           // the records, in file order
  Chunk* last_ = nullptr;            // where the next record goes
  std::size_t size_ = 0;             // records held
  const char* firstName_ = nullptr;  // the first record's name, in its chunk
  std::size_t shared_ = 0;           // see sharedLength()
};

constexpr std::size_t RecordBucket::chunkCapacity() { return Arena::kChunkSize - sizeof(Chunk); }

}  // namespace book_file

#endif  // PHONEBOOK_RECORD_BUCKET_H_
