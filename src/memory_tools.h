// What the arena tells AddressSanitizer and valgrind's memcheck about the memory it manages.
//
// Both tools see only what malloc and operator new hand out. The arena carves its objects from
// blocks of its own, so without these calls an overrun into the next text, a read of a text that
// waits for reuse or a write into a chunk given back would go unseen. Outside both tools every
// call here costs one test of a flag asked for once.

#ifndef PHONEBOOK_MEMORY_TOOLS_H_
#define PHONEBOOK_MEMORY_TOOLS_H_

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define PHONEBOOK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PHONEBOOK_ASAN 1
#endif
#endif
#ifndef PHONEBOOK_ASAN
#define PHONEBOOK_ASAN 0
#endif

#if PHONEBOOK_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace memory_tools {

// memcheck's client requests, one each, and the question whether the program runs under valgrind.
// Out of line, in memory_tools.cc, so that valgrind's header stays out of every other unit.
namespace memcheck {
bool running();
[[gnu::cold]] void noAccess(void* p, std::size_t size);
[[gnu::cold]] void defined(void* p, std::size_t size);
[[gnu::cold]] void createPool(const void* pool);
[[gnu::cold]] void destroyPool(const void* pool);
[[gnu::cold]] void alloc(const void* pool, void* p, std::size_t size);
[[gnu::cold]] void free(const void* pool, void* p);
}  // namespace memcheck

// Whether the program runs under valgrind, asked once; the requests are made only when it is set.
// An inline variable, so that it is set before any object that a unit including this header
// defines after it, such as a text made at start-up.
inline const bool underValgrind = memcheck::running();

// Whether this build has AddressSanitizer.
inline constexpr bool kAddressSanitizer = PHONEBOOK_ASAN != 0;

// Bytes left unhanded after each object under either tool.
// An overrun then lands on memory the tool watches: AddressSanitizer's poison, or bytes memcheck
// was never told are lent. As on the heap, an overrun into the next object is reported, not lost in
// it. AddressSanitizer's shadow has 8-byte granules, so its objects also start on 8-byte
// boundaries; memcheck's is byte by byte.
inline constexpr std::size_t kRedZone = 8;

// The bytes an object of `size` bytes takes in a block with its red zone.
// Under either tool that is itself and kRedZone, to a whole granule under AddressSanitizer; outside
// both, exactly `size`.
inline std::size_t withRedZone(std::size_t size) {
#if PHONEBOOK_ASAN
  return (size + kRedZone + 7) & ~std::size_t{7};
#else
  return underValgrind ? size + kRedZone : size;
#endif
}

// Memory that is handed out to nobody: every access to it is an error.
// It is a new block, a chunk waiting for reuse, or a free list's link once written.
inline void hide([[maybe_unused]] void* p, [[maybe_unused]] std::size_t size) {
#if PHONEBOOK_ASAN
  ASAN_POISON_MEMORY_REGION(p, size);
#endif
  if (underValgrind) [[unlikely]] {
    memcheck::noAccess(p, size);
  }
}

// Memory the arena itself reads or writes while it is hidden: a free list's link.
inline void reveal([[maybe_unused]] void* p, [[maybe_unused]] std::size_t size) {
#if PHONEBOOK_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, size);
#endif
  if (underValgrind) [[unlikely]] {
    memcheck::defined(p, size);
  }
}

// Opens and closes memcheck's pool `pool`, whose objects it knows by their addresses.
// `pool` is any address that outlives the pool; the arena uses itself. The pool lives from the
// arena's first block until its blocks go back.
inline void openPool([[maybe_unused]] const void* pool) {
  if (underValgrind) [[unlikely]] {
    memcheck::createPool(pool);
  }
}
inline void closePool([[maybe_unused]] const void* pool) {
  if (underValgrind) [[unlikely]] {
    memcheck::destroyPool(pool);
  }
}

// An object of `size` bytes handed out at `p`: usable, and uninitialised until written.
inline void lend([[maybe_unused]] const void* pool, [[maybe_unused]] void* p,
                 [[maybe_unused]] std::size_t size) {
#if PHONEBOOK_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, size);
#endif
  if (underValgrind) [[unlikely]] {
    memcheck::alloc(pool, p, size);
  }
}

// The object at `p` given back, with the `taken` bytes it took.
// Every access to it is an error until it is lent again.
inline void takeBack([[maybe_unused]] const void* pool, [[maybe_unused]] void* p,
                     [[maybe_unused]] std::size_t taken) {
#if PHONEBOOK_ASAN
  ASAN_POISON_MEMORY_REGION(p, taken);
#endif
  if (underValgrind) [[unlikely]] {
    memcheck::free(pool, p);
  }
}

}  // namespace memory_tools

#endif  // PHONEBOOK_MEMORY_TOOLS_H_
