// A library to preload into the program so that a test sees how its dialogue meets the terminal:
// each read of standard input and each write of standard output, in the order they were made.
// Standard input is read as a terminal gives it, one line per read at most, so that a read shows
// which line the program waited for.
//
// PHONEBOOK_TRACE_LOG names the log. Each call adds one event to it: 'R' or 'W', the byte count
// as eight bytes in the machine's order, then the bytes. Only calls through the dynamic symbols
// are seen, which is how the C++ streams read and write when they are not in step with stdio.

// This file defines read(), which the C library's checked inline wrapper of it would clash with.
#undef _FORTIFY_SOURCE

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "next_symbol.h"

namespace {

using testing_support::nextSymbol;

ssize_t realRead(int fd, void* buffer, size_t count) {
  static const auto real = nextSymbol<ssize_t (*)(int, void*, size_t)>("read");
  return real(fd, buffer, count);
}

ssize_t realWrite(int fd, const void* buffer, size_t count) {
  static const auto real = nextSymbol<ssize_t (*)(int, const void*, size_t)>("write");
  return real(fd, buffer, count);
}

// The log's descriptor, or -1 when there is no log.
int logFile() {
  static const int fd = [] {
    const char* path = std::getenv("PHONEBOOK_TRACE_LOG");
    return path == nullptr ? -1 : open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }();
  return fd;
}

void logEvent(char kind, const void* bytes, std::size_t size) {
  const int fd = logFile();
  if (fd < 0) {
    return;
  }
  // The log's length field is eight bytes wide whatever the width of size_t.
  const std::uint64_t length = size;
  char head[1 + sizeof length];
  head[0] = kind;
  std::memcpy(head + 1, &length, sizeof length);
  iovec parts[] = {{head, sizeof head}, {const_cast<void*>(bytes), size}};
  static const auto real = nextSymbol<ssize_t (*)(int, const iovec*, int)>("writev");
  [[maybe_unused]] const ssize_t written = real(fd, parts, 2);
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t count) {
  if (fd != STDIN_FILENO || logFile() < 0) {
    return realRead(fd, buffer, count);
  }
  char* bytes = static_cast<char*>(buffer);
  size_t got = 0;
  while (got < count) {
    const ssize_t n = realRead(fd, bytes + got, 1);
    if (n < 0 && got == 0) {
      return n;
    }
    if (n <= 0) {
      break;
    }
    if (bytes[got++] == '\n') {
      break;
    }
  }
  logEvent('R', bytes, got);
  return static_cast<ssize_t>(got);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  const ssize_t written = realWrite(fd, buffer, count);
  if (fd == STDOUT_FILENO && written > 0) {
    logEvent('W', buffer, static_cast<std::size_t>(written));
  }
  return written;
}

ssize_t writev(int fd, const iovec* parts, int n) {
  static const auto real = nextSymbol<ssize_t (*)(int, const iovec*, int)>("writev");
  const ssize_t written = real(fd, parts, n);
  if (fd != STDOUT_FILENO || written <= 0) {
    return written;
  }
  // One event for the call, as the terminal receives it: the parts joined, as far as written.
  char* joined = static_cast<char*>(std::malloc(static_cast<size_t>(written)));
  if (joined == nullptr) {
    return written;
  }
  size_t at = 0;
  for (int i = 0; i < n && at < static_cast<size_t>(written); ++i) {
    const size_t take = std::min(parts[i].iov_len, static_cast<size_t>(written) - at);
    std::memcpy(joined + at, parts[i].iov_base, take);
    at += take;
  }
  logEvent('W', joined, at);
  std::free(joined);
  return written;
}

}  // extern "C"
