// What an entry of the book costs the arena and the heap, for the load's budget (load_budget.h).

#ifndef PHONEBOOK_ENTRY_COST_H_
#define PHONEBOOK_ENTRY_COST_H_

#include <cstddef>

#include "arena.h"
#include "load_budget.h"
#include "phonebook.h"

namespace book_file {

// Whether the arena holds a text of `size` bytes outside its string.
// It does when the text is longer than a string holds and, with its terminating NUL, no longer than
// the arena keeps.
inline bool inArenaText(std::size_t size) {
  return size > kInlineText && size < Arena::kLargestArenaText;
}

// A node of the book.
inline constexpr std::size_t kNodeSize = kTreeNodeBytes<Phonebook::Book::value_type>;
#if defined(__GLIBCXX__)
static_assert(sizeof(std::_Rb_tree_node<Phonebook::Book::value_type>) == kNodeSize);
#endif

// What an entry costs the arena: its node, and its key, name and number where the arena holds them.
// Each text costs its length and a terminating NUL. Short texts lie in their strings, and long ones
// come from the heap, which the records' chunks given back do not serve.
inline std::size_t arenaEntryBytes(std::size_t nameSize, std::size_t numberSize) {
  const auto text = [](std::size_t size) {
    return inArenaText(size) ? memory_tools::withRedZone(size + 1) : 0;
  };
  return Arena::alignedSize(kNodeSize) + 2 * text(nameSize) + text(numberSize);
}

// What the heap takes for an entry's key, name and number, where the arena does not keep them.
inline std::size_t heapEntryBytes(std::size_t nameSize, std::size_t numberSize) {
  const auto text = [](std::size_t size) {
    return size >= Arena::kLargestArenaText ? LoadBudget::heapTextBytes(size) : 0;
  };
  return 2 * text(nameSize) + text(numberSize);
}

// Counts an entry that joined the book in `budget`, with its texts that the heap holds: its key
// and name, and its number.
inline void countEntry(LoadBudget& budget, std::size_t nameSize, std::size_t numberSize) {
  budget.addEntry(nameSize, numberSize);
  if (nameSize >= Arena::kLargestArenaText) {
    budget.tookFromHeap(nameSize + 1);
    budget.tookFromHeap(nameSize + 1);
  }
  if (numberSize >= Arena::kLargestArenaText) {
    budget.tookFromHeap(numberSize + 1);
  }
}

}  // namespace book_file

#endif  // PHONEBOOK_ENTRY_COST_H_
