// A library to preload into the program so that a test sees the anonymous mappings it makes and
// gives back: every munmap must lie within memory that one of its own mmap calls mapped, and at the
// end no large mapping may be left.
//
// PHONEBOOK_MAPS_LOG names the file that gets, at exit, one line:
//   mapped M shifted S unmapped U trimmed T outside O left L
// M and U count the calls, T the munmap calls that gave back part of a mapping only, O those that
// reached memory the program had not mapped (or had given back already), and L the bytes still
// mapped. With PHONEBOOK_MAPS_SHIFT set, every anonymous mapping of 2 MiB or more comes back 4 KiB
// past a 2 MiB boundary, as the system may place it, so that the program's own alignment runs; S
// counts those.
// Only calls through the dynamic symbols are seen: the C library's own, such as malloc's, are not.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>

#include "next_symbol.h"

namespace {

using testing_support::nextSymbol;

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// The arena aligns only its largest blocks, of 8 MiB (Arena::kMaxBlockSize, which fault_test holds
// this to: the shim, preloaded into any program, includes none of the program's headers), each
// mapped with a huge page of slack.
constexpr std::uintptr_t kAlignedMapping = (std::uintptr_t{8} << 20) + kHugePage;
constexpr std::uintptr_t kShift = 4096;

void* realMmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  static const auto real = nextSymbol<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
  return real(addr, length, prot, flags, fd, offset);
}

int realMunmap(void* addr, size_t length) {
  static const auto real = nextSymbol<int (*)(void*, size_t)>("munmap");
  return real(addr, length);
}

struct Tracker {
  const char* log = std::getenv("PHONEBOOK_MAPS_LOG");
  bool shift = std::getenv("PHONEBOOK_MAPS_SHIFT") != nullptr;
  std::map<std::uintptr_t, std::uintptr_t> mapped;  // start to end of what the program mapped
  unsigned long maps = 0, shifted = 0, unmaps = 0, trims = 0, outside = 0;

  // Whether [start, end) lies wholly within what is mapped.
  bool covers(std::uintptr_t start, std::uintptr_t end) const {
    auto it = mapped.upper_bound(start);
    if (it == mapped.begin()) {
      return false;
    }
    for (--it; it != mapped.end() && it->first <= start; ++it) {
      if (it->second <= start) {
        continue;
      }
      start = it->second;
      if (start >= end) {
        return true;
      }
    }
    return false;
  }

  // Takes [start, end) out of what is mapped; true if it was one whole mapping.
  bool remove(std::uintptr_t start, std::uintptr_t end) {
    bool whole = false;
    auto it = mapped.upper_bound(start);
    if (it != mapped.begin()) {
      --it;
    }
    while (it != mapped.end() && it->first < end) {
      const auto [from, to] = *it;
      if (to <= start) {
        ++it;
        continue;
      }
      it = mapped.erase(it);
      whole = whole || (from == start && to == end);
      if (from < start) {
        mapped[from] = start;
      }
      if (to > end) {
        mapped[end] = to;
      }
    }
    return whole;
  }

  void writeLog() const {
    if (log == nullptr) {
      return;
    }
    std::uintptr_t left = 0;
    for (const auto& [from, to] : mapped) {
      left += to - from;
    }
    if (FILE* f = std::fopen(log, "w")) {
      std::fprintf(f, "mapped %lu shifted %lu unmapped %lu trimmed %lu outside %lu left %lu\n",
                   maps, shifted, unmaps, trims, outside, static_cast<unsigned long>(left));
      std::fclose(f);
    }
  }
};

// Made on first use and never destroyed, so that calls made while the program exits still count.
Tracker& tracker() {
  static Tracker* t = new Tracker;
  return *t;
}

// Runs after the program's own destructors, which give the book's blocks back.
__attribute__((destructor)) void report() { tracker().writeLog(); }

std::uintptr_t pageUp(std::uintptr_t n) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}

}  // namespace

extern "C" {

void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  Tracker& t = tracker();
  if ((flags & MAP_ANONYMOUS) == 0 || t.log == nullptr) {
    return realMmap(addr, length, prot, flags, fd, offset);
  }
  void* p = MAP_FAILED;
  if (t.shift && addr == nullptr && length >= kAlignedMapping) {
    // Room for the mapping 4 KiB past a boundary, the rest given back at once.
    const std::uintptr_t wide = pageUp(length) + 2 * kHugePage;
    void* q = realMmap(nullptr, wide, prot, flags, fd, offset);
    if (q != MAP_FAILED) {
      const auto base = reinterpret_cast<std::uintptr_t>(q);
      const std::uintptr_t at = (base + kHugePage - 1) / kHugePage * kHugePage + kShift;
      realMunmap(q, at - base);
      realMunmap(reinterpret_cast<void*>(at + pageUp(length)), base + wide - at - pageUp(length));
      p = reinterpret_cast<void*>(at);
      ++t.shifted;
    }
  } else {
    p = realMmap(addr, length, prot, flags, fd, offset);
  }
  if (p != MAP_FAILED) {
    ++t.maps;
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    t.remove(start, start + pageUp(length));
    t.mapped[start] = start + pageUp(length);
  }
  return p;
}

int munmap(void* addr, size_t length) {
  Tracker& t = tracker();
  if (t.log != nullptr) {
    ++t.unmaps;
    const auto start = reinterpret_cast<std::uintptr_t>(addr);
    const std::uintptr_t end = start + pageUp(length);
    if (!t.covers(start, end)) {
      ++t.outside;
    }
    if (!t.remove(start, end)) {
      ++t.trims;
    }
  }
  return realMunmap(addr, length);
}

}  // extern "C"
