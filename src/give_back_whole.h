// A container on the program's arena given back whole, at the end of a run.

#ifndef PHONEBOOK_GIVE_BACK_WHOLE_H_
#define PHONEBOOK_GIVE_BACK_WHOLE_H_

#include <array>
#include <new>
#include <utility>

#include "arena.h"

// Empties `objects`, a container whose memory all comes from bookArena, and gives that memory back.
// It goes back whole where the arena may (Arena::giveBackWhole), or else object by object.
// REQUIRES: bookArena holds nothing but the memory of `objects`.
template <typename Container>
void giveBackWhole(Container& objects) noexcept {
  // cppcheck takes the arena's count and the memory tools' flags for constants.
  // cppcheck-suppress knownConditionTrueFalse
  if (!bookArena.mayGiveBackWhole()) {
    objects.clear();
    return;
  }
  // The container's insides are moved where no destructor walks them, and it is emptied (of
  // nothing, as a moved-from container is) before its memory goes.
  alignas(Container) static std::array<unsigned char, sizeof(Container)> grave;
  ::new (static_cast<void*>(grave.data())) Container(std::move(objects));
  objects.clear();
  bookArena.giveBackWhole();
}

#endif  // PHONEBOOK_GIVE_BACK_WHOLE_H_
