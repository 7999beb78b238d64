// Synthetic book files for the benchmarks, the same bytes for the same seed.

#ifndef PHONEBOOK_BENCH_SYNTHETIC_BOOK_H_
#define PHONEBOOK_BENCH_SYNTHETIC_BOOK_H_

#include <cstdint>
#include <string>

// A book file of `entries` records, in name order or shuffled. Names look
// like "Lastname, Firstname 12345678" (about 22 bytes), numbers like
// "+1 555 0123456".
std::string syntheticBook(long entries, bool shuffled, std::uint64_t seed);

#endif  // PHONEBOOK_BENCH_SYNTHETIC_BOOK_H_
