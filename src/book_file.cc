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
#include <string>
#include <string_view>

#include "book_file_builder.h"
#include "book_file_reader.h"
#include "book_file_source.h"

void Phonebook::load(const std::string& fileName) {
  assert(entries.empty());
  book_file::FileSource file(fileName);
  const bool opened = file.isOpen();
  loadError_ = opened ? book_file::fill(file, entries) : file.openError();
  current = entries.begin();
  // Closed before any message: with a standard stream closed at start and no descriptor free above
  // the standard ones, the file holds that stream's descriptor.
  file.close();
  if (loadError_ == 0) {
    return;
  }
  // The user is told that the book may be short, or missing though the file is there, and the run
  // counts as failed. Made whole first, so that it goes out in one write.
  const std::string message = std::string(opened ? "phonebook: read error: " : "phonebook: ") +
                              fileName + ": " + std::strerror(loadError_) + "\n";
  err_ << message << std::flush;
}

void Phonebook::save(const std::string& /*fileName*/) { out_ << "Saving not yet implemented\n"; }

int book_file::fill(Source& in, Phonebook::Book& book, std::size_t blockSize) {
  return fill(in, book, blockSize, LoadBudget::kSlack, nullptr);
}

int book_file::fill(Source& in, Phonebook::Book& book, std::size_t blockSize, std::size_t slack,
                    std::size_t* overrun, bool searchesSmallBooks) {
  Reader reader(in, blockSize);
  // The reader's buffer is held for the whole load, and grows to the block size and past it for a
  // long record; the straightforward program's is small.
  std::size_t buffer = reader.bufferBytes();
  Builder builder(book, slack, buffer, searchesSmallBooks ? kSearchedBook : 0);
  readRecords(reader, [&](std::string_view name, std::string_view number) {
    if (reader.bufferBytes() != buffer) {
      if (reader.bufferBytes() > buffer) {
        builder.grewOnHeap(reader.bufferBytes());
      }
      buffer = reader.bufferBytes();
    }
    builder.offer(name, number);
  });
  builder.finish();
  if (overrun != nullptr) {
    *overrun = builder.budget().overrun();
  }
  return reader.error();
}
