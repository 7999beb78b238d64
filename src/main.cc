// The program entry: arguments are ignored, and the dialogue runs on the standard streams. The
// failures a user cannot prevent from the keyboard end the program with one line on standard
// error and status 1: memory exhausted, output that cannot be written, input that cannot be read.
// A book file that fails part-way, or that the system could not open, is said as the load meets
// it; the dialogue runs on what was read, and the status is 1 at the end. A standard error that
// cannot be written loses its messages, never the dialogue.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string_view>

#include "descriptor_io.h"
#include "phonebook.h"
#include "standard_streams.h"

namespace {

// Says why the program stops, as other console tools do, and gives the status to exit with. `error`
// is an errno value, or 0 for no cause.
// The line is made whole first, without the heap (memory may be what ran out), and inserted at
// once: standard error writes it in one write, which no other writer's can split.
int fail(const char* what, int error) {
  std::array<char, 256> line{};
  const int length = error != 0 ? std::snprintf(line.data(), line.size(), "phonebook: %s: %s\n",
                                                what, std::strerror(error))
                                : std::snprintf(line.data(), line.size(), "phonebook: %s\n", what);
  if (length > 0) {
    std::cerr << std::string_view(line.data(),
                                  std::min(static_cast<std::size_t>(length), line.size() - 1));
  }
  return 1;
}

std::terminate_handler defaultTerminate = nullptr;

// When memory is so short that the runtime could not even set up its emergency pool, a throw of
// std::bad_alloc cannot allocate the exception and ends in std::terminate with no exception at
// all. That, or a std::bad_alloc met where nothing may throw, is memory running out: say so as the
// program entry would. Anything else is a fault, left to the default handler.
[[noreturn]] void terminateOnExhaustion() noexcept {
  bool exhausted = true;
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
    } catch (...) {
      exhausted = false;
    }
  }
  if (!exhausted) {
    defaultTerminate();
  }
  // Nothing that allocates, nor the streams, which may be what was running out.
  constexpr std::string_view kMessage = "phonebook: out of memory\n";
  descriptor_io::writeAllWithoutSigpipe(STDERR_FILENO, kMessage.data(), kMessage.size());
  _exit(1);
}

}  // namespace

int main() {
  defaultTerminate = std::set_terminate(terminateOnExhaustion);
  // The standard streams go through buffers of the program's own (standard_streams.h). Outside the
  // try: the dialogue's output is flushed when the streams go, after the message of a failure.
  const StandardStreams streams;
  bool bookFailed = false;
  try {
    Phonebook book;
    book.run();
    bookFailed = book.loadError() != 0;
    book.giveBack();
  } catch (const std::bad_alloc&) {
    // What was shown so far stays: the streams flush it as they go.
    return fail("out of memory", 0);
  }
  // Output that could not be written is a failure, even after quit.
  if (!std::cout) {
    return fail("write error", streams.outputError());
  }
  // So is input that could not be read: a directory, a closed descriptor, a device that failed.
  // The end of the input is not: it quits as the quit command does.
  if (std::cin.bad()) {
    return fail("read error", streams.inputError());
  }
  // Said when it happened.
  if (bookFailed) {
    return 1;
  }
  return 0;
}
