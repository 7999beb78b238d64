// The built program against faults of its surroundings and hostile book files: it must end, with
// the output and status the rules give, and leave every file as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "phonebook.h"
#include "program_runner.h"
#include "reference_load.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using testing_support::PrintTo;  // for the cases, which a using-directive does not reach

const std::string& kBook = kThreeBook;

// A working directory holding one book file, checked after the run: the file keeps its bytes and
// time, and nothing else appears beside it.
class BookDir {
 public:
  explicit BookDir(const std::string& book) {
    writeFile(dir_.file("phonebook.txt"), book);
    before_ = stampOf(dir_.file("phonebook.txt"));
  }
  ~BookDir() {
    expectUnchanged(before_, dir_.file("phonebook.txt"));
    EXPECT_EQ(dir_.list(), std::vector<std::string>{"phonebook.txt"});
  }
  BookDir(const BookDir&) = delete;
  BookDir& operator=(const BookDir&) = delete;

  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  Stamp before_;
};

// --- Standard input ---------------------------------------------------------

struct InputCase {
  const char* what;
  RunOptions options;
  std::string shown;
};

const InputCase kInputCases[] = {
    {"from /dev/null", {}, kAnn + "\n" + kQuit},
    {"ends in a search", {.typed = "s\nB"}, kAnn + "name: \n" + kAnn + "\n" + kQuit},
    {"ends at the name of an add",
     {.typed = "a\n"},
     kAnn + "new name: phone number: \n" + screen("", "") + "\n" + kQuit},
    {"ends in the number of an add",
     {.typed = "a\nDee\n55"},
     kAnn + "new name: phone number: \n" + screen("Dee", "55") + "\n" + kQuit},
    {"ends in an edit",
     {.typed = "e\n9"},
     kAnn + "new number: \n" + screen("Ann", "9") + "\n" + kQuit},
    {"ends after the choice letter", {.typed = "n"}, kAnn + "\n" + kBob + "\n" + kQuit},
};

class InputFaultTest : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputFaultTest, EndsAsQuitWithStatusZero) {
  const InputCase& c = GetParam();
  const BookDir dir(kBook);
  const Outcome run = runProgram(dir.path(), c.options);
  EXPECT_TRUE(run.exited(0)) << "status " << run.status;
  EXPECT_EQ(run.out, c.shown);
  EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Input, InputFaultTest, ::testing::ValuesIn(kInputCases),
                         testing_support::CaseName());

// Input that cannot be read is no end of the input: the dialogue ends as it would there, then the
// program says why, in the system's words, and exits 1.
struct ReadErrorCase {
  const char* what;
  RunOptions options;
  const char* cause;
};

const ReadErrorCase kReadErrorCases[] = {
    {"a directory", {.inputPath = "/"}, "Is a directory"},
    {"closed", {.closeInput = true}, "Bad file descriptor"},
};

class ReadErrorTest : public ::testing::TestWithParam<ReadErrorCase> {};

TEST_P(ReadErrorTest, EndsAsAtTheEndOfTheInputAndSaysWhy) {
  const ReadErrorCase& c = GetParam();
  const BookDir dir(kBook);
  const Outcome run = runProgram(dir.path(), c.options);
  EXPECT_TRUE(run.exited(1)) << "status " << run.status;
  EXPECT_EQ(run.out, kAnn + "\n" + kQuit);
  EXPECT_EQ(run.err, std::string("phonebook: read error: ") + c.cause + "\n");
}

INSTANTIATE_TEST_SUITE_P(Input, ReadErrorTest, ::testing::ValuesIn(kReadErrorCases),
                         testing_support::CaseName());

// --- Standard output --------------------------------------------------------

// Endless input, so that only the failing output can end the program.
const std::string kEndless = "/dev/zero";

TEST(OutputFaultTest, AFullDiskEndsTheProgramWithStatusOne) {
  const BookDir dir(kBook);
  for (const std::string& input : {kEndless, std::string("/dev/null")}) {
    const Outcome run =
        runProgram(dir.path(), {.inputPath = input, .output = RunOptions::Output::kDevFull});
    EXPECT_TRUE(run.exited(1)) << "input " << input << ", status " << run.status;
    EXPECT_EQ(run.err, "phonebook: write error: No space left on device\n") << "input " << input;
  }
}

TEST(OutputFaultTest, AClosedPipeEndsTheProgram) {
  const BookDir dir(kBook);
  // As a shell starts it: SIGPIPE ends the program, which says nothing.
  const Outcome killed =
      runProgram(dir.path(), {.inputPath = kEndless, .output = RunOptions::Output::kBrokenPipe});
  EXPECT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGPIPE)
      << "status " << killed.status;
  EXPECT_EQ(killed.err, "");
  // With SIGPIPE ignored, the failed write ends it.
  const Outcome failed = runProgram(
      dir.path(),
      {.inputPath = kEndless, .output = RunOptions::Output::kBrokenPipe, .ignoreSigpipe = true});
  EXPECT_TRUE(failed.exited(1)) << "status " << failed.status;
  EXPECT_EQ(failed.err, "phonebook: write error: Broken pipe\n");
}

// --- The book file ----------------------------------------------------------

// The first screen that a book file's bytes give, by the record-by-record read.
std::string firstScreen(const std::string& bytes) {
  std::istringstream file(bytes);
  Phonebook::Book book;
  referenceLoad(file, book);
  return book.empty() ? screen() : screen(book.begin()->first, book.begin()->second.number);
}

std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    c = static_cast<char>(rng());
  }
  return bytes;
}

struct FileCase {
  const char* what;
  std::function<std::string()> bytes;  // made on demand: some are large
};

const FileCase kFileCases[] = {
    {"empty", [] { return std::string(); }},
    {"random bytes", [] { return randomBytes(1 << 16, 1); }},
    {"a count, then random bytes", [] { return "40\n" + randomBytes(1 << 16, 2); }},
    {"NUL bytes", [] { return std::string(4096, '\0'); }},
    {"a count, then NUL bytes", [] { return "3\n" + std::string(4096, '\0'); }},
    {"CR LF line ends", [] { return std::string("2\r\nBob\r\n1\r\nAnn\r\n2\r\n"); }},
    {"a 64 MiB name", [] { return "1\n" + std::string(64 << 20, 'x') + "\n5\n"; }},
    {"a 64 MiB line of digits", [] { return std::string(64 << 20, '7'); }},
    {"a 64 MiB line of blanks", [] { return std::string(64 << 20, ' '); }},
    {"count 2147483647", [] { return std::string("2147483647\nA\n1\n"); }},
    {"count -2147483648", [] { return std::string("-2147483648\nA\n1\n"); }},
    {"count 99999999999", [] { return std::string("99999999999\nA\n1\n"); }},
};

class BookFileFaultTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(BookFileFaultTest, ShowsTheBookTheRulesGive) {
  const std::string bytes = GetParam().bytes();
  const BookDir dir(bytes);
  const Outcome run = runProgram(dir.path(), {.typed = "q\n"});
  EXPECT_TRUE(run.exited(0)) << "status " << run.status;
  EXPECT_EQ(run.err, "");
  const std::string expected = firstScreen(bytes) + kQuit;
  EXPECT_TRUE(run.out == expected) << "shown " << run.out.size() << " bytes, expected "
                                   << expected.size() << ": " << run.out.substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(BookFile, BookFileFaultTest, ::testing::ValuesIn(kFileCases),
                         testing_support::CaseName());

// Book files that cannot be read give an empty book, silently.
TEST(UnreadableBookTest, ADirectoryOrADanglingLinkGivesAnEmptyBook) {
  for (const bool directory : {true, false}) {
    TempDir dir;
    const std::string book = dir.file("phonebook.txt");
    if (directory) {
      std::filesystem::create_directory(book);
    } else {
      std::filesystem::create_symlink(dir.file("gone.txt"), book);
    }
    const Stamp before = stampOf(book);
    const Outcome run = runProgram(dir.path(), {.typed = "q\n"});
    EXPECT_TRUE(run.exited(0)) << "status " << run.status;
    EXPECT_EQ(run.out, screen() + kQuit);
    EXPECT_EQ(run.err, "");
    expectUnchanged(before, book);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"phonebook.txt"});
  }
}

TEST(UnreadableBookTest, AFileWithoutReadPermissionGivesAnEmptyBook) {
  TempDir dir;
  const std::string book = dir.file("phonebook.txt");
  writeFile(book, kBook);
  ASSERT_EQ(chmod(book.c_str(), 0), 0);
  RunOptions options{.typed = "q\n"};
  if (geteuid() == 0) {
    // Root reads anything: run as an unprivileged user, who must be able to enter the directory and
    // run the program.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    options.user = 65534;  // nobody
  }
  const Stamp before = stampOf(book);
  const Outcome run = runProgram(dir.path(), options);
  if (options.user.has_value() && (run.exited(126) || run.exited(127))) {
    GTEST_SKIP() << "user 65534 cannot reach the program or the directory here";
  }
  EXPECT_TRUE(run.exited(0)) << "status " << run.status;
  EXPECT_EQ(run.out, screen() + kQuit);
  EXPECT_EQ(run.err, "");
  expectUnchanged(before, book);
}

// --- Memory -----------------------------------------------------------------

// Under a small address-space limit, a big book or a long typed line exhausts memory: the program
// says so and exits 1, keeping what it showed.
struct MemoryCase {
  const char* what;
  std::function<std::string()> book;   // made on demand: both are large
  std::function<std::string()> typed;  // standard input
  std::string shown;                   // standard output up to the failure
};

std::string millionEntries() {
  std::string book = "1000000\n";
  for (int i = 0; i < 1000000; ++i) {
    book += "Name number " + std::to_string(i) + "\n+1 555 " + std::to_string(i) + "\n";
  }
  return book;
}

const MemoryCase kMemoryCases[] = {
    {"reading a big book", millionEntries, [] { return std::string("q\n"); }, ""},
    {"adding a 96 MiB name", [] { return kThreeBook; },
     [] { return "a\n" + std::string(96 << 20, 'x') + "\n1\nq\n"; }, kAnn + "new name: "},
};

class MemoryFaultTest : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(MemoryFaultTest, SaysOutOfMemoryAndLeavesTheBookAlone) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any small limit";
#else
  if (testing_support::wrapped()) {
    GTEST_SKIP() << "the wrapper needs more address space than the limit";
  }
  const MemoryCase& c = GetParam();
  const BookDir dir(c.book());
  const Outcome run = runProgram(dir.path(), {.typed = c.typed(), .addressSpaceLimit = 64L << 20});
  EXPECT_TRUE(run.exited(1)) << "status " << run.status;
  EXPECT_EQ(run.err, "phonebook: out of memory\n");
  EXPECT_EQ(run.out, c.shown);
#endif
}

INSTANTIATE_TEST_SUITE_P(Memory, MemoryFaultTest, ::testing::ValuesIn(kMemoryCases),
                         testing_support::CaseName());

}  // namespace
