// A library to preload into the program so that its reads of the book file go wrong as on a failing
// disk or a device that a signal interrupts:
//
//   PHONEBOOK_FAIL_READ_AFTER=N  the book file delivers its first N bytes, then every read of it
//                                fails with EIO
//   PHONEBOOK_INTERRUPT_READS=1  each read of the book file fails with EINTR once before it is done
//
// At exit it writes how many reads it failed to the file PHONEBOOK_FAILED_READS_LOG names, so that
// a test can tell that the reads it meant to fail were made. The book file is any descriptor open
// on a file named phonebook.txt; only reads through the dynamic symbol are seen.

// This file defines read(), which the C library's checked inline wrapper of it would clash with.
#undef _FORTIFY_SOURCE

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "next_symbol.h"
#include "shim_report.h"

namespace {

unsigned long failures = 0;  // reads failed so far
std::size_t delivered = 0;   // bytes of the book file read so far
bool interrupted = false;    // the read now being made was failed with EINTR

bool isBookFile(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = readlink(link, target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) {
    return false;
  }
  const std::string_view path(target, static_cast<std::size_t>(n));
  return path.substr(path.rfind('/') + 1) == "phonebook.txt";
}

// The number a variable holds, or `otherwise` when it is not set.
std::size_t setting(const char* name, std::size_t otherwise) {
  const char* value = std::getenv(name);
  return value == nullptr ? otherwise : std::strtoull(value, nullptr, 10);
}

__attribute__((destructor)) void report() {
  testing_support::reportCount("PHONEBOOK_FAILED_READS_LOG", failures);
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  static const auto real = testing_support::nextSymbol<ssize_t (*)(int, void*, size_t)>("read");
  if (!isBookFile(fd)) {
    return real(fd, buffer, count);
  }
  static const std::size_t failAfter = setting("PHONEBOOK_FAIL_READ_AFTER", SIZE_MAX);
  static const bool interrupting = setting("PHONEBOOK_INTERRUPT_READS", 0) != 0;
  if (interrupting && !interrupted) {
    interrupted = true;
    ++failures;
    errno = EINTR;
    return -1;
  }
  interrupted = false;
  if (delivered >= failAfter) {
    ++failures;
    errno = EIO;
    return -1;
  }
  const ssize_t got = real(fd, buffer, std::min(count, failAfter - delivered));
  if (got > 0) {
    delivered += static_cast<std::size_t>(got);
  }
  return got;
}
