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

#include "name_filter.h"
#include "phonebook.h"

namespace book_file {

// Fills a book from records offered in file order, with the book that try_emplace of each record in
// turn would give, but without a search of the tree for most records. A file in name order needs no
// memory beyond the book itself; records out of order are set aside and added in name order, but
// for those that go in by a search at once (see setAside), and what they cost is bounded by the
// book's entries, whatever the file repeats (residentBound).
class Builder {
 public:
  // The most bytes set aside at once that may outlast the load: a floor that every book may spend,
  // and what the heap spends beyond the arena on each entry (the header of a node's chunk, at
  // least) and on each text that the arena holds outside its string (a chunk's header, less its
  // rounding), so that they never cost more than the book saves (ledger: aside-allowance). The
  // records whose names may have come before count in full, with the chunks' headers and the ends
  // they leave unused, and the filter that tells the names counts against what the book saves; a
  // record of a new name counts only what it takes beyond the entry it becomes (ledger:
  // new-names-free), and what it spares of that entry adds to the allowance.
  static constexpr std::size_t kAsideFloor = std::size_t{1} << 20;
  static constexpr std::size_t kAsidePerEntry = 16;
  static constexpr std::size_t kAsidePerText = 8;
  // The longest text a string holds within itself.
  static constexpr std::size_t kInlineText = 15;

  // The most of the arena that loading a book of `entries` distinct entries, whose names and
  // numbers hold `textBytes` bytes in all, makes resident at any moment of the load and after it,
  // whatever else the file holds: repeats, and any order or spread of the names.
  static std::size_t residentBound(std::size_t entries, std::size_t textBytes);

  // Fills `book`; `asideFloor` takes the place of kAsideFloor, so that tests can have small books
  // add their records set aside before the end.
  // REQUIRES: `book` is empty, and outlives the builder.
  explicit Builder(Phonebook::Book& book, std::size_t asideFloor = kAsideFloor);
  ~Builder();

  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  // Takes the next record in file order; the book keeps copies of its texts. A name already offered
  // keeps its first record.
  // REQUIRES: finish() has not been called.
  void offer(std::string_view name, std::string_view number) {
    assert(!finished_);
    const int order = book_.empty() ? 1 : name.compare(largest_);
    if (order > 0) {
      largest_ = book_.emplace_hint(book_.end(), name, Entry{Text(name), Text(number)})->first;
      arenaTexts_ += outsideTexts(name.size(), number.size());
      if (seen_.active()) {
        remember(name);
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

 private:
  class Bucket;
  struct SortKey;
  class Adder;

  // What settle() needs of a record set aside.
  struct Unsettled {
    std::uint64_t hash;
    std::size_t nameSize;
    std::size_t numberSize;
  };

  // The slow path of offer: a record out of name order, set aside, or added by a search at once if
  // its name is too long for the arena or it is too big to wait.
  void setAside(std::string_view name, std::string_view number);

  // Adds the records set aside to the book, empties the buckets and starts their counts afresh.
  void addAside();

  // Makes room for `need` more bytes against the allowance, by adding the records set aside to the
  // book if they would pass it, and returns whether a record of that size may wait at all.
  bool makeRoom(std::size_t need);

  // The bucket that a record of `name` goes into: the one bucket while it holds fewer than
  // kSortable records, and from then on the one for the name's first byte.
  Bucket& bucketFor(std::string_view name);

  // The most bytes that may count against the allowance now (see kAsideFloor).
  std::size_t allowance() const;

  // Adds the name of the record set aside last to seen_ and, if seen_ had certainly not met it,
  // counts the record only as what it costs beyond its entry. Its word was asked for when the
  // record was set aside (see setAside).
  void settle();

  // Adds a name appended to the book to seen_, and makes seen_ larger when it is full.
  void remember(std::string_view name);

  // Fills seen_ afresh from the book and the buckets, with room for twice the names it holds or the
  // book's entries, whichever is more: each refill reads every entry and every record waiting, and
  // room for more buys nothing (ledger: name-filter-growth).
  void refillFilter();

  // What the entry of a record costs the arena: its node, and its texts where the arena holds them.
  static std::size_t entryBytes(std::size_t nameSize, std::size_t numberSize);

  // Whether the arena holds a text of `size` bytes outside its string: longer than a string holds,
  // and, with its terminating NUL, no longer than the arena keeps.
  static bool inArenaText(std::size_t size) {
    return size > kInlineText && size < Arena::kLargestArenaText;
  }

  // The texts of an entry that the arena holds outside their strings: its key, its name and its
  // number (see inArenaText).
  static std::size_t outsideTexts(std::size_t nameSize, std::size_t numberSize) {
    return 2 * static_cast<std::size_t>(inArenaText(nameSize)) +
           static_cast<std::size_t>(inArenaText(numberSize));
  }

  Phonebook::Book& book_;        // the book being filled
  std::size_t asideFloor_;       // see kAsideFloor
  std::string_view largest_;     // the largest name in book_ so far
  std::vector<Bucket> buckets_;  // the records set aside: one bucket while few, then one for
                                 // each first byte (see bucketFor)
  std::size_t arenaTexts_ = 0;   // texts of book_ that the arena holds outside their strings
  NameFilter seen_;              // from the first record set aside on, the names of book_ and
                                 // buckets_; a name set aside joins when settled, and one
                                 // added by a search only at the next refill
  std::size_t newEntries_ = 0;   // records in buckets_ whose names seen_ had not met
  std::size_t newTexts_ = 0;     // their texts that the arena will hold outside their strings
  std::size_t charged_ = 0;      // bytes of buckets_ that count against the allowance: its
                                 // records, as settle() counts them, and its chunks' waste
  std::size_t spared_ = 0;       // what the entries of the records of new names will cost
                                 // beyond those records, which the allowance may spend first
  std::optional<Unsettled> unsettled_;  // the record set aside last, counted in full until settled
  std::vector<SortKey> keys_;           // while adding them: scratch for sorting one bucket
  bool finished_ = false;               // whether finish() has run
};

}  // namespace book_file

#endif  // PHONEBOOK_BOOK_FILE_BUILDER_H_
