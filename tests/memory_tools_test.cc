// Layer: the memory tools over the arena, through the memory_probe program.
//
// Each mistake memory_probe makes with the book's memory must be reported by AddressSanitizer in
// its builds, and by memcheck in the others.

#include "memory_tools.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "built_paths.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using testing_support::PrintTo;  // for the cases, which a using-directive does not reach

struct Mistake {
  const char* what;      // the probe's argument
  const char* asan;      // AddressSanitizer's report, or nullptr where it cannot see the mistake
  const char* memcheck;  // the start of memcheck's one report, or nullptr likewise
};

const Mistake kMistakes[] = {
    {"overrun", "use-after-poison", "Invalid write of size 1"},
    {"overrun-into-next", "use-after-poison", "Invalid write of size 1"},
    {"overrun-of-reused", "use-after-poison", "Invalid write of size 1"},
    {"text-given-back", "use-after-poison", "Invalid read of size 1"},
    {"node-after-book", "heap-use-after-free", "Invalid read of size 1"},
    {"text-after-book", "heap-use-after-free", "Invalid read of size 1"},
    {"chunk-given-back", "use-after-poison", "Invalid write of size 1"},
    {"uninitialised", nullptr, "Conditional jump or move depends on uninitialised value"},
};

class MemoryToolTest : public ::testing::TestWithParam<Mistake> {};

TEST_P(MemoryToolTest, ReportsTheMistake) {
  const Mistake& m = GetParam();
  TempDir dir;
#if PHONEBOOK_ASAN
  if (m.asan == nullptr) {
    GTEST_SKIP() << "AddressSanitizer does not track uninitialised bytes";
  }
  const Outcome run = runProgram(dir.path(), {.command = {PHONEBOOK_MEMORY_PROBE, m.what}});
  EXPECT_FALSE(run.exited(0)) << "status " << run.status;
  EXPECT_NE(run.err.find(std::string("ERROR: AddressSanitizer: ") + m.asan), std::string::npos)
      << run.err;
#else
  const std::string valgrind = PHONEBOOK_VALGRIND;
  if (m.memcheck == nullptr) {
    GTEST_SKIP() << "objects lie side by side outside AddressSanitizer builds";
  }
  if (valgrind.empty()) {
    GTEST_SKIP() << "valgrind was not found when the tests were built";
  }
  const Outcome run =
      runProgram(dir.path(), {.command = {valgrind, "--error-exitcode=99", "--leak-check=no",
                                          PHONEBOOK_MEMORY_PROBE, m.what}});
  // Every error memcheck reports starts a line of its own after the process number.
  const std::regex report(R"(==\d+== (Invalid (read|write) of size \d+|Conditional jump[^\n]*|)"
                          R"(Use of uninitialised[^\n]*|Invalid free[^\n]*))");
  std::vector<std::string> reports;
  for (std::sregex_iterator it(run.err.begin(), run.err.end(), report), end; it != end; ++it) {
    reports.push_back((*it)[1]);
  }
  ASSERT_EQ(reports.size(), 1U) << run.err;
  EXPECT_EQ(reports[0].rfind(m.memcheck, 0), 0U) << reports[0];
#endif
}

INSTANTIATE_TEST_SUITE_P(Mistakes, MemoryToolTest, ::testing::ValuesIn(kMistakes),
                         testing_support::CaseName());

}  // namespace
