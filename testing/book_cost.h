// What a loaded book would cost the straightforward program, in the load budget's model of its
// heap: the budget the load is held to, once its slack is added.

#ifndef PHONEBOOK_TESTING_BOOK_COST_H_
#define PHONEBOOK_TESTING_BOOK_COST_H_

#include <cstddef>

#include "load_budget.h"
#include "memory_tools.h"
#include "phonebook.h"

inline std::size_t plainCost(const Phonebook::Book& book) {
  std::size_t bytes = 0;
  for (const auto& [name, entry] : book) {
    bytes += book_file::LoadBudget::plainEntryBytes(name.size(), entry.number.size());
  }
  return bytes;
}

// Whether the arena's memory is what the promise counts: under the memory tools each object has a
// red zone after it, which the straightforward program's heap would have too.
inline bool arenaCostsAsItDoesOutsideTheTools() {
  return !memory_tools::kAddressSanitizer && !memory_tools::underValgrind;
}

#endif  // PHONEBOOK_TESTING_BOOK_COST_H_
