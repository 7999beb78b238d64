// Memory for the book's tree nodes, carved from large blocks.
//
// A book holds up to millions of nodes of one size that live as long as the
// book: entries are never removed. Taking them from blocks instead of one
// malloc each saves the allocator's per-chunk overhead and its time, keeps
// nodes made one after another next to each other, and gives all of them
// back at once. The few nodes freed early (a loader's duplicates) are kept
// for reuse.

#ifndef PHONEBOOK_NODE_ARENA_H_
#define PHONEBOOK_NODE_ARENA_H_

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

class NodeArena {
 public:
  NodeArena() = default;
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;

  // Memory for one object of `size` bytes, aligned for any node.
  void* allocate(std::size_t size) {
    size = roundUp(size);
    if (size == slotSize_ && freeSlots_ != nullptr) {
      FreeSlot* slot = freeSlots_;
      freeSlots_ = slot->next;
      return slot;
    }
    if (size > static_cast<std::size_t>(limit_ - next_)) {
      return allocateFromNewBlock(size);
    }
    void* result = next_;
    next_ += size;
    return result;
  }

  // Takes back memory from allocate(size) for reuse by later nodes of the
  // same size. Memory of other sizes waits for the arena's end.
  void deallocate(void* p, std::size_t size) {
    size = roundUp(size);
    if (slotSize_ == 0) {
      slotSize_ = size;
    }
    if (size != slotSize_) {
      return;
    }
    freeSlots_ = ::new (p) FreeSlot{freeSlots_};
  }

 private:
  struct FreeSlot {
    FreeSlot* next;
  };

  static constexpr std::size_t kAlign = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
  // Blocks start small, for the many small books, and double up to a size
  // at which the cost of a block no longer counts.
  static constexpr std::size_t kFirstBlockSize = std::size_t{4} << 10;
  static constexpr std::size_t kMaxBlockSize = std::size_t{1} << 20;

  static std::size_t roundUp(std::size_t size) { return (size + kAlign - 1) / kAlign * kAlign; }

  void* allocateFromNewBlock(std::size_t size) {
    if (size > kMaxBlockSize / 4) {
      return newBlock(size);  // a large object gets a block of its own
    }
    const std::size_t blockSize = std::max(nextBlockSize_, size);
    nextBlockSize_ = std::min(nextBlockSize_ * 2, kMaxBlockSize);
    char* block = newBlock(blockSize);
    next_ = block + size;
    limit_ = block + blockSize;
    return block;
  }

  // Uninitialised memory, aligned as operator new aligns (for any node).
  char* newBlock(std::size_t size) {
    std::unique_ptr<void, DeleteBlock> block(::operator new(size));
    blocks_.push_back(std::move(block));
    return static_cast<char*>(blocks_.back().get());
  }

  struct DeleteBlock {
    void operator()(void* block) const noexcept { ::operator delete(block); }
  };

  std::vector<std::unique_ptr<void, DeleteBlock>> blocks_;  // every block, freed with the arena
  char* next_ = nullptr;                                    // first free byte of the newest block
  char* limit_ = nullptr;                                   // end of the newest block
  std::size_t nextBlockSize_ = kFirstBlockSize;             // size of the next block
  std::size_t slotSize_ = 0;                                // size of the slots in freeSlots_
  FreeSlot* freeSlots_ = nullptr;                           // slots given back, for reuse
};

// A standard allocator over a shared NodeArena: every copy and rebinding
// uses the same arena, which lives until the last of them is gone. A
// default-constructed allocator starts a new arena.
template <typename T>
class NodeAllocator {
 public:
  using value_type = T;

  NodeAllocator() : arena_(std::make_shared<NodeArena>()) {}
  // Implicit, as containers rebind allocators by conversion.
  template <typename U>
  // cppcheck-suppress noExplicitConstructor
  NodeAllocator(const NodeAllocator<U>& other) noexcept : arena_(other.arena_) {}

  T* allocate(std::size_t n) {
    if (n != 1) {
      return std::allocator<T>().allocate(n);
    }
    return static_cast<T*>(arena_->allocate(sizeof(T)));
  }

  void deallocate(T* p, std::size_t n) noexcept {
    if (n != 1) {
      std::allocator<T>().deallocate(p, n);
      return;
    }
    arena_->deallocate(p, sizeof(T));
  }

  template <typename U>
  bool operator==(const NodeAllocator<U>& other) const noexcept {
    return arena_ == other.arena_;
  }

 private:
  template <typename U>
  friend class NodeAllocator;

  std::shared_ptr<NodeArena> arena_;  // where this allocator's nodes live
};

#endif  // PHONEBOOK_NODE_ARENA_H_
