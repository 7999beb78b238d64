// The program entry: arguments are ignored, and the dialogue runs on the standard streams. The
// failures a user cannot prevent from the keyboard end the program with one line on standard
// error and status 1: memory exhausted, output that cannot be written, input that cannot be read.
// A book file that fails part-way is said as the load meets it; the dialogue runs on what was
// read, and the status is 1 at the end.

#include <unistd.h>

#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string_view>

#include "phonebook.h"
#include "standard_streams.h"

namespace {

// Says why the program stops, as other console tools do, and gives the status to exit with. `error`
// is an errno value, or 0 for no cause.
int fail(const char* what, int error) {
  std::cerr << "phonebook: " << what;
  if (error != 0) {
    std::cerr << ": " << std::strerror(error);
  }
  std::cerr << '\n';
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
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kMessage.data(), kMessage.size());
  _exit(1);
}

}  // namespace

int main() {
  defaultTerminate = std::set_terminate(terminateOnExhaustion);
  // The standard streams go through buffers of the program's own (standard_streams.h). Outside the
  // try: the dialogue's output is flushed when the streams go, after the message of a failure.
  const StandardStreams streams;
  bool bookCut = false;
  try {
    Phonebook book;
    book.run();
    bookCut = book.loadError() != 0;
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
  if (bookCut) {
    return 1;
  }
  return 0;
}
