// The phone book's life: the streams it is made with, and the end of its memory.

#include "phonebook.h"

#include <cassert>
#include <cstddef>
#include <iostream>

#include "arena_probe.h"
#include "give_back_whole.h"

namespace {

#ifndef NDEBUG
// The arena's objects that `book` holds: each entry's node, and each text that outgrew its string
// and is not long enough for the heap.
std::size_t arenaObjects(const Phonebook::Book& book) {
  const auto inArena = [](const Text& text) {
    return text.capacity() > 15 && text.capacity() + 1 <= Arena::kLargestArenaText;
  };
  std::size_t objects = 0;
  for (const auto& [key, entry] : book) {
    objects += 1 + inArena(key) + inArena(entry.name) + inArena(entry.number);
  }
  return objects;
}
#endif

}  // namespace

// std::cin is tied to std::cout, so each read first flushes the prompt.
Phonebook::Phonebook() : Phonebook(std::cin, std::cout, std::cerr) {}

Phonebook::Phonebook(std::istream& in, std::ostream& out) : Phonebook(in, out, std::cerr) {}

Phonebook::Phonebook(std::istream& in, std::ostream& out, std::ostream& err)
    : in_(in), out_(out), err_(err) {}

// At the end of a run, giving the memory back whole spares a book of millions a walk of every
// entry.
void Phonebook::giveBack() {
  assert(ArenaProbe::live() == arenaObjects(entries) && "the arena holds more than the book");
  giveBackWhole(entries);
  current = entries.end();
}
