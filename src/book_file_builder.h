// The book file's builder: records in file order in, the book in name order out, the first record
// of each name winning. It knows nothing of the file's format.

#ifndef PHONEBOOK_BOOK_FILE_BUILDER_H_
#define PHONEBOOK_BOOK_FILE_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "phonebook.h"

namespace book_file {

// Fills a book from records offered in file order, with the book that try_emplace of each record in
// turn would give, but without searching the tree once per record. A record whose name sorts after
// every name so far is appended at once, so a file in name order needs no memory beyond the book
// itself. Any other record is copied aside; once there are many, into buckets by their names' first
// two bytes. At the end the buckets are taken in order: each is sorted and added, each record next
// to the one before. A bucket is small beside the whole, so its sort and its copies stay in the
// caches, and its memory goes back as soon as it is added, for the book to grow into.
class Builder {
 public:
  // Fills `book`, which must be empty and outlive the builder.
  explicit Builder(Phonebook::Book& book);
  ~Builder();

  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  // Takes the next record in file order; the book keeps copies of its texts. A name already offered
  // keeps its first record.
  void offer(std::string_view name, std::string_view number) {
    const int order = book_.empty() ? 1 : name.compare(last_);
    if (order > 0) {
      last_ = book_.emplace_hint(book_.end(), name, Entry{Text(name), Text(number)})->first;
      return;
    }
    if (order == 0) {
      return;  // a repeat of the latest name
    }
    setAside(name, number);
  }

  // Adds the records set aside to the book. Call it once, after the last offer.
  void finish();

 private:
  class Bucket;

  // The slow path of offer: a record out of name order.
  void setAside(std::string_view name, std::string_view number);

  // Copies the record into the bucket for its first two bytes.
  void spread(std::string_view name, std::string_view number);

  Phonebook::Book& book_;                // the book being filled
  std::string_view last_;                // the largest name in book_ so far
  std::vector<Bucket> buckets_;          // the records set aside, in the order first used
  std::vector<std::uint32_t> bucketOf_;  // by a name's first two bytes, its bucket; empty while
                                         // few records are set aside, all in one bucket
};

}  // namespace book_file

#endif  // PHONEBOOK_BOOK_FILE_BUILDER_H_
