// Helpers shared by the tests: scratch directories, whole-file reads and writes, a book's contents,
// and names for cases; with what the dialogue is expected to show (expected_dialogue.h) and the
// types the tests share (test_types.h).

#ifndef PHONEBOOK_TESTS_TEST_SUPPORT_H_
#define PHONEBOOK_TESTS_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "expected_dialogue.h"
#include "phonebook.h"
#include "test_types.h"

namespace testing_support {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents when the object goes.
class TempDir {
 public:
  TempDir();
  explicit TempDir(const std::string& base);  // under `base` instead
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Names of everything in the directory, sorted.
  std::vector<std::string> list() const;

 private:
  std::string path_;  // absolute path of the directory
};

// Makes a directory the working directory for the object's lifetime.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir);
  ~ScopedChdir();
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::string previous_;  // the working directory to go back to
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);

// A file's bytes and modification time, to show that a run left it alone.
struct Stamp {
  std::string bytes;
  long long seconds = 0;
  long long nanoseconds = 0;
};
Stamp stampOf(const std::string& path);
void expectUnchanged(const Stamp& before, const std::string& path);

// A scratch working directory holding one book file, for a run of the program. A run must leave it
// as it was: expectLeftAlone() checks that the file keeps its bytes and time and that nothing
// appears beside it.
class BookDir {
 public:
  explicit BookDir(const std::string& book);
  BookDir(const BookDir&) = delete;
  BookDir& operator=(const BookDir&) = delete;

  const std::string& path() const { return dir_.path(); }
  void expectLeftAlone() const;

 private:
  TempDir dir_;   // the directory
  Stamp before_;  // the book file as written
};

// The book as (name, number) pairs in the order the book holds them. Fails the test where a key
// differs from its entry's name.
Pairs contents(const Phonebook::Book& book);
inline Pairs contents(const Phonebook& book) { return contents(book.entries); }

// A book file long enough that its reads span the reader's first buffer and later blocks: 14,000
// records out of name order.
const std::string& longBook();

// A place to cut the long book, as a read error there would: the book keeps what comes before it.
struct Cut {
  const char* what;
  std::size_t at;  // bytes before the cut
  bool fails;      // whether the load reads up to the cut and so meets the error
};

// Cuts before the first byte, in the count, in a name and a number, either side of a line feed,
// at the end of the first read, deep in a later block, and after the last record, where no read
// fails.
std::vector<Cut> longBookCuts();

// The most this process has had resident since start(), over what it had then, as the kernel
// counts it: the whole process, the heap and every mapping, not only the arena.
class PeakMeter {
 public:
  // Whether the kernel lets a process reset its peak (Linux's clear_refs).
  static bool available();
  // Resets the peak to what is resident now.
  void start();
  std::size_t rise() const;

 private:
  std::size_t startKiB_ = 0;  // resident at start()
};

// A gtest parameter name made of a case's description.
std::string testName(const char* what);

// Names each case of a parameterised suite by its `what`, for INSTANTIATE_TEST_SUITE_P.
struct CaseName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return testName(info.param.what);
  }
};

}  // namespace testing_support

#endif  // PHONEBOOK_TESTS_TEST_SUPPORT_H_
