// Reading the book file apart from the file itself, so that tests and the fuzzer can feed it any
// source of bytes and any block size.

#ifndef PHONEBOOK_BOOK_FILE_H_
#define PHONEBOOK_BOOK_FILE_H_

#include <cstddef>
#include <string_view>

#include "book_file_reader.h"
#include "book_file_source.h"
#include "phonebook.h"

namespace book_file {

// The most bytes that the book file's reads ask for at once.
// Large enough that reads cost little per record, small enough not to count in the peak memory of a
// big book.
inline constexpr std::size_t kBlockSize = std::size_t{256} << 10;

// Reads a book file from `in`, up to `blockSize` bytes at a time, and adds its records to `book`.
// The book is exactly the one that a formatted read of the count, one thrown-away character and two
// line reads per record would give. Reads no further than those reads need. A read of `in` that
// fails ends the file at the last byte it delivered; the result is then its errno, and 0 otherwise.
// REQUIRES: `book` is empty (the builder asserts it); blockSize >= 1 (the reader asserts it).
int fill(Source& in, Phonebook::Book& book, std::size_t blockSize = kBlockSize);

// As above, with `slack` in place of the budget's own (load_budget.h), for tests.
// `overrun`, if not null, receives the most by which the load held more than its budget while
// records waited or once they were added (LoadBudget::overrun), which must be 0. Unless
// `searchesSmallBooks`, records are set aside however small the book (kSearchedBook).
int fill(Source& in, Phonebook::Book& book, std::size_t blockSize, std::size_t slack,
         std::size_t* overrun, bool searchesSmallBooks = true);

// Reads the book file's records, and hands each to `take(name, number)` in file order.
// These are the reads that fill() makes: the count, the character after it, then a name line and a
// number line for each record counted. A field that its read leaves alone keeps its default,
// "no name" or "no number". A template, so that what takes the records is inlined into the loop,
// and the benchmarks' floor (bench/append_floor.cc) runs the very loop that the load does.
// REQUIRES: no read of `reader` before.
template <typename Take>
void readRecords(Reader& reader, Take&& take) {
  const int count = reader.readCount();
  reader.skipByte();  // the separator, whatever it is; normally the count's line feed
  for (int turn = 0; turn < count; ++turn) {
    // Once the reader has failed or met the end of the file, every line read leaves its text alone,
    // so this turn and all later ones give the same default record. Stopping after the first of
    // them gives the same book and spares up to 2^31 useless turns.
    const bool exhausted = !reader.good();
    std::string_view name = "no name";
    std::string_view number = "no number";
    reader.readRecord(name, number);
    take(name, number);
    if (exhausted) {
      break;
    }
  }
}

}  // namespace book_file

#endif  // PHONEBOOK_BOOK_FILE_H_
