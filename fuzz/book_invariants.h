// Checks that hold for every book, whatever it was built from. Each failed check aborts, which the
// fuzzer reports with the input that caused it.

#ifndef PHONEBOOK_FUZZ_BOOK_INVARIANTS_H_
#define PHONEBOOK_FUZZ_BOOK_INVARIANTS_H_

#include <algorithm>
#include <cstdlib>

#include "phonebook.h"

// Names strictly ascending as unsigned bytes (so also unique), and every entry's name equal to its
// key.
inline void checkBook(const Phonebook::Book& book) {
  const auto asBytes = [](char a, char b) {
    return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
  };
  const Text* previous = nullptr;
  for (const auto& [key, entry] : book) {
    if (entry.name != key) {
      std::abort();
    }
    if (previous != nullptr && !std::lexicographical_compare(previous->begin(), previous->end(),
                                                             key.begin(), key.end(), asBytes)) {
      std::abort();
    }
    previous = &key;
  }
}

// The cursor is on an entry exactly when the book is non-empty.
inline void checkCursor(const Phonebook& phonebook) {
  if (phonebook.entries.empty() != (phonebook.current == phonebook.entries.end())) {
    std::abort();
  }
  if (!phonebook.entries.empty() &&
      phonebook.entries.find(phonebook.current->first) != phonebook.current) {
    std::abort();
  }
}

#endif  // PHONEBOOK_FUZZ_BOOK_INVARIANTS_H_
