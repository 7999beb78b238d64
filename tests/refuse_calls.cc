// A library to preload into the program so that one of the memory calls the arena makes fails, as
// it does on some systems: PHONEBOOK_REFUSE names it.
//
//   mmap      anonymous mappings fail with ENOMEM, as under a tight address-space limit
//   hugepage  madvise(MADV_HUGEPAGE) and madvise(MADV_NOHUGEPAGE) fail with EINVAL, as without
//             transparent huge pages
//   munmap    munmap fails with EINVAL
//   exception the runtime cannot allocate an exception to throw, and calls std::terminate with
//             none, as it does when memory is too short even for its emergency pool
//
// At exit it writes how many calls it refused to the file PHONEBOOK_REFUSED_LOG names, so that a
// test can tell that the calls it meant to fail were made. Only calls through the dynamic symbols
// are caught: the C library's own, such as malloc's, go on as ever.

#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "next_symbol.h"
#include "shim_report.h"

namespace {

using testing_support::nextSymbol;

unsigned long refusals = 0;  // calls refused so far

// Whether to refuse `call`; if so, counts it and sets errno to `error`.
bool refuses(const char* call, int error) {
  static const char* const refused = std::getenv("PHONEBOOK_REFUSE");
  if (refused == nullptr || std::strcmp(refused, call) != 0) {
    return false;
  }
  ++refusals;
  errno = error;
  return true;
}

__attribute__((destructor)) void report() {
  testing_support::reportCount("PHONEBOOK_REFUSED_LOG", refusals);
}

}  // namespace

extern "C" {

void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  if ((flags & MAP_ANONYMOUS) != 0 && refuses("mmap", ENOMEM)) {
    return MAP_FAILED;
  }
  static const auto real = nextSymbol<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
  return real(addr, length, prot, flags, fd, offset);
}

int munmap(void* addr, size_t length) {
  if (refuses("munmap", EINVAL)) {
    return -1;
  }
  static const auto real = nextSymbol<int (*)(void*, size_t)>("munmap");
  return real(addr, length);
}

int madvise(void* addr, size_t length, int advice) {
  if ((advice == MADV_HUGEPAGE || advice == MADV_NOHUGEPAGE) && refuses("hugepage", EINVAL)) {
    return -1;
  }
  static const auto real = nextSymbol<int (*)(void*, size_t, int)>("madvise");
  return real(addr, length, advice);
}

void* __cxa_allocate_exception(size_t size) noexcept {
  if (refuses("exception", ENOMEM)) {
    report();  // std::terminate does not return, and the exit it ends in may not run destructors
    std::terminate();
  }
  static const auto real = nextSymbol<void* (*)(size_t)>("__cxa_allocate_exception");
  return real(size);
}

}  // extern "C"
