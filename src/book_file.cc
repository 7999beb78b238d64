// The book file: a count, one separator character, then `count` records of
// a name line and a number line. It is read once at start and never written.
//
// The rules of the file are those of the standard stream reads (a formatted
// read of the count, one character thrown away, then line reads), down to
// where a short file stops and which defaults its missing fields keep. The
// reader below follows those rules over large blocks instead of going
// through the stream a character at a time, and builds the book in name
// order instead of searching the tree once per record.

#include "book_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace book_file {
namespace {

// The book file's bytes, read a block at a time, with the state of a stream
// over them: `good` until a read fails or meets the end of the input.
class Scanner {
 public:
  // Starts with a small buffer, which grows to `blockSize` as the file
  // proves long, so that a small book costs little.
  Scanner(std::istream& in, std::size_t blockSize)
      : in_(in),
        blockSize_(std::max<std::size_t>(blockSize, 1)),
        buffer_(std::min<std::size_t>(blockSize_, kFirstBlock)) {}

  bool good() const { return !failed_ && !metEnd_; }

  // The count: white space skipped, an optional sign, then decimal digits.
  // No digits read as 0, and a count beyond 32 bits as the nearest limit,
  // both with the stream failed. Input with no count at all leaves it 0.
  int readCount();

  // Takes one byte, whatever it is.
  void skipByte();

  // Two line reads: each replaces its text with the bytes up to the next
  // line feed; a read that finds nothing at all fails and leaves its text
  // empty, and a read on a stream that is no longer good leaves its text
  // alone. The texts stay valid until the next call.
  void readRecord(std::string_view& name, std::string_view& number);

 private:
  static bool isSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  }

  // The next byte, or -1 at the end of the input.
  int peek() {
    if (pos_ == end_ && !refill()) {
      return -1;
    }
    return static_cast<unsigned char>(buffer_[pos_]);
  }

  // Makes the buffer hold, from pos_ on, `lines` line feeds or all that is
  // left of the input. Keeps the unread bytes and reads more after them.
  void holdLines(int lines);

  // Appends more of the input to the buffer; false if there is no more.
  bool refill();

  // A line read on buffered bytes (holdLines has been called).
  void readLine(std::string_view& text);

  static constexpr std::size_t kFirstBlock = 4096;

  std::istream& in_;          // the book file
  std::size_t blockSize_;     // how far the buffer grows for reading ahead
  std::vector<char> buffer_;  // a window on the file; grows for longer lines
  std::size_t pos_ = 0;       // first unread byte in buffer_
  std::size_t end_ = 0;       // end of the bytes read into buffer_
  bool inputDone_ = false;    // the file has no bytes past end_
  bool metEnd_ = false;       // a read has met the end of the file
  bool failed_ = false;       // a read has failed
};

bool Scanner::refill() {
  if (inputDone_) {
    return false;
  }
  if (pos_ == end_) {
    pos_ = end_ = 0;
  }
  if (end_ == buffer_.size()) {
    std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    // Grow for a line longer than the buffer, or towards the block size.
    if (end_ == buffer_.size() || buffer_.size() < blockSize_) {
      buffer_.resize(buffer_.size() * 2);
    }
  }
  in_.read(buffer_.data() + end_, static_cast<std::streamsize>(buffer_.size() - end_));
  const auto got = static_cast<std::size_t>(in_.gcount());
  end_ += got;
  if (!in_) {
    inputDone_ = true;  // the end of the file, or an error that ends it here
  }
  return got > 0;
}

int Scanner::readCount() {
  if (!good()) {
    failed_ = true;
    return 0;
  }
  int c = peek();
  while (c >= 0 && isSpace(c)) {
    ++pos_;
    c = peek();
  }
  if (c < 0) {
    metEnd_ = failed_ = true;
    return 0;
  }
  const bool negative = c == '-';
  if (c == '+' || c == '-') {
    ++pos_;
    c = peek();
  }
  // Accumulates up to one past the largest magnitude, then only notes that
  // the count is out of range.
  constexpr std::int64_t kLimit = std::int64_t{INT_MAX} + 1;
  std::int64_t magnitude = 0;
  bool anyDigit = false;
  while (c >= '0' && c <= '9') {
    anyDigit = true;
    magnitude = std::min(kLimit + 1, magnitude * 10 + (c - '0'));
    ++pos_;
    c = peek();
  }
  if (c < 0) {
    metEnd_ = true;
  }
  if (!anyDigit) {
    failed_ = true;
    return 0;
  }
  if (magnitude > (negative ? kLimit : kLimit - 1)) {
    failed_ = true;
    return negative ? INT_MIN : INT_MAX;
  }
  return static_cast<int>(negative ? -magnitude : magnitude);
}

void Scanner::skipByte() {
  if (!good()) {
    failed_ = true;
    return;
  }
  if (peek() < 0) {
    metEnd_ = failed_ = true;
    return;
  }
  ++pos_;
}

void Scanner::holdLines(int lines) {
  std::size_t from = pos_;
  for (;;) {
    const void* feed = std::memchr(buffer_.data() + from, '\n', end_ - from);
    if (feed != nullptr) {
      from = static_cast<const char*>(feed) - buffer_.data() + 1;
      if (--lines == 0) {
        return;
      }
      continue;
    }
    const std::size_t kept = pos_;
    from = end_;
    if (!refill()) {
      return;
    }
    from -= kept - pos_;  // refill may have moved the unread bytes to the front
  }
}

void Scanner::readLine(std::string_view& text) {
  if (!good()) {
    failed_ = true;
    return;
  }
  const char* start = buffer_.data() + pos_;
  const auto* feed = static_cast<const char*>(std::memchr(start, '\n', end_ - pos_));
  if (feed != nullptr) {
    text = std::string_view(start, static_cast<std::size_t>(feed - start));
    pos_ += text.size() + 1;
    return;
  }
  // holdLines saw the end of the input: the rest is the last line.
  metEnd_ = true;
  failed_ = pos_ == end_;
  text = std::string_view(start, end_ - pos_);
  pos_ = end_;
}

void Scanner::readRecord(std::string_view& name, std::string_view& number) {
  if (good()) {
    holdLines(2);
  }
  readLine(name);
  readLine(number);
}

// Eight bytes of a name from `from` on, as a number that orders like them:
// a smaller number means a smaller name, and only equal numbers need the
// whole names. Most names differ within their first sixteen bytes, so a
// sort seldom needs more than two of these.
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

// The sort key of a set-aside record: sixteen bytes of its name as two
// numbers, from the first byte its bucket does not fix, then the whole name,
// then its place in the file.
struct SortKey {
  std::uint64_t head;   // the name's first eight bytes after the bucket's (see prefixOf)
  std::uint64_t next;   // the eight after those
  const char* record;   // the record in its chunk
  std::size_t ordinal;  // the record's place among the bucket's, in file order
};

// Records that came out of name order, set aside until the end of the file.
// The records are packed into arena chunks (name size, number size, name,
// number), which go back to the arena once the bucket is in the book, for
// the book to grow into.
class Bucket {
 public:
  // A bucket whose names all begin with the same `skip` bytes (0 or 2, as
  // prefixOf pads them), which its sort then need not look at.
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

  // Calls f(at, name, number) for each record, in file order; `at` is where
  // the record lies, for recordAt.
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

  // Adds the records to `book` in name order, the first of each name only,
  // starting the search for each at `hint`; returns the hint for the next
  // bucket. `keys` is scratch space. Gives the chunks back.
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
      // The records are taken in name order, not in the order they lie in;
      // asking for one a few turns ahead hides most of the wait for it.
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

// Builds the book from records offered in file order. A record whose name
// sorts after every name so far is appended at once, so a file in name order
// needs no memory beyond the book itself. Any other record is copied aside;
// once there are many, into buckets by their names' first two bytes. At the
// end the buckets are taken in order: each is sorted and added, each record
// next to the one before, so that no record costs a search of the tree. A
// bucket is small beside the whole, so its sort and its copies stay in the
// caches, and its chunks go back as soon as it is added, for the book to
// reuse.
class Builder {
 public:
  explicit Builder(Phonebook::Book& book) : book_(book) {}

  void offer(std::string_view name, std::string_view number) {
    const int order = book_.empty() ? 1 : name.compare(last_);
    if (order > 0) {
      last_ = book_.emplace_hint(book_.end(), name, Entry{Text(name), Text(number)})->first;
      return;
    }
    if (order == 0) {
      return;  // a repeat of the latest name: the earlier record wins
    }
    setAside(name, number);
  }

  void finish() {
    if (bucketOf_.empty()) {
      first_.addTo(book_, book_.begin(), keys_);
      return;
    }
    auto hint = book_.begin();
    for (const std::uint32_t index : bucketOf_) {
      if (index != kNoBucket) {
        // cppcheck-suppress useStlAlgorithm ; a loop says "in bucket order" more plainly
        hint = buckets_[index].addTo(book_, hint, keys_);
      }
    }
    buckets_.clear();
    bucketOf_.clear();
  }

 private:
  static constexpr std::uint32_t kNoBucket = UINT32_MAX;
  // Up to this many records share one bucket; past it they are spread over
  // the two-byte buckets, whose index is then worth its 256 KiB.
  static constexpr std::size_t kOneBucket = 4096;
  static constexpr std::size_t kPrefixBytes = 2;  // bytes of a name that pick its bucket

  void setAside(std::string_view name, std::string_view number) {
    if (bucketOf_.empty()) {
      first_.add(name, number);
      if (first_.size() < kOneBucket) {
        return;
      }
      bucketOf_.assign(std::size_t{1} << (8 * kPrefixBytes), kNoBucket);
      first_.forEach([this](const char*, std::string_view a, std::string_view b) { spread(a, b); });
      first_.clear();
      return;
    }
    spread(name, number);
  }

  void spread(std::string_view name, std::string_view number) {
    std::uint32_t& index = bucketOf_[prefixOf(name, 0) >> (64 - 8 * kPrefixBytes)];
    if (index == kNoBucket) {
      index = static_cast<std::uint32_t>(buckets_.size());
      buckets_.emplace_back(kPrefixBytes);
    }
    buckets_[index].add(name, number);
  }

  Phonebook::Book& book_;                // the book being filled
  std::string_view last_;                // the largest name in book_ so far
  Bucket first_{0};                      // the records set aside, while they are few
  std::vector<SortKey> keys_;            // scratch for sorting one bucket
  std::vector<Bucket> buckets_;          // in the order first used
  std::vector<std::uint32_t> bucketOf_;  // by a name's first two bytes: its bucket, if any
};

}  // namespace

void fill(std::istream& in, Phonebook::Book& book, std::size_t blockSize) {
  Scanner scan(in, blockSize);
  const int count = scan.readCount();
  scan.skipByte();  // the separator, whatever it is; normally the count's line feed

  Builder builder(book);
  for (int turn = 0; turn < count; ++turn) {
    // Once the stream has failed or met the end of the file, every line read
    // leaves its text alone, so this turn and all later ones offer the same
    // default record. Stopping after the first of them gives the same book
    // and spares up to 2^31 useless turns.
    const bool exhausted = !scan.good();
    std::string_view name = "no name";
    std::string_view number = "no number";
    scan.readRecord(name, number);
    builder.offer(name, number);
    if (exhausted) {
      break;
    }
  }
  builder.finish();
}

}  // namespace book_file

void Phonebook::load(const std::string& fileName) {
  std::ifstream file(fileName);
  if (!file.is_open()) {
    return;
  }
  book_file::fill(file, entries);
  current = entries.begin();
}

void Phonebook::save(const std::string& /*fileName*/) { out_ << "Saving not yet implemented\n"; }
