// Synthetic input for the benchmarks: book files, the same bytes for the same seed, and the command
// script that times the turns of the dialogue.

#ifndef PHONEBOOK_BENCH_SYNTHETIC_BOOK_H_
#define PHONEBOOK_BENCH_SYNTHETIC_BOOK_H_

#include <cstdint>
#include <string>

// A book file of `entries` records, in name order or shuffled. Names (about 22 bytes) look like
// "Lastname, Firstname 12345678", numbers like "+1 555 0123456".
std::string syntheticBook(long entries, bool shuffled, std::uint64_t seed);

// `turns` commands for a run on `book`, a book file, then a quit: in turn a next, a search that
// finds the book's first name, a search that finds nothing, and a character that is no command.
std::string commandScript(const std::string& book, long turns);

#endif  // PHONEBOOK_BENCH_SYNTHETIC_BOOK_H_
