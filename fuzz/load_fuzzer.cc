// Fuzzes the book-file reader with arbitrary file bytes. The book it builds must be the one the
// record-by-record stream read gives, whatever the block size, with unique names in unsigned byte
// order, and the arena's memory while it loads must stay within the bound it states. Give it inputs
// of up to 128 KiB (-max_len=131072), so that enough records come out of order for the builder to
// split them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "arena.h"
#include "book_file.h"
#include "book_invariants.h"
#include "reference_load.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  std::istringstream referenceFile(bytes);
  Phonebook::Book expected;
  referenceLoad(referenceFile, expected);

  // The first byte picks a small block size too, so that block edges fall everywhere; the usual
  // size reads the whole input at once.
  const std::size_t small = size > 0 ? 1 + data[0] % 32 : 1;
  // Each record read takes two line feeds, but the last, which may take none.
  const std::size_t records =
      static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) / 2 + 2;
  for (const std::size_t blockSize : {small, book_file::kBlockSize}) {
    std::istringstream file(bytes);
    Phonebook::Book book;
    bookArena.resetHighWater();
    const std::size_t before = bookArena.resident();
    book_file::fill(file, book, blockSize);
    if (bookArena.highWater() - before > Arena::boundFor(records, size)) {
      std::abort();
    }
    checkBook(book);
    if (book.size() != expected.size()) {
      std::abort();
    }
    for (auto a = book.begin(), b = expected.begin(); a != book.end(); ++a, ++b) {
      if (a->first != b->first || a->second.number != b->second.number) {
        std::abort();
      }
    }
  }
  return 0;
}
