// Types the tests share that need no GoogleTest, so that the dialogue's model, which the fuzzer
// builds too, can use them: a book as plain pairs, and a name for each case of a table.

#ifndef PHONEBOOK_TESTING_TEST_TYPES_H_
#define PHONEBOOK_TESTING_TEST_TYPES_H_

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

// A book as (name, number) pairs, in the order the book holds them.
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Names a table's case by its `what` in test output, instead of dumping its bytes. A test file
// brings it in with `using testing_support::PrintTo;` beside its cases.
template <typename Case>
requires requires(const Case& c) { std::string_view(c.what); }
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

}  // namespace testing_support

#endif  // PHONEBOOK_TESTING_TEST_TYPES_H_
