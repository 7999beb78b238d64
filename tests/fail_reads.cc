// A library to preload into the program so that the book file goes wrong as on a failing disk, a
// device that a signal interrupts, or a descriptor that is not ready, and so that a test sees what
// reaches the file:
//
//   PHONEBOOK_FAIL_READ_AFTER=N   the book file delivers its first N bytes, then every read of it
//                                 fails with EIO
//   PHONEBOOK_INTERRUPT_READS=1   each read of the book file fails with EINTR once before it is
//                                 done
//   PHONEBOOK_NONBLOCKING_BOOK=1  the book file is opened non-blocking (O_NONBLOCK), as a wrapper
//                                 of the program's calls may open it
//   PHONEBOOK_FAIL_OPEN=E         each open of the book file fails with errno E (a number), as when
//                                 the system has no descriptor or memory to spare
//   PHONEBOOK_CATCH_SIGUSR1=1     SIGUSR1 is caught by a handler installed without SA_RESTART, as a
//                                 library of the program's may install one, so that the signal
//                                 interrupts the system call it arrives in
//
// At exit it writes how many reads it failed to the file PHONEBOOK_FAILED_READS_LOG names, how
// many writes were made to the book file to PHONEBOOK_BOOK_WRITES_LOG, how many to standard error
// (made or tried) to PHONEBOOK_ERROR_WRITES_LOG, and how many signals it caught to
// PHONEBOOK_CAUGHT_SIGNALS_LOG, so that a test can tell that what it meant to happen happened. The
// book file is any descriptor open on a file named phonebook.txt; only calls through the dynamic
// symbols are seen.

// This file defines read(), which the C library's checked inline wrapper of it would clash with.
#undef _FORTIFY_SOURCE

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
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

unsigned long bookWrites = 0;      // writes made to the book file
unsigned long errorWrites = 0;     // writes made to standard error, or tried
volatile sig_atomic_t caught = 0;  // signals caught

bool isBookPath(std::string_view path) {
  return path.substr(path.rfind('/') + 1) == "phonebook.txt";
}

bool isBookFile(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = readlink(link, target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) {
    return false;
  }
  return isBookPath(std::string_view(target, static_cast<std::size_t>(n)));
}

// The number a variable holds, or `otherwise` when it is not set.
std::size_t setting(const char* name, std::size_t otherwise) {
  const char* value = std::getenv(name);
  return value == nullptr ? otherwise : std::strtoull(value, nullptr, 10);
}

void onSignal(int /*signal*/) { caught = caught + 1; }

__attribute__((constructor)) void catchSignal() {
  if (setting("PHONEBOOK_CATCH_SIGUSR1", 0) == 0) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the call the signal interrupts fails with EINTR
  sigaction(SIGUSR1, &action, nullptr);
}

__attribute__((destructor)) void report() {
  testing_support::reportCount("PHONEBOOK_FAILED_READS_LOG", failures);
  testing_support::reportCount("PHONEBOOK_BOOK_WRITES_LOG", bookWrites);
  testing_support::reportCount("PHONEBOOK_ERROR_WRITES_LOG", errorWrites);
  testing_support::reportCount("PHONEBOOK_CAUGHT_SIGNALS_LOG", static_cast<unsigned long>(caught));
}

// open() and open64() alike: the mode comes only with O_CREAT or O_TMPFILE.
template <typename Open>
int openBook(Open real, const char* path, int flags, std::va_list rest) {
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0;
  static const bool nonblocking = setting("PHONEBOOK_NONBLOCKING_BOOK", 0) != 0;
  static const int openError = static_cast<int>(setting("PHONEBOOK_FAIL_OPEN", 0));
  if (openError != 0 && isBookPath(path)) {
    errno = openError;
    return -1;
  }
  if (nonblocking && isBookPath(path)) {
    flags |= O_NONBLOCK;
  }
  return real(path, flags, mode);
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

extern "C" int open(const char* path, int flags, ...) {
  static const auto real = testing_support::nextSymbol<int (*)(const char*, int, ...)>("open");
  std::va_list rest;
  va_start(rest, flags);
  const int fd = openBook(real, path, flags, rest);
  va_end(rest);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  static const auto real = testing_support::nextSymbol<int (*)(const char*, int, ...)>("open64");
  std::va_list rest;
  va_start(rest, flags);
  const int fd = openBook(real, path, flags, rest);
  va_end(rest);
  return fd;
}

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  static const auto real =
      testing_support::nextSymbol<ssize_t (*)(int, const void*, size_t)>("write");
  if (isBookFile(fd)) {
    ++bookWrites;
  }
  errorWrites += fd == STDERR_FILENO;
  return real(fd, buffer, count);
}

extern "C" ssize_t writev(int fd, const iovec* parts, int count) {
  static const auto real =
      testing_support::nextSymbol<ssize_t (*)(int, const iovec*, int)>("writev");
  if (isBookFile(fd)) {
    ++bookWrites;
  }
  errorWrites += fd == STDERR_FILENO;
  return real(fd, parts, count);
}
