// The book file's builder: records in file order in, the book in name order out, the first record
// of each name winning. It knows nothing of the file's format.

#ifndef PHONEBOOK_BOOK_FILE_BUILDER_H_
#define PHONEBOOK_BOOK_FILE_BUILDER_H_

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "phonebook.h"

namespace book_file {

// Fills a book from records offered in file order, with the book that try_emplace of each record in
// turn would give, but without searching the tree once per record. A record whose name sorts after
// every name so far is appended at once, so a file in name order needs no memory beyond the book
// itself, and loads in half the time (with every record set aside, 1.99 to 2.26 times as long:
// process_bench.py --pairs, 1,000,000 records of four spreads of names, warm and cold). Any other
// record is copied aside, into small arena chunks; once there are many, into a bucket for each
// first byte of a name. At the end the buckets are taken in name order: a bucket of few records is
// sorted and added, each record next to the one before; a bigger one is split by the first byte at
// which its names differ, and its pieces taken in turn. Every piece is small beside the whole, so
// its sort and its copies stay in the caches, and every chunk goes back as soon as it is read, for
// the next piece or the book to grow into. So the records set aside cost about their own size,
// however their names are spread. The sort's keys, 24 bytes for each record of the bucket being
// sorted, come from the heap; a bucket is sorted at 2,048 records or fewer, but where six splits
// within each other have not made it so small.
class Builder {
 public:
  // Fills `book`.
  // REQUIRES: `book` is empty, and outlives the builder.
  explicit Builder(Phonebook::Book& book);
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
      return;
    }
    if (order == 0) {
      return;  // a repeat of the latest name
    }
    setAside(name, number);
  }

  // Adds the records set aside to the book.
  // REQUIRES: not called before; no offer follows.
  void finish();

 private:
  class Bucket;
  struct SortKey;

  // The slow path of offer: a record out of name order.
  void setAside(std::string_view name, std::string_view number);

  // Moves the records of `from` into `pieces` by their byte at `at` (see pieceOf).
  // REQUIRES: `pieces` holds kPieces buckets; every name of `from` has at least `at` bytes.
  static void split(Bucket& from, std::size_t at, std::vector<Bucket>& pieces);

  // Adds the records of `bucket` to the book in name order, after the names added so far; `splits`
  // is how many splits made the bucket. Empties it.
  // REQUIRES: `bucket` is not empty; its names share their first `depth` bytes and sort after every
  // name added so far.
  void addBucket(Bucket& bucket, std::size_t depth, int splits);

  // Adds the buckets of a split at byte `at`, in name order.
  // REQUIRES: `pieces` came from split(..., at, pieces).
  void addPieces(std::vector<Bucket>& pieces, std::size_t at, int splits);

  // Adds the records of `bucket` by a sort of them all.
  // REQUIRES: as for addBucket.
  void sortAndAdd(Bucket& bucket, std::size_t depth);

  // Adds one record after the names added so far, unless its name is in the book already.
  void insert(std::string_view name, std::string_view number);

  Phonebook::Book& book_;           // the book being filled
  std::string_view largest_;        // the largest name in book_ so far
  std::vector<Bucket> buckets_;     // the records out of order: one bucket while few, then one
                                    // for each first byte (see split)
  Phonebook::Book::iterator hint_;  // while finishing: where the next name goes, or just before
  std::vector<SortKey> keys_;       // while finishing: scratch for sorting one bucket
  bool finished_ = false;           // whether finish() has run
};

}  // namespace book_file

#endif  // PHONEBOOK_BOOK_FILE_BUILDER_H_
