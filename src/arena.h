// Memory for the book: its tree nodes, the bytes of its texts, and the loader's scratch.
//
// One arena serves the whole program (bookArena), so that its allocator has no state and a text
// stays the size of a std::string. It carves objects from blocks of its own and gives the blocks
// back to the system when its last object goes, but for a first mapped block that it keeps for the
// next book, and any the system refuses. Texts of up to kLargestArenaText bytes given back are
// handed out again by exact size; nodes given back are only counted. The program is
// single-threaded, and the arena has no locks.
//
// The memory tools see the arena as they see the heap (memory_tools.h): AddressSanitizer and
// memcheck report any access to memory that is not handed out, and under either tool each object
// is followed by a red zone, so that an overrun of one byte is caught too, into the next object.

#ifndef PHONEBOOK_ARENA_H_
#define PHONEBOOK_ARENA_H_

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "memory_tools.h"

class Arena {
 public:
  // Texts up to this size come from the blocks and are reused by size.
  static constexpr std::size_t kLargestArenaText = 256;
  // The smallest text: room for the link that keeps it while it waits for reuse.
  // A text's bytes are only allocated when it outgrows the string itself, so every text is larger.
  static constexpr std::size_t kSmallestText = sizeof(char*);
  // The alignment of every aligned object.
  static constexpr std::size_t kAlign = alignof(std::max_align_t);
  // The size of a region's first block, and the size up to which its blocks double.
  // An object too large for the next block takes a block made for it.
  static constexpr std::size_t kFirstBlockSize = std::size_t{16} << 10;
  static constexpr std::size_t kMaxBlockSize = std::size_t{8} << 20;
  // How far a region reaches into a block of huge pages at a time, and into any other block.
  // Each step is counted resident as the region reaches it, so that resident() follows what the
  // book uses rather than what its blocks reserve.
  static constexpr std::size_t kResidentStep = std::size_t{2} << 20;
  static constexpr std::size_t kSmallStep = std::size_t{64} << 10;
  // The regions, each with blocks of its own: texts, and aligned objects.
  static constexpr std::size_t kRegions = 2;

  constexpr Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Memory for a text of `size` bytes, with no alignment.
  // REQUIRES: size >= kSmallestText.
  void* allocateBytes(std::size_t size) {
    assert(size >= kSmallestText);
    if (size > kLargestArenaText) {
      void* p = ::operator new(size);
      ++heapTexts_;
      return p;
    }
    if (freeBytes_[size] != nullptr) {
      return reuseBytes(size);
    }
    void* p = carve(bytes_, memory_tools::withRedZone(size));
    memory_tools::lend(this, p, size);
    return p;
  }

  // Takes back `p` for reuse by the next text of its size.
  // With the last object, every block goes back (see returnBlocks()).
  // REQUIRES: `p` came from allocateBytes(size) and has not been given back since.
  void deallocateBytes(void* p, std::size_t size) noexcept {
    if (size > kLargestArenaText) {
      ::operator delete(p);
      --heapTexts_;
      return;
    }
    memory_tools::takeBack(this, p, memory_tools::withRedZone(size));
    push(freeBytes_[size], p);
    releaseObject();
  }

  // Memory for an object of `size` bytes aligned to kAlign, such as a tree node.
  void* allocateAligned(std::size_t size) {
    void* p = carve(aligned_, alignedSize(size));
    memory_tools::lend(this, p, size);
    return p;
  }

  // Takes back `p` without keeping it for reuse; with the last object, every block goes back.
  // REQUIRES: `p` came from allocateAligned(size) and has not been given back since.
  void deallocateAligned(void* p, std::size_t size) noexcept {
    memory_tools::takeBack(this, p, alignedSize(size));
    releaseObject();
  }

  // Scratch memory of kChunkSize bytes, aligned, for data needed only while the book is built.
  // Once given back, a chunk becomes room for later objects of either region before the region
  // counts another step resident, so that the book grows into memory already resident.
  static constexpr std::size_t kChunkSize = std::size_t{1} << 10;
  void* takeChunk();
  // REQUIRES: `chunk` came from takeChunk() and has not been given back since.
  void giveChunk(void* chunk) noexcept;

  // Bytes of the arena's blocks counted as resident and not given back to the system.
  // Each block counts its header and the part that its region has reached, in steps of up to
  // kResidentStep; a block kept for reuse counts whole. The pages of a step become resident as they
  // are first written, so the count runs at most a step per region ahead of the kernel's. Texts
  // larger than kLargestArenaText are not counted; they come from operator new.
  std::size_t resident() const { return resident_; }
  // The bytes of the chunks given back and not yet used again.
  // Objects of either region come from them before resident() rises at all.
  std::size_t freeChunkBytes() const { return freeChunkCount_ * kChunkSize; }
  // The most that resident() may rise at once.
  // It is each region's next step, in its block or the next one's first, with a block's header.
  std::size_t largestRise() const { return nextRise(bytes_) + nextRise(aligned_); }
  // Lets the next blocks of kHugePageBlock bytes or more be huge pages, until the last object goes.
  // Until then every block is kept off them, since the kernel backs a huge page whole, which a
  // small book does not save over the heap.
  void allowHugePages() { hugePages_ = true; }
  bool hugePagesAllowed() const { return hugePages_; }
  // The least block that may be a huge-page block.
  static constexpr std::size_t kHugePageBlock = kMaxBlockSize;

  // Whether giveBackWhole() may be called: no text lies on the heap, and no memory tool watches.
  // The tools see an object go only when it is given back itself.
  bool mayGiveBackWhole() const {
    return heapTexts_ == 0 && !memory_tools::kAddressSanitizer && !memory_tools::underValgrind;
  }
  // Takes back every object at once, and gives every block back as the last object's going does.
  // REQUIRES: mayGiveBackWhole(); no object handed out is used or given back afterwards.
  void giveBackWhole() noexcept;

  // The bytes that an aligned object of `size` bytes takes in a block, red zone included.
  static std::size_t alignedSize(std::size_t size) {
    return (memory_tools::withRedZone(size) + kAlign - 1) & ~(kAlign - 1);
  }

 private:
  // Reads and resets the counts that tests and bounds look at (arena_probe.h).
  friend class ArenaProbe;

  // A region of the arena, which bump-allocates from a span.
  // The span is the part of its newest block counted resident so far, or a chunk given back, which
  // is resident already and so comes first.
  struct Region {
    char* next = nullptr;           // first free byte of the span
    char* spanEnd = nullptr;        // end of the span
    bool onChunk = false;           // whether the span is a chunk given back
    char* blockNext = nullptr;      // while it is: the newest block's first free byte, if any
    char* blockStart = nullptr;     // the newest block; page-aligned when mapped
    char* blockEnd = nullptr;       // end of the newest block
    char* residentEnd = nullptr;    // end of what is resident of the newest block
    std::size_t step = 0;           // how far a step of the newest block reaches (kResidentStep,
                                    // or kSmallStep where no huge page backs it)
    std::size_t nextBlockSize = 0;  // least size of the next block; 0 before the first

    // Bytes that may be handed out without a step of the slow path.
    std::size_t room() const { return static_cast<std::size_t>(spanEnd - next); }
  };

  // The header that each block starts with.
  // It links the blocks in use for returnBlocks(), and the blocks kept for reuse.
  struct alignas(kAlign) BlockHeader {
    BlockHeader* previous;  // the block taken before this one, or the next block kept
    std::size_t size;       // bytes in the block, header included
    bool mapped;            // from mmap, rather than operator new
    bool huge;              // on huge-page boundaries, asked to be backed by huge pages
  };

  // Takes `size` bytes from the span of `r`, counted live and still hidden from the memory tools.
  // The fast path of every allocation that no free list serves.
  void* carve(Region& r, std::size_t size) {
    if (size > r.room()) {
      return allocateSlow(r, size);
    }
    ++live_;
    void* result = r.next;
    r.next += size;
    return result;
  }

  // Counts one object given back, and gives every block back with the last.
  // Every object given back comes through here, so its assert catches more objects given back than
  // were ever handed out; an object given back twice while others live is not caught here.
  void releaseObject() noexcept {
    assert(live_ > 0 && "more given back than handed out");
    if (--live_ == 0) {
      returnBlocks();
    }
  }

  // Pops from or pushes onto a list of free objects or chunks, linked through their first bytes.
  // The links need not be aligned (text bytes are not). A link is hidden from the memory tools but
  // while it is read or written.
  static char* pop(char*& list) {
    char* first = list;
    memory_tools::reveal(first, sizeof list);
    std::memcpy(&list, first, sizeof list);
    memory_tools::hide(first, sizeof list);
    return first;
  }
  static void push(char*& list, void* p) {
    memory_tools::reveal(p, sizeof list);
    std::memcpy(p, &list, sizeof list);
    memory_tools::hide(p, sizeof list);
    list = static_cast<char*>(p);
  }

  // The slow path of carve: a chunk given back, the rest of the newest block, or a new block.
  // They are tried in that order, and the newest block's rest is counted resident a step at a time.
  void* allocateSlow(Region& r, std::size_t size);

  // Gives every block back to the system but those releaseBlock() keeps, and starts afresh.
  // REQUIRES: nothing is handed out.
  void returnBlocks() noexcept;

  // Gives one block back to the system, or keeps it for reuse.
  // It keeps the first mapped block, of kFirstBlockSize, for the next book, and any block the
  // system refuses.
  void releaseBlock(BlockHeader* block) noexcept;

  // Empties the regions and the free lists, with only the spare blocks counted resident.
  void reset() noexcept;

  // The slow path of allocateBytes: a text of `size` bytes given back before.
  void* reuseBytes(std::size_t size);

  // Adds `bytes` to resident() and to the high-water mark if it rises past it.
  void countResident(std::size_t bytes) {
    resident_ += bytes;
    highWater_ = std::max(highWater_, resident_);
  }

  // What resident() rises by when `r` next reaches on.
  // It is the rest of its block's step, or its next block's first step and header.
  std::size_t nextRise(const Region& r) const;

  // Moves `r` onto a chunk given back, if there is one, and says whether it did.
  bool reuseChunk(Region& r) noexcept;

  // Moves `r` from a chunk given back, if it is on one, to the rest of its block's span.
  static void leaveChunk(Region& r) noexcept;

  // Counts the next step of the newest block of `r` resident and ends the span there.
  // REQUIRES: `r` is on its block, and has not reached the block's end.
  void reachNextStep(Region& r) noexcept;

  // Gives `r` a new block with room for `size` bytes: sized, taken and started.
  void addBlock(Region& r, std::size_t size);

  // The size, header included, of a new block of `r` with room for `size` bytes.
  // Records twice that, up to kMaxBlockSize, as the least size of the block after it.
  static std::size_t sizeBlock(Region& r, std::size_t size) noexcept;

  // A block kept for reuse of at least `size` bytes, taken off the spares, or nullptr.
  BlockHeader* takeSpare(std::size_t size) noexcept;

  // Fresh memory from the system for a block of `size` bytes, its header written but unlinked.
  // It is mapped, of huge pages if `huge`, or else from operator new, which throws std::bad_alloc
  // when out of memory.
  static BlockHeader* takeFresh(std::size_t size, bool huge);

  // Links `block` as the newest block in use and counts it; the first opens memcheck's pool.
  BlockHeader* linkBlock(BlockHeader* block) noexcept;

  // Makes `block` the newest block of `r`.
  // Its span is the whole block if `resident` (a spare block, counted resident since it was kept),
  // or else empty, to be reached a step at a time.
  static void startBlock(Region& r, BlockHeader* block, bool resident) noexcept;

  Region bytes_;                                          // texts
  Region aligned_;                                        // nodes and chunks
  std::array<char*, kLargestArenaText + 1> freeBytes_{};  // texts given back, by size
  char* freeChunks_ = nullptr;          // chunks given back, linked through themselves
  std::size_t freeChunkCount_ = 0;      // chunks in freeChunks_
  BlockHeader* newestBlock_ = nullptr;  // every block in use, newest first
  BlockHeader* spareBlocks_ = nullptr;  // blocks kept for reuse: the first, and any refused
  std::size_t blockCount_ = 0;          // blocks taken by the regions since the last return
  std::size_t live_ = 0;                // objects and chunks handed out, not given back
  std::size_t heapTexts_ = 0;           // texts handed out from operator new, not given back
  std::size_t resident_ = 0;            // see resident()
  std::size_t highWater_ = 0;           // the most resident_ has been since the probe's reset
  bool hugePages_ = false;              // see allowHugePages()
};

// The program's one arena.
extern constinit Arena bookArena;

#endif  // PHONEBOOK_ARENA_H_
