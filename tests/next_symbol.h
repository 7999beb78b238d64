// For the libraries the tests preload into the program: the function that one of their own hides,
// the next definition of its name after the library's (normally the C library's), to call on to.

#ifndef PHONEBOOK_TESTS_NEXT_SYMBOL_H_
#define PHONEBOOK_TESTS_NEXT_SYMBOL_H_

#include <dlfcn.h>

namespace testing_support {

// The next definition of `name`, as a pointer of type F, the function's own type; null if there is
// none. Hidden, as the libraries' other helpers are: a preloaded library's exported names take the
// place of the program's own.
template <typename F>
[[gnu::visibility("hidden")]] F nextSymbol(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace testing_support

#endif  // PHONEBOOK_TESTS_NEXT_SYMBOL_H_
