// Synthetic input for the benchmarks and the tests: book files, the same bytes for the same seed,
// and the command script that times the turns of the dialogue.

#ifndef PHONEBOOK_TESTING_SYNTHETIC_BOOK_H_
#define PHONEBOOK_TESTING_SYNTHETIC_BOOK_H_

#include <cstdint>
#include <string>
#include <vector>

// How the names of a book spread over the byte values, for books that stress the load in
// different ways. Numbers look like "+1 555 0123456", or as long as the names where a spread fixes
// the size of its texts.
enum class Spread {
  kNames,     // "Lastname, Firstname 12345678" of 4,000 surnames: a few dozen first byte pairs
  kEven,      // 16 letters and digits drawn evenly: thousands of first byte pairs
  kSurnames,  // "Lastname, Firstname 12345678" of 40 surnames: long shared prefixes
  kPairs,     // every pair of first bytes equally likely, then 6 letters
  kPrefix,    // one 20-byte prefix, then 8 digits
  kDigits,    // 10 digits
  kBytes,     // 4 to 30 random bytes, NUL and high bytes included (never a line feed)
  // Books that make the ordering work degenerate, each with its worst case in some order:
  kFew,     // 10 names of kNames' kind, repeated: "reversed" repeats names that sort before
  kNested,  // shared beginnings nested nine deep (first differences at bytes 7, 15, 30, 60, 100,
            // 150, 200, 250 and 300), then 2 digits: repeats past 51,200 records
  kChain,   // "a", "aa", ... up to 10,000 bytes, then again: names that begin one another
  kLong,    // 200 to 2,000 random letters: texts longer than the arena keeps
  kMega,    // names and numbers that share 64 MiB: a few dozen records of a megabyte each
  kHuge,    // the first name 32 MiB long, the rest as kNames: one huge line
  // Books at the loader's and the arena's boundaries, as degenerate as those above:
  kWide,    // 247 random letters and digits: a record set aside takes 510 bytes, so that no two
            // share a 1 KiB chunk
  kStep,    // kNames' kind in 39 bytes, digits filling the rest: at about 17,500 records in name
            // order the arena's two regions have just entered their first huge-page block
  kTails,   // one 60-byte beginning, then 6 digits: names that their first bytes do not tell
            // apart, distinct up to a million of them
  kWidest,  // 256 random letters and digits: the longest text the arena keeps
};

// The name of a spread, as make_book takes it, and back; false for a name that is none.
const char* spreadName(Spread spread);
bool spreadNamed(const std::string& name, Spread& spread);
// The names of every spread, in the order of the enumeration.
std::vector<std::string> spreadNames();

// The order of a book's records in its file. kRepeated makes half the records, writes them in name
// order, then again, shuffled: half the file repeats names of the book, out of name order.
enum class Order { kSorted, kShuffled, kReversed, kRepeated };

// The same for orders: "sorted", "shuffled", "reversed", "repeated".
const char* orderName(Order order);
bool orderNamed(const std::string& name, Order& order);
std::vector<std::string> orderNames();

// A book file of `entries` records whose names spread as `spread` says, in `order`; kRepeated
// writes 2 (entries / 2) records, and its count line says so.
std::string syntheticBook(long entries, Order order, Spread spread, std::uint64_t seed);

// A book of kNames, in name order or shuffled.
inline std::string syntheticBook(long entries, bool shuffled, std::uint64_t seed) {
  return syntheticBook(entries, shuffled ? Order::kShuffled : Order::kSorted, Spread::kNames, seed);
}

// `turns` commands for a run on `book`, a book file, then a quit: in turn a next, a search that
// finds the book's first name, a search that finds nothing, and a character that is no command.
std::string commandScript(const std::string& book, long turns);

#endif  // PHONEBOOK_TESTING_SYNTHETIC_BOOK_H_
