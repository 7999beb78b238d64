// For the libraries the tests preload into the program: the count of what one did, written at the
// program's exit to the file that an environment variable names, for the test to read.

#ifndef PHONEBOOK_TESTS_SHIM_REPORT_H_
#define PHONEBOOK_TESTS_SHIM_REPORT_H_

#include <cstdio>
#include <cstdlib>

namespace testing_support {

// Writes `count` and a line feed to the file that the variable `logVariable` names, if it is set.
// Hidden, as nextSymbol is: a preloaded library's exported names take the place of the program's.
[[gnu::visibility("hidden")]] inline void reportCount(const char* logVariable,
                                                      unsigned long count) {
  const char* log = std::getenv(logVariable);
  if (log == nullptr) {
    return;
  }
  if (FILE* f = std::fopen(log, "w")) {
    std::fprintf(f, "%lu\n", count);
    std::fclose(f);
  }
}

}  // namespace testing_support

#endif  // PHONEBOOK_TESTS_SHIM_REPORT_H_
