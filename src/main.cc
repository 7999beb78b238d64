// The program entry: arguments are ignored, and the dialogue runs on the
// standard streams.

#include <iostream>

#include "phonebook.h"

int main() {
  // Nothing here uses C stdio, so the streams may keep buffers of their own:
  // a long piped script runs faster. std::cin stays tied to std::cout, so
  // every prompt still reaches the screen before a read waits.
  std::ios::sync_with_stdio(false);
  Phonebook book;
  book.run();
  // Output that could not be written is a failure, even after quit.
  return std::cout.good() ? 0 : 1;
}
