// Fuzzes the book-file reader with arbitrary file bytes. The book it builds must be the one the
// record-by-record stream read gives, whatever the block size and wherever a read error cuts the
// file, with unique names in unsigned byte order, and the arena's memory while it loads must stay
// within the bound it states in the book's entries. Give it inputs of up to 128 KiB
// (-max_len=131072) at once (-len_control=0), so that enough records come out of order for the
// builder to split them and to add them to the book before the end.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>

#include "arena.h"
#include "arena_probe.h"
#include "book_cost.h"
#include "book_file.h"
#include "book_file_builder.h"
#include "book_invariants.h"
#include "bytes_source.h"
#include "reference_load.h"

namespace {

bool sameBook(const Phonebook::Book& book, const Phonebook::Book& expected) {
  if (book.size() != expected.size()) {
    return false;
  }
  for (auto a = book.begin(), b = expected.begin(); a != book.end(); ++a, ++b) {
    if (a->first != b->first || a->second.number != b->second.number) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  std::istringstream referenceFile(bytes);
  Phonebook::Book expected;
  referenceLoad(referenceFile, expected);

  // The first byte picks a small block size too, so that block edges fall everywhere, and a small
  // slack for the load's budget, so that the records set aside are added to the book before the
  // end, or never wait; the usual sizes read the whole input at once and keep every record aside
  // to the end. Records wait only within the budget, and the arena holds no more than the
  // straightforward program would for the book, and the slack.
  const std::size_t small = size > 0 ? 1 + data[0] % 32 : 1;
  const std::size_t smallSlack = (std::size_t{256} << 10) + 4096 * small;
  for (const auto& [blockSize, slack] :
       {std::pair{small, smallSlack},
        std::pair{book_file::kBlockSize, book_file::LoadBudget::kSlack}}) {
    testing_support::BytesSource file(bytes);
    Phonebook::Book book;
    ArenaProbe::resetHighWater();
    const std::size_t before = bookArena.resident();
    std::size_t overrun = 1;
    // With the small sizes, records are set aside however small the book, so that the small books
    // of small inputs reach the buckets too.
    book_file::fill(file, book, blockSize, slack, &overrun, blockSize != small);
    if (overrun != 0 || (arenaCostsAsItDoesOutsideTheTools() &&
                         ArenaProbe::highWater() - before > plainCost(book) + slack)) {
      std::abort();
    }
    checkBook(book);
    if (!sameBook(book, expected)) {
      std::abort();
    }
  }

  // A read error at a place the last byte picks, with reads of a few bytes each, as from a pipe:
  // the book is the one the file cut there gives, and the error is told unless the load never read
  // that far.
  const std::size_t cut = size > 0 ? (size + 1) * data[size - 1] / 255 : 0;
  std::istringstream cutFile(bytes.substr(0, cut));
  Phonebook::Book cutExpected;
  referenceLoad(cutFile, cutExpected);
  testing_support::BytesSource failing(bytes, small, cut);
  Phonebook::Book book;
  const int error = book_file::fill(failing, book, book_file::kBlockSize);
  checkBook(book);
  if ((error != 0 && error != EIO) || !sameBook(book, cutExpected) ||
      (error == 0 && !sameBook(book, expected))) {
    std::abort();
  }
  return 0;
}
