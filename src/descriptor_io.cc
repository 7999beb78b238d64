#include "descriptor_io.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>

namespace descriptor_io {

namespace {

// If the call just made on `fd` failed because `fd` was not ready, waits until it is ready for
// `events` and returns true; otherwise returns false with errno kept, or set by a failed wait.
bool waitedFor(int fd, short events) {
  if (errno != EAGAIN && errno != EWOULDBLOCK) {
    return false;
  }
  pollfd ready{fd, events, 0};
  int got = 0;
  do {
    got = poll(&ready, 1, -1);
  } while (got < 0 && errno == EINTR);
  // A descriptor that hung up or failed is ready too: the call made again says which.
  return got > 0;
}

}  // namespace

// Never a standard descriptor, which one closed at start leaves free: what is meant for that
// stream, a message above all, must not reach the file.
int openForReading(const char* path) {
  int fd = -1;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 && fd <= STDERR_FILENO) {
    // With no descriptor free above the standard ones the file cannot be opened.
    const int above = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    close(fd);
    errno = error;
    fd = above;
  }
  return fd;
}

std::ptrdiff_t readSome(int fd, char* into, std::size_t size) {
  assert(size > 0);
  ssize_t got = 0;
  do {
    got = read(fd, into, size);
  } while (got < 0 && (errno == EINTR || waitedFor(fd, POLLIN)));
  return got;
}

bool writeAll(int fd, const char* from, std::size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, from, size);
    if (put >= 0) {
      from += put;
      size -= static_cast<std::size_t>(put);
    } else if (errno != EINTR && !waitedFor(fd, POLLOUT)) {
      return false;
    }
  }
  return true;
}

}  // namespace descriptor_io
