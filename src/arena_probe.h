// The arena's counts that the tests and the loader's bounds look at, kept apart from its contract.

#ifndef PHONEBOOK_ARENA_PROBE_H_
#define PHONEBOOK_ARENA_PROBE_H_

#include <bit>
#include <cstddef>

#include "arena.h"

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

  // The most that Arena::resident() reaches while objects are handed out of fresh memory.
  // Their rooms add up to `objectBytes`.
  static std::size_t residentFor(std::size_t objectBytes) {
    // The objects, the step that each region counts ahead of use, and each block's header and the
    // end it leaves unused. Each region's blocks double from kFirstBlockSize to kMaxBlockSize;
    // every block before a region's newest is full but for its header and an end too short for
    // the next object, at most a chunk with its red zone.
    const std::size_t perBlock = sizeof(Arena::BlockHeader) + Arena::alignedRoom(Arena::kChunkSize);
    constexpr std::size_t kGrowingBlocks =
        std::countr_zero(Arena::kMaxBlockSize / Arena::kFirstBlockSize);
    const std::size_t mostBlocks =
        Arena::kRegions * (kGrowingBlocks + 1) + objectBytes / (Arena::kMaxBlockSize - perBlock);
    return objectBytes + Arena::kRegions * Arena::kResidentStep + mostBlocks * perBlock;
  }
};

#endif  // PHONEBOOK_ARENA_PROBE_H_
