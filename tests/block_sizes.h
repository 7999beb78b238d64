// The block sizes the tests of the book file cut a file into: the smallest ones, so that a block's
// end falls inside every count, line and line end, one between, and the reader's own.

#ifndef PHONEBOOK_TESTS_BLOCK_SIZES_H_
#define PHONEBOOK_TESTS_BLOCK_SIZES_H_

#include <cstddef>

#include "book_file.h"

namespace testing_support {

inline constexpr std::size_t kBlockSizes[] = {1, 2, 3, 5, 7, 8, 64, book_file::kBlockSize};

}  // namespace testing_support

#endif  // PHONEBOOK_TESTS_BLOCK_SIZES_H_
