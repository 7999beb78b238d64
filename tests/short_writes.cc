// A library to preload into the program so that standard output takes its writes as some devices
// and file systems do:
//
//   PHONEBOOK_WRITE_AT_MOST=N        each write takes at most N bytes, as a pipe, a terminal or a
//                                    socket may take part of one
//   PHONEBOOK_WRITE_NOTHING_AFTER=N  standard output takes its first N bytes; each write after
//                                    them takes nothing and reports no error, as a FUSE file whose
//                                    writes answer 0 may
//
// A program that makes 1000 writes in a row that take nothing is ended with status 99: one that
// would make them forever then fails its test at once, instead of when the test gives up on it.
// Only calls through the dynamic symbol of write() are seen, which is how the program writes.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "next_symbol.h"

namespace {

constexpr int kSpinning = 99;              // the status of a program that keeps writing nothing
constexpr unsigned long kMostIdle = 1000;  // writes that take nothing before it is ended

// The number a variable holds, or `otherwise` when it is not set.
std::size_t setting(const char* name, std::size_t otherwise) {
  const char* value = std::getenv(name);
  return value == nullptr ? otherwise : std::strtoull(value, nullptr, 10);
}

std::size_t written = 0;  // bytes standard output has taken
unsigned long idle = 0;   // writes in a row that took nothing

}  // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  static const auto real =
      testing_support::nextSymbol<ssize_t (*)(int, const void*, size_t)>("write");
  if (fd != STDOUT_FILENO || count == 0) {
    return real(fd, buffer, count);
  }
  static const std::size_t atMost = setting("PHONEBOOK_WRITE_AT_MOST", SIZE_MAX);
  static const std::size_t room = setting("PHONEBOOK_WRITE_NOTHING_AFTER", SIZE_MAX);
  const std::size_t take = std::min({count, atMost, room - std::min(room, written)});
  if (take == 0) {
    if (++idle == kMostIdle) {
      _exit(kSpinning);
    }
    return 0;
  }
  idle = 0;
  const ssize_t put = real(fd, buffer, take);
  if (put > 0) {
    written += static_cast<std::size_t>(put);
  }
  return put;
}
