// Reading the book file apart from the file itself, so that tests and the fuzzer can feed it any
// source of bytes and any block size.

#ifndef PHONEBOOK_BOOK_FILE_H_
#define PHONEBOOK_BOOK_FILE_H_

#include <cstddef>

#include "book_file_builder.h"
#include "book_file_source.h"
#include "phonebook.h"

namespace book_file {

// Large enough that reads cost little per record, small enough not to count in the peak memory of a
// big book.
inline constexpr std::size_t kBlockSize = std::size_t{256} << 10;

// Reads a book file from `in`, up to `blockSize` bytes at a time, and adds its records to `book`:
// exactly the book that a formatted read of the count, one thrown-away character and two line reads
// per record would give. Reads no further than those reads need. A read of `in` that fails ends the
// file at the last byte it delivered; the result is then its errno, and 0 otherwise.
// `asideFloor` is the builder's (book_file_builder.h), for tests.
// REQUIRES: `book` is empty (the builder asserts it); blockSize >= 1 (the reader asserts it).
int fill(Source& in, Phonebook::Book& book, std::size_t blockSize = kBlockSize,
         std::size_t asideFloor = Builder::kAsideFloor);

}  // namespace book_file

#endif  // PHONEBOOK_BOOK_FILE_H_
