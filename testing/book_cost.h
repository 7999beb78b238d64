// What a loaded book may cost, as the loader states it: its bound in the book's own entries and the
// bytes of their texts, whatever the file held besides.

#ifndef PHONEBOOK_TESTING_BOOK_COST_H_
#define PHONEBOOK_TESTING_BOOK_COST_H_

#include <cstddef>

#include "book_file_builder.h"
#include "phonebook.h"

inline std::size_t costBound(const Phonebook::Book& book) {
  std::size_t textBytes = 0;
  for (const auto& [name, entry] : book) {
    textBytes += name.size() + entry.number.size();
  }
  return book_file::Builder::residentBound(book.size(), textBytes);
}

#endif  // PHONEBOOK_TESTING_BOOK_COST_H_
