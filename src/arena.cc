// The arena's slow paths: new blocks, taken from the system whole and counted resident a step at a
// time as they fill, and their return.
//
// A book holds up to millions of small objects that live about as long as the book. Carving them
// from large blocks saves a malloc and its per-chunk header for each, keeps the texts of one entry
// next to each other, and gives all of them back at once. Text bytes and nodes come from separate
// regions, so that a text takes exactly its length plus one and a node needs no padding.
// Texts given back early (an edit's old number, an add of a name already in the book, a search's
// text) are kept by exact size and handed out again; texts longer than kLargestArenaText go to
// operator new. Nodes are never given back before their book goes, so they are only counted. The
// loader's scratch chunks come from here too, and once they are given back the book grows into
// them before its regions count another step resident.
//
// When the last object goes, every block goes back to the system but the first, if it is of
// kFirstBlockSize and no other block is kept, which is kept for the next book where blocks are
// mapped: a run of commands on an empty book would otherwise map and unmap a block for each text it
// reads. A block the system will not take back is kept too, and serves as a later block.

#include "arena.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <utility>

// Under AddressSanitizer blocks come from operator new: its heap keeps freed blocks in quarantine,
// so a read after the last book is gone is reported with the stacks that took and freed the block,
// where an unmapped block would only fault, or be mapped again and read unseen.
#if __has_include(<sys/mman.h>) && !PHONEBOOK_ASAN
#include <sys/mman.h>
#define PHONEBOOK_HAVE_MMAP 1
#endif

constinit Arena bookArena;

namespace {

// Blocks of kHugePageBlock bytes or more, once the book saves enough over the heap to pay for a
// huge page ahead in each region (allowHugePages), are placed on huge-page boundaries and asked to
// be backed by huge pages, which a large book's load reaches in fewer misses of the address cache
// (ledger: huge-page-blocks); smaller ones would cost a huge page each beyond what they hold.
// Every other block is asked not to be: the kernel backs a huge page whole at its first write,
// and in the mode that gives them to every mapping it would back pages that no step has counted,
// across a block and its neighbours (ledger: small-blocks-off-huge-pages).
constexpr std::size_t kHugePage = std::size_t{2} << 20;
static_assert(Arena::kResidentStep == kHugePage, "a step of a huge-page block is a huge page");
static_assert(Arena::kHugePageBlock % kHugePage == 0, "a huge-page block is made of huge pages");

// Fresh zeroed memory from the system, on a huge-page boundary if `huge`; nullptr if the system
// will not give it, or has no mmap.
void* mapBlock(std::size_t size, bool huge) {
#if PHONEBOOK_HAVE_MMAP
  const std::size_t slack = huge ? kHugePage : 0;
  void* p = mmap(nullptr, size + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    return nullptr;
  }
  char* start = static_cast<char*>(p);
  if (slack != 0) {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(start) % kHugePage;
    char* aligned = start + (at == 0 ? 0 : kHugePage - at);
    if (aligned != start) {
      munmap(start, static_cast<std::size_t>(aligned - start));
    }
    // The slack past the block: never empty, since `aligned` is less than a huge page on.
    munmap(aligned + size, static_cast<std::size_t>(start + slack - aligned));
    start = aligned;
  }
  // Hints: some kernels give huge pages only if asked, others to every mapping not asked to go
  // without.
#if defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
  madvise(start, size, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#endif
  return start;
#else
  (void)size;
  (void)huge;
  return nullptr;
#endif
}

}  // namespace

void* Arena::allocateSlow(Region& r, std::size_t size) {
  // Memory that is resident already comes first: a chunk given back, then the rest of the newest
  // block's resident span. So the book grows into the loader's scratch instead of beside it.
  if (size <= kChunkSize && reuseChunk(r)) {
    return carve(r, size);
  }
  leaveChunk(r);
  for (;;) {
    // The rest of the newest block, a step at a time, so that a big block counts as resident only
    // as it fills. The step is also how far a region runs on the fast path before it comes back
    // here and looks for chunks given back: a longer step would take fresh pages while chunks
    // wait, and raise the peak.
    while (r.residentEnd < r.blockEnd && size > r.room()) {
      reachNextStep(r);
    }
    if (size <= r.room()) {
      return carve(r, size);
    }
    // A new block, which the next round serves from; what is left of the old one (less than
    // `size`) stays unused.
    addBlock(r, size);
  }
}

void Arena::leaveChunk(Region& r) noexcept {
  if (!r.onChunk) {
    return;
  }
  r.onChunk = false;
  r.next = r.blockNext;
  r.spanEnd = r.residentEnd;
}

void Arena::reachNextStep(Region& r) noexcept {
  // The kernel makes the pages resident as they are first written. Whole steps from the block's
  // start.
  const std::size_t done = static_cast<std::size_t>(r.residentEnd - r.blockStart) / r.step;
  char* to = std::min(r.blockEnd, r.blockStart + (done + 1) * r.step);
  countResident(static_cast<std::size_t>(to - r.residentEnd));
  r.spanEnd = r.residentEnd = to;
}

std::size_t Arena::nextRise(const Region& r) const {
  if (r.residentEnd < r.blockEnd) {
    return std::min(r.step, static_cast<std::size_t>(r.blockEnd - r.residentEnd));
  }
  const bool huge = hugePages_ && std::max(r.nextBlockSize, kFirstBlockSize) >= kHugePageBlock;
  return (huge ? kResidentStep : kSmallStep) + sizeof(BlockHeader);
}

void Arena::addBlock(Region& r, std::size_t size) {
  const std::size_t blockSize = sizeBlock(r, size);
  // A spare block serves first, then fresh memory.
  if (BlockHeader* spare = takeSpare(blockSize)) {
    startBlock(r, linkBlock(spare), true);
    return;
  }
  BlockHeader* fresh = takeFresh(blockSize, hugePages_ && blockSize >= kHugePageBlock);
  countResident(sizeof(BlockHeader));  // its header, written; a spare is counted whole already
  startBlock(r, linkBlock(fresh), false);
}

// Blocks start small, for the many small books, and double up to a size at which the cost of taking
// one no longer counts.
std::size_t Arena::sizeBlock(Region& r, std::size_t size) noexcept {
  const std::size_t blockSize =
      std::max({r.nextBlockSize, kFirstBlockSize, size + sizeof(BlockHeader)});
  r.nextBlockSize = std::min(blockSize * 2, kMaxBlockSize);
  return blockSize;
}

Arena::BlockHeader* Arena::takeSpare(std::size_t size) noexcept {
  for (BlockHeader** link = &spareBlocks_; *link != nullptr; link = &(*link)->previous) {
    if ((*link)->size >= size) {
      return std::exchange(*link, (*link)->previous);
    }
  }
  return nullptr;
}

Arena::BlockHeader* Arena::takeFresh(std::size_t size, bool huge) {
  void* memory = mapBlock(size, huge);
  const bool mapped = memory != nullptr;
  if (!mapped) {
    memory = ::operator new(size);  // throws std::bad_alloc when out of memory
  }
  auto* block = static_cast<BlockHeader*>(memory);
  *block = BlockHeader{nullptr, size, mapped, mapped && huge};
  return block;
}

Arena::BlockHeader* Arena::linkBlock(BlockHeader* block) noexcept {
  if (newestBlock_ == nullptr) {
    memory_tools::openPool(this);
  }
  block->previous = newestBlock_;
  newestBlock_ = block;
  ++blockCount_;
  return block;
}

// In a block of huge pages a step is a huge page, which the kernel backs whole at its first write;
// in any other block, which the kernel backs a small page at a time, it is kSmallStep.
void Arena::startBlock(Region& r, BlockHeader* block, bool resident) noexcept {
  r.blockStart = reinterpret_cast<char*>(block);
  r.next = reinterpret_cast<char*>(block + 1);
  r.onChunk = false;
  r.blockEnd = r.blockStart + block->size;
  r.step = block->huge ? kResidentStep : kSmallStep;
  r.spanEnd = r.residentEnd = resident ? r.blockEnd : r.next;
  memory_tools::hide(r.next, static_cast<std::size_t>(r.blockEnd - r.next));
}

void* Arena::reuseBytes(std::size_t size) {
  ++live_;
  void* p = pop(freeBytes_[size]);
  memory_tools::lend(this, p, size);
  return p;
}

// Chunks are small, so that scratch in many small pieces (a bucket of one record) costs little.
void* Arena::takeChunk() {
  void* chunk = nullptr;
  if (freeChunks_ != nullptr) {
    ++live_;
    --freeChunkCount_;
    chunk = pop(freeChunks_);
  } else {
    chunk = carve(aligned_, alignedSize(kChunkSize));
  }
  memory_tools::lend(this, chunk, kChunkSize);
  return chunk;
}

void Arena::giveChunk(void* chunk) noexcept {
  memory_tools::takeBack(this, chunk, kChunkSize);
  push(freeChunks_, chunk);
  ++freeChunkCount_;
  releaseObject();
}

bool Arena::reuseChunk(Region& r) noexcept {
  if (freeChunks_ == nullptr) {
    return false;
  }
  --freeChunkCount_;
  char* chunk = pop(freeChunks_);
  if (!r.onChunk) {
    r.onChunk = true;
    r.blockNext = r.next;  // the block's free bytes wait until the chunks given back are used up
  }
  r.next = chunk;
  r.spanEnd = chunk + kChunkSize;
  return true;
}

void Arena::returnBlocks() noexcept {
  assert(live_ == 0);
  if (newestBlock_ != nullptr) {
    memory_tools::closePool(this);
  }
  while (newestBlock_ != nullptr) {
    releaseBlock(std::exchange(newestBlock_, newestBlock_->previous));
  }
  reset();
}

// For the end of a book as large as millions of entries, which would otherwise be given back one by
// one, each a miss of the caches (ledger: book-given-back-whole).
void Arena::giveBackWhole() noexcept {
  assert(mayGiveBackWhole());
  live_ = 0;
  returnBlocks();
}

void Arena::releaseBlock(BlockHeader* block) noexcept {
#if PHONEBOOK_HAVE_MMAP
  if (block->mapped) {
    // The first block, kept for the next book (see the top of this file; ledger: first-block-kept).
    const bool keep =
        block->previous == nullptr && block->size == kFirstBlockSize && spareBlocks_ == nullptr;
    if (keep || munmap(block, block->size) != 0) {
      block->previous = spareBlocks_;
      spareBlocks_ = block;
    }
    return;
  }
#endif
  ::operator delete(block);
}

void Arena::reset() noexcept {
  blockCount_ = 0;
  resident_ = 0;
  for (const BlockHeader* spare = spareBlocks_; spare != nullptr; spare = spare->previous) {
    resident_ += spare->size;
  }
  freeChunks_ = nullptr;
  freeChunkCount_ = 0;
  bytes_ = aligned_ = Region();
  hugePages_ = false;
  freeBytes_.fill(nullptr);
}
