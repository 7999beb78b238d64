// Fuzzes the book-file reader with arbitrary file bytes. The book it builds must be the one the
// record-by-record stream read gives, whatever the block size, with unique names in unsigned byte
// order, and the arena's memory while it loads must stay within the bound it states in the book's
// entries. Give it inputs of up to 128 KiB (-max_len=131072) at once (-len_control=0), so that
// enough records come out of order for the builder to split them and to add them to the book
// before the end.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>

#include "arena.h"
#include "book_cost.h"
#include "book_file.h"
#include "book_invariants.h"
#include "reference_load.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  std::istringstream referenceFile(bytes);
  Phonebook::Book expected;
  referenceLoad(referenceFile, expected);

  // The first byte picks a small block size too, so that block edges fall everywhere, and a small
  // floor for the records set aside, so that they are added to the book before the end; the usual
  // sizes read the whole input at once and keep every record aside to the end.
  const std::size_t small = size > 0 ? 1 + data[0] % 32 : 1;
  const std::size_t smallFloor = 64 * small;
  for (const auto& [blockSize, asideFloor] :
       {std::pair{small, smallFloor},
        std::pair{book_file::kBlockSize, book_file::Builder::kAsideFloor}}) {
    std::istringstream file(bytes);
    Phonebook::Book book;
    bookArena.resetHighWater();
    const std::size_t before = bookArena.resident();
    book_file::fill(file, book, blockSize, asideFloor);
    if (bookArena.highWater() - before > costBound(book)) {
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
