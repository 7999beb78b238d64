// The arena's counts that the tests and the loader's bounds look at, kept apart from its contract.

#ifndef PHONEBOOK_ARENA_PROBE_H_
#define PHONEBOOK_ARENA_PROBE_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "arena.h"

#if __has_include(<sys/mman.h>) && __has_include(<unistd.h>)
#include <sys/mman.h>
#include <unistd.h>
#define PHONEBOOK_HAVE_MINCORE 1
#else
#define PHONEBOOK_HAVE_MINCORE 0
#endif

// Reads bookArena's counts, and resets its high-water mark.
class ArenaProbe {
 public:
  // Objects and chunks handed out and not yet given back.
  static std::size_t live() { return bookArena.live_; }

  // Blocks taken by the regions since the last return of every block.
  // A block kept for reuse is not counted until a region takes it again.
  static std::size_t blocksInUse() { return bookArena.blockCount_; }

  // The most that Arena::resident() has been since the last resetHighWater().
  static std::size_t highWater() { return bookArena.highWater_; }
  static void resetHighWater() { bookArena.highWater_ = bookArena.resident_; }

  // Bytes of the arena's blocks, in use or kept, that the kernel has resident, page by page, or
  // nothing where the kernel does not say.
  static std::size_t kernelResident() {
    std::size_t bytes = 0;
#if PHONEBOOK_HAVE_MINCORE
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const auto count = [&bytes, page](const Arena::BlockHeader* block) {
      for (; block != nullptr; block = block->previous) {
        // From the start of the block's first page, which mincore wants.
        const char* first = reinterpret_cast<const char*>(block);
        char* start = const_cast<char*>(first) - reinterpret_cast<std::uintptr_t>(first) % page;
        const std::size_t length = static_cast<std::size_t>(first - start) + block->size;
        std::vector<unsigned char> pages((length + page - 1) / page);
        if (mincore(start, length, pages.data()) == 0) {
          for (const unsigned char p : pages) {
            bytes += (p & 1) != 0 ? page : 0;
          }
        }
      }
    };
    count(bookArena.newestBlock_);
    count(bookArena.spareBlocks_);
#endif
    return bytes;
  }

  // The most that Arena::resident() reaches while objects are handed out of fresh memory.
  // Their aligned sizes add up to `objectBytes`.
  static std::size_t residentFor(std::size_t objectBytes) {
    // The objects, the step that each region counts ahead of use, and each block's header and the
    // end it leaves unused. Each region's blocks double from kFirstBlockSize to kMaxBlockSize;
    // every block before a region's newest is full but for its header and an end too short for
    // the next object, at most a chunk with its red zone.
    const std::size_t perBlock = sizeof(Arena::BlockHeader) + Arena::alignedSize(Arena::kChunkSize);
    constexpr std::size_t kGrowingBlocks =
        std::countr_zero(Arena::kMaxBlockSize / Arena::kFirstBlockSize);
    const std::size_t mostBlocks =
        Arena::kRegions * (kGrowingBlocks + 1) + objectBytes / (Arena::kMaxBlockSize - perBlock);
    return objectBytes + Arena::kRegions * Arena::kResidentStep + mostBlocks * perBlock;
  }
};

#endif  // PHONEBOOK_ARENA_PROBE_H_
