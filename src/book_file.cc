// The book file: a count, one separator character, then `count` records of a name line and a number
// line. It is read once at start and never written.
//
// The rules of the file are those of the standard stream reads, down to where a short file stops
// and which defaults its missing fields keep. The reader (book_file_reader.h) keeps those rules
// over large blocks; the builder (book_file_builder.h) puts the records in name order without a
// search of the tree for each.

#include "book_file.h"

#include <cassert>
#include <cstring>
#include <ostream>
#include <string_view>

#include "book_file_builder.h"
#include "book_file_reader.h"
#include "book_file_source.h"

void Phonebook::load(const std::string& fileName) {
  assert(entries.empty());
  book_file::FileSource file(fileName);
  if (!file.isOpen()) {
    return;
  }
  loadError_ = book_file::fill(file, entries);
  current = entries.begin();
  // The book holds what was read before the failure; the user is told that it may be short, and
  // the run counts as failed.
  if (loadError_ != 0) {
    err_ << "phonebook: read error: " << fileName << ": " << std::strerror(loadError_) << '\n'
         << std::flush;
  }
}

void Phonebook::save(const std::string& /*fileName*/) { out_ << "Saving not yet implemented\n"; }

int book_file::fill(Source& in, Phonebook::Book& book, std::size_t blockSize) {
  return fill(in, book, blockSize, LoadBudget::kSlack, nullptr);
}

int book_file::fill(Source& in, Phonebook::Book& book, std::size_t blockSize, std::size_t slack,
                    std::size_t* overrun, bool searchesSmallBooks) {
  Reader reader(in, blockSize);
  // The reader's buffer is held for the whole load; the straightforward program's is small.
  Builder builder(book, slack, blockSize, searchesSmallBooks ? Builder::kSearchedBook : 0);
  readRecords(reader, [&builder](std::string_view name, std::string_view number) {
    builder.offer(name, number);
  });
  builder.finish();
  if (overrun != nullptr) {
    *overrun = builder.budget().overrun();
  }
  return reader.error();
}
