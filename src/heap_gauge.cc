// The heap's figures: glibc's mallinfo2(), where the program runs on glibc's allocator.
//
// Between readings the footprint rises only as the heap takes chunks: from holes and from its free
// top first, which cost nothing more, then by growing, each time by what it lacks and the top pad
// (so, in all, by the chunks and one pad and a page), or by a mapping of whole pages for a block
// past the mapping threshold.

#include "heap_gauge.h"

#include <algorithm>

#include "memory_tools.h"

#if defined(__GLIBC__) && __has_include(<malloc.h>)
#include <malloc.h>
#include <unistd.h>
#define PHONEBOOK_HAVE_MALLINFO2 (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
#else
#define PHONEBOOK_HAVE_MALLINFO2 0
#endif

namespace book_file {

namespace {

std::size_t pageSize() {
#if PHONEBOOK_HAVE_MALLINFO2
  static const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::size_t>(size) : 4096;
#else
  return 4096;
#endif
}

std::size_t wholePages(std::size_t size) {
  const std::size_t page = pageSize();
  return (size + page - 1) / page * page;
}

}  // namespace

// The memory tools put allocators of their own in the library's place, which its figures miss.
HeapGauge::HeapGauge(std::size_t heldBefore) : heldBefore_(heldBefore) {
#if PHONEBOOK_HAVE_MALLINFO2
  available_ = !memory_tools::kAddressSanitizer && !memory_tools::underValgrind &&
               mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappingThreshold)) == 1 &&
               mallopt(M_TOP_PAD, static_cast<int>(kTopPad)) == 1;
#endif
  // The heap's free top is the load's to use: its last growth's pad may be untouched till then,
  // and the rest is memory given back to it, which the process held already.
  if (available_) {
    read();
    start_ = reading_ - std::min(topFree_, untouchedTop());
  }
}

void HeapGauge::read() {
#if PHONEBOOK_HAVE_MALLINFO2
  if (!available_) {
    return;
  }
  const struct mallinfo2 figures = mallinfo2();
  reading_ = figures.arena + figures.hblkhd;
  topFree_ = figures.keepcost;
  sinceHeap_ = sinceMapped_ = 0;
#endif
}

// A block past the threshold is mapped on its own, its chunk's header and whole pages; so may be
// one past the library's first threshold, which stays mapped as a realloc grows or shrinks it.
std::size_t HeapGauge::mappedBytes(std::size_t size) {
  return wholePages(chunk(size) + sizeof(std::size_t));
}

void HeapGauge::took(std::size_t size) {
  const std::size_t bytes = chunk(size);
  if (bytes >= kMappingThreshold) {
    sinceMapped_ += mappedBytes(size);
  } else {
    sinceHeap_ += bytes >= kFirstMappingThreshold ? mappedBytes(size) : bytes;
  }
}

std::size_t HeapGauge::heldWith(std::size_t size, std::size_t chunks) const {
  if (size == 0) {
    return bound(sinceHeap_ + chunks, sinceMapped_);
  }
  const std::size_t bytes = chunk(size);
  if (bytes >= kMappingThreshold) {
    return bound(sinceHeap_ + chunks, sinceMapped_ + mappedBytes(size));
  }
  return bound(sinceHeap_ + chunks + (bytes >= kFirstMappingThreshold ? mappedBytes(size) : bytes),
               sinceMapped_);
}

std::size_t HeapGauge::untouchedTop() { return kTopPad + chunk(0) + pageSize(); }

// The heap grows only once its free top is used up, by what it lacks and at most untouchedTop().
std::size_t HeapGauge::bound(std::size_t heap, std::size_t mapped) const {
  const std::size_t grown = heap > topFree_ ? heap - topFree_ + untouchedTop() : 0;
  return heldBefore_ + (reading_ - std::min(reading_, start_)) + grown + mapped;
}

}  // namespace book_file
