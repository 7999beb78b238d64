// The standard allocator over the program's arena, which the book's type names.

#ifndef PHONEBOOK_ARENA_ALLOCATOR_H_
#define PHONEBOOK_ARENA_ALLOCATOR_H_

#include <cassert>
#include <cstddef>
#include <limits>

#include "arena.h"

// A standard allocator over bookArena.
// It has no state: every copy and rebinding is equal, and containers and texts carry nothing extra.
template <typename T>
class ArenaAllocator {
 public:
  using value_type = T;

  ArenaAllocator() = default;
  // Implicit, as containers rebind allocators by conversion.
  template <typename U>
  // cppcheck-suppress noExplicitConstructor
  ArenaAllocator(const ArenaAllocator<U>& /*other*/) noexcept {}

  // Memory for `n` objects of T: text bytes unaligned, anything else aligned to Arena::kAlign.
  // REQUIRES: n * sizeof(T) fits a size_t, as strings check their length against max_size() and
  // nodes come one at a time.
  T* allocate(std::size_t n) {
    assert(n <= std::numeric_limits<std::size_t>::max() / sizeof(T));
    if constexpr (kBytes) {
      return static_cast<T*>(bookArena.allocateBytes(n * sizeof(T)));
    } else {
      return static_cast<T*>(bookArena.allocateAligned(n * sizeof(T)));
    }
  }

  // Gives back the memory of `n` objects at `p`.
  // REQUIRES: `p` came from allocate(n) and has not been given back since.
  void deallocate(T* p, std::size_t n) noexcept {
    if constexpr (kBytes) {
      bookArena.deallocateBytes(p, n * sizeof(T));
    } else {
      bookArena.deallocateAligned(p, n * sizeof(T));
    }
  }

  template <typename U>
  bool operator==(const ArenaAllocator<U>& /*other*/) const noexcept {
    return true;
  }

 private:
  static_assert(alignof(T) <= Arena::kAlign, "the arena aligns to max_align_t at most");
  // Texts' bytes need no alignment; everything else is aligned.
  static constexpr bool kBytes = alignof(T) == 1;
};

#endif  // PHONEBOOK_ARENA_ALLOCATOR_H_
