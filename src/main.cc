// The program entry: arguments are ignored, and the dialogue runs on the standard streams. The two
// failures a user cannot prevent from the keyboard end the program with one line on standard error
// and status 1.

#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>

#include "phonebook.h"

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

}  // namespace

int main() {
  // Nothing here uses C stdio, so the streams may keep buffers of their own: a long piped script
  // runs faster. std::cin stays tied to std::cout, so every prompt still reaches the screen before
  // a read waits.
  std::ios::sync_with_stdio(false);
  int writeError = 0;
  try {
    Phonebook book;
    book.run();
    // Taken before the book's memory goes back, which could touch errno.
    writeError = errno;
  } catch (const std::bad_alloc&) {
    // What was shown so far stays: std::cout is flushed at exit.
    return fail("out of memory", 0);
  }
  // Output that could not be written is a failure, even after quit. The failed write set errno, and
  // the dialogue stops at the next screen.
  if (!std::cout) {
    return fail("write error", writeError);
  }
  return 0;
}
