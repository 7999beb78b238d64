// The arena's slow path: new blocks, taken from the system a step at a time.

#include "arena.h"

#include <algorithm>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#define PHONEBOOK_HAVE_MMAP 1
#endif

constinit Arena bookArena;

namespace {

// Blocks start small, for the many small books, and double up to a size at
// which the cost of taking one no longer counts.
constexpr std::size_t kFirstBlockSize = std::size_t{16} << 10;
constexpr std::size_t kMaxBlockSize = std::size_t{8} << 20;
// Blocks this large are placed on huge-page boundaries, so that the kernel
// may back them with huge pages.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// How much of a block is made resident at once, ahead of use: one call
// instead of a page fault for every 4 KiB.
constexpr std::size_t kPopulateStep = kHugePage;

#if PHONEBOOK_HAVE_MMAP
// Fresh zeroed memory from the system, on a huge-page boundary when it is
// that large; nullptr if the system will not give it.
void* mapBlock(std::size_t size) {
  const std::size_t slack = size >= kHugePage ? kHugePage : 0;
  void* p = mmap(nullptr, size + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    return nullptr;
  }
  char* start = static_cast<char*>(p);
  if (slack != 0) {
    const auto at = reinterpret_cast<std::uintptr_t>(start);
    char* aligned = start + ((kHugePage - at % kHugePage) % kHugePage);
    if (aligned != start) {
      munmap(start, static_cast<std::size_t>(aligned - start));
    }
    const std::size_t tail = static_cast<std::size_t>(start + size + slack - (aligned + size));
    if (tail != 0) {
      munmap(aligned + size, tail);
    }
    start = aligned;
#ifdef MADV_HUGEPAGE
    madvise(start, size, MADV_HUGEPAGE);  // a hint: without it, 4 KiB pages
#endif
  }
  return start;
}

// Makes [from, to) resident; false if the system cannot do it in one call.
bool populate(char* from, char* to) {
#ifdef MADV_POPULATE_WRITE
  return madvise(from, static_cast<std::size_t>(to - from), MADV_POPULATE_WRITE) == 0;
#else
  (void)from;
  (void)to;
  return false;
#endif
}
#endif

}  // namespace

void* Arena::allocateSlow(std::size_t size, Kind kind) {
  Region& r = regions_[kind];
  // The rest of the newest block, made resident a step at a time so that a
  // big block costs resident memory only as it fills.
  while (r.limit < r.blockEnd && size > static_cast<std::size_t>(r.limit - r.next)) {
    // Whole steps from the block's start, which is page-aligned.
    const std::size_t done = static_cast<std::size_t>(r.limit - r.blockStart) / kPopulateStep;
    char* from = r.blockStart + done * kPopulateStep;
    char* to = std::min(r.blockEnd, from + kPopulateStep);
#if PHONEBOOK_HAVE_MMAP
    if (!populate(from, to)) {
      to = r.blockEnd;  // pages then come one fault at a time
    }
#endif
    r.limit = to;
  }
  if (size > static_cast<std::size_t>(r.limit - r.next) && size <= kChunkSize && reuseChunk(r)) {
    return allocateSlow(size, kind);
  }
  if (size > static_cast<std::size_t>(r.limit - r.next)) {
    // A new block; what is left of the old one (less than `size`) stays unused.
    const std::size_t blockSize =
        std::max({r.nextBlockSize, kFirstBlockSize, size + sizeof(BlockHeader)});
    r.nextBlockSize = std::min(blockSize * 2, kMaxBlockSize);
    void* memory = nullptr;
    bool mapped = false;
#if PHONEBOOK_HAVE_MMAP
    memory = mapBlock(blockSize);
    mapped = memory != nullptr;
#endif
    if (!mapped) {
      memory = ::operator new(blockSize);  // throws std::bad_alloc when out of memory
    }
    auto* header = ::new (memory) BlockHeader{newestBlock_, blockSize, mapped};
    newestBlock_ = header;
    ++blockCount_;
    r.blockStart = static_cast<char*>(memory);
    r.next = reinterpret_cast<char*>(header + 1);
    r.blockEnd = static_cast<char*>(memory) + blockSize;
    r.limit = mapped ? r.next : r.blockEnd;
    return allocateSlow(size, kind);
  }
  ++live_;
  void* result = r.next;
  r.next += size;
  return result;
}

void* Arena::takeChunk() {
  if (freeChunks_ != nullptr) {
    ++live_;
    char* chunk = freeChunks_;
    std::memcpy(&freeChunks_, chunk, sizeof(char*));
    return chunk;
  }
  return allocateSlow(kChunkSize, kAligned);
}

void Arena::giveChunk(void* chunk) noexcept {
  std::memcpy(chunk, &freeChunks_, sizeof(char*));
  freeChunks_ = static_cast<char*>(chunk);
  if (--live_ == 0) {
    releaseAll();
  }
}

bool Arena::reuseChunk(Region& r) noexcept {
  if (freeChunks_ == nullptr) {
    return false;
  }
  char* chunk = freeChunks_;
  std::memcpy(&freeChunks_, chunk, sizeof(char*));
  // The chunk is resident already, so all of it may be handed out at once.
  r.blockStart = r.next = chunk;
  r.limit = r.blockEnd = chunk + kChunkSize;
  return true;
}

void Arena::releaseAll() noexcept {
  while (newestBlock_ != nullptr) {
    BlockHeader* block = newestBlock_;
    newestBlock_ = block->previous;
#if PHONEBOOK_HAVE_MMAP
    if (block->mapped) {
      munmap(block, block->size);
      continue;
    }
#endif
    ::operator delete(block);
  }
  blockCount_ = 0;
  freeChunks_ = nullptr;
  for (Region& r : regions_) {
    r = Region();
  }
}
