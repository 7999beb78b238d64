#include "descriptor_io.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <csignal>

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

// Not a standard descriptor where it can be helped: one closed at start leaves its number free,
// and what is meant for that stream must not reach the file. With no descriptor free above them
// (a limit of three), the file stays where it opened: the caller keeps messages away from it until
// it is closed, rather than lose the book.
int openForReading(const char* path) {
  int fd = -1;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 && fd <= STDERR_FILENO) {
    const int above = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (above >= 0) {
      close(fd);
      fd = above;
    }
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

// A write that takes nothing would be made again forever: it fails as a full device does, as
// coreutils' full_write has it.
bool writeAll(int fd, const char* from, std::size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, from, size);
    if (put == 0) {
      errno = ENOSPC;
      return false;
    }
    if (put > 0) {
      from += put;
      size -= static_cast<std::size_t>(put);
    } else if (errno != EINTR && !waitedFor(fd, POLLOUT)) {
      return false;
    }
  }
  return true;
}

// The signal is blocked for the write, so that a pipe with no reader leaves it pending instead of
// ending the program, and is taken back before the mask is restored. One already blocked stays
// blocked, so that taking it back loses nothing the program would ever see. The program has one
// thread: the process's mask is the thread's.
bool writeAllWithoutSigpipe(int fd, const char* from, std::size_t size) {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t before;
  if (sigprocmask(SIG_BLOCK, &pipeSignal, &before) != 0) {
    return writeAll(fd, from, size);
  }
  const bool written = writeAll(fd, from, size);
  const int error = errno;
  if (!written && error == EPIPE) {
    const timespec now{};
    while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return written;
}

}  // namespace descriptor_io
