// The system calls that open, read and write the program's descriptors, carried through what is no
// failure: a signal that interrupts a call before it did anything, and a descriptor that is not
// ready (one in non-blocking mode, O_NONBLOCK, as a parent or a wrapper may leave it), which is
// waited for as a blocking one would wait.

#ifndef PHONEBOOK_DESCRIPTOR_IO_H_
#define PHONEBOOK_DESCRIPTOR_IO_H_

#include <cstddef>

namespace descriptor_io {

// Opens `path` for reading, close-on-exec, as open(2) does, above the standard descriptors where
// one is free. Returns the descriptor, or -1 with errno set.
// The open is made again when a signal interrupts it (a FIFO's open waits for its writer).
int openForReading(const char* path);

// One read of `fd`: what it has at hand, at most `size` bytes, waiting only while it has none.
// Returns how many bytes it copied, 0 at the end of the input, or -1 with errno set if the read
// failed.
// REQUIRES: size >= 1.
std::ptrdiff_t readSome(int fd, char* into, std::size_t size);

// Writes the `size` bytes at `from` to `fd`, in as many writes as it takes.
// Returns false with errno set if a write failed, after some of the bytes, maybe. A write that
// takes nothing and reports no error fails it too, with ENOSPC.
bool writeAll(int fd, const char* from, std::size_t size);

// As writeAll(), for messages: a pipe whose reader is gone fails the write with EPIPE and raises no
// SIGPIPE, whatever the signal's disposition.
bool writeAllWithoutSigpipe(int fd, const char* from, std::size_t size);

}  // namespace descriptor_io

#endif  // PHONEBOOK_DESCRIPTOR_IO_H_
