#include "standard_streams.h"

#include <unistd.h>

#include <cerrno>
#include <ios>
#include <iostream>
#include <system_error>

#include "descriptor_io.h"

InputBuffer::int_type InputBuffer::underflow() {
  if (gptr() < egptr()) {
    return traits_type::to_int_type(*gptr());
  }
  const std::ptrdiff_t got = descriptor_io::readSome(fd_, bytes_.data(), bytes_.size());
  if (got < 0) {
    error_ = errno;
    throw std::ios_base::failure("read error", std::error_code(error_, std::generic_category()));
  }
  if (got == 0) {
    return traits_type::eof();
  }
  setg(bytes_.data(), bytes_.data(), bytes_.data() + got);
  return traits_type::to_int_type(*gptr());
}

OutputBuffer::int_type OutputBuffer::overflow(int_type c) {
  if (sync() != 0) {
    return traits_type::eof();
  }
  if (traits_type::eq_int_type(c, traits_type::eof())) {
    return traits_type::not_eof(c);
  }
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int OutputBuffer::sync() {
  const auto size = static_cast<std::size_t>(pptr() - pbase());
  const bool written = forMessages_ ? descriptor_io::writeAllWithoutSigpipe(fd_, pbase(), size)
                                    : descriptor_io::writeAll(fd_, pbase(), size);
  if (!written) {
    error_ = errno;
  }
  setp(bytes_.data(), bytes_.data() + bytes_.size());
  return written ? 0 : -1;
}

// Apart from C stdio, whose buffers the library's stream buffers would go through a character at a
// time: a long piped script runs faster (ledger: streams-apart-from-stdio). The library's own are
// kept for after the end: the standard streams outlive main(), and are flushed at exit.
StandardStreams::StandardStreams()
    : input_(STDIN_FILENO),
      output_(STDOUT_FILENO, false),
      errorOutput_(STDERR_FILENO, true),
      oldInput_(std::cin.rdbuf(&input_)),
      oldOutput_(std::cout.rdbuf(&output_)),
      oldError_(std::cerr.rdbuf(&errorOutput_)) {}

// What was shown so far stays shown, also after a failure.
StandardStreams::~StandardStreams() {
  std::cout.flush();
  std::cerr.flush();
  std::cin.rdbuf(oldInput_);
  std::cout.rdbuf(oldOutput_);
  std::cerr.rdbuf(oldError_);
}
