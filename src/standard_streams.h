// The standard streams read and written through stream buffers of the program's own, over their
// descriptors: a library's file buffer takes a descriptor that is not ready (O_NONBLOCK) for a
// failure, and loses what it held. These wait for it, and keep the system's reason when a call does
// fail.

#ifndef PHONEBOOK_STANDARD_STREAMS_H_
#define PHONEBOOK_STANDARD_STREAMS_H_

#include <array>
#include <streambuf>

// What a descriptor has at hand, a read at a time, for an input stream.
class InputBuffer final : public std::streambuf {
 public:
  // Reads `fd`, which must stay open while the buffer is read.
  explicit InputBuffer(int fd) : fd_(fd) {}

  // The system's reason (an errno value) why a read failed, or 0 while none has.
  int error() const { return error_; }

 protected:
  // Reads once what the descriptor has at hand, waiting only while it has nothing.
  // A read that fails throws std::ios_base::failure, so that the stream takes it for an error
  // (badbit), not for the end of the input.
  int_type underflow() override;

 private:
  int fd_;                          // the descriptor read
  int error_ = 0;                   // see error()
  std::array<char, 8192> bytes_{};  // what the last read gave
};

// Bytes for a descriptor, for an output stream; written at a flush, or when the buffer is full.
class OutputBuffer final : public std::streambuf {
 public:
  // Writes `fd`, which must stay open while the buffer is written. A buffer `forMessages`
  // (standard error's) raises no SIGPIPE when its reader is gone: a lost message must not end the
  // dialogue.
  OutputBuffer(int fd, bool forMessages) : fd_(fd), forMessages_(forMessages) {
    setp(bytes_.data(), bytes_.data() + bytes_.size());
  }

  // The system's reason (an errno value) why a write failed, or 0 while none has.
  int error() const { return error_; }

 protected:
  // Writes what the buffer holds, then takes `c`.
  int_type overflow(int_type c) override;
  // Writes what the buffer holds; -1 if a write failed, whose bytes are dropped.
  int sync() override;

 private:
  int fd_;                          // the descriptor written
  bool forMessages_;                // whether a write raises no SIGPIPE
  int error_ = 0;                   // see error()
  std::array<char, 8192> bytes_{};  // what waits for the next write
};

// For its lifetime, the standard streams go through buffers of this object's own.
// std::cin reads standard input, and std::cout and std::cerr write standard output and standard
// error, through them; at its end std::cout and std::cerr are flushed and all three go back to the
// library's buffers. std::cin stays tied to std::cout, so every prompt reaches the screen before a
// read, and std::cerr writes at each insertion (unitbuf), so that a message inserted whole goes out
// in one write.
class StandardStreams {
 public:
  StandardStreams();
  ~StandardStreams();
  StandardStreams(const StandardStreams&) = delete;
  StandardStreams& operator=(const StandardStreams&) = delete;

  // Why standard input could not be read (an errno value), or 0.
  int inputError() const { return input_.error(); }
  // Why standard output could not be written (an errno value), or 0.
  int outputError() const { return output_.error(); }

 private:
  InputBuffer input_;          // standard input's
  OutputBuffer output_;        // standard output's
  OutputBuffer errorOutput_;   // standard error's
  std::streambuf* oldInput_;   // std::cin's buffer before
  std::streambuf* oldOutput_;  // std::cout's buffer before
  std::streambuf* oldError_;   // std::cerr's buffer before
};

#endif  // PHONEBOOK_STANDARD_STREAMS_H_
