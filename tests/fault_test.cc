// Layer: the built program against faults of its surroundings and hostile book files.
//
// It must end, with the output and status the rules give, and leave every file as it was: standard
// input that ends or cannot be read, output that fails, files that cannot be read or are hostile,
// memory that runs out, and each memory call of the arena refused.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "built_paths.h"
#include "memory_tools.h"
#include "phonebook.h"
#include "program_runner.h"
#include "reference_load.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using testing_support::PrintTo;  // for the cases, which a using-directive does not reach

// --- Standard input ---------------------------------------------------------

// Standard input that ends quits as the quit command does; where it may end inside a command is the
// console's (console_test). Input that cannot be read is no end of the input: the dialogue ends as
// it would there, then the program says why, in the system's words, and exits 1.
struct InputCase {
  const char* what;
  RunOptions options;
  std::string shown;
  const char* readError = nullptr;  // the system's words for why the input cannot be read
};

const std::string kQuitAtOnce = kAnn + "\n" + kQuit;

const InputCase kInputCases[] = {
    {"from /dev/null", {}, kQuitAtOnce},
    {"a directory", {.inputPath = "/"}, kQuitAtOnce, "Is a directory"},
    {"closed", {.closeInput = true}, kQuitAtOnce, "Bad file descriptor"},
};

class InputFaultTest : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputFaultTest, EndsAsQuitAndSaysWhyIfTheInputCannotBeRead) {
  const InputCase& c = GetParam();
  const BookDir dir(kThreeBook);
  const Outcome run = runProgram(dir.path(), c.options);
  EXPECT_TRUE(run.exited(c.readError == nullptr ? 0 : 1)) << "status " << run.status;
  EXPECT_EQ(run.out, c.shown);
  EXPECT_EQ(run.err, c.readError == nullptr
                         ? ""
                         : std::string("phonebook: read error: ") + c.readError + "\n");
  dir.expectLeftAlone();
}

INSTANTIATE_TEST_SUITE_P(Input, InputFaultTest, ::testing::ValuesIn(kInputCases),
                         testing_support::CaseName());

// --- Standard output --------------------------------------------------------

// Endless input, so that only the failing output can end the program.
const std::string kEndless = "/dev/zero";

TEST(OutputFaultTest, AFullDiskEndsTheProgramWithStatusOne) {
  const BookDir dir(kThreeBook);
  for (const std::string& input : {kEndless, std::string("/dev/null")}) {
    const Outcome run =
        runProgram(dir.path(), {.inputPath = input, .output = RunOptions::Output::kDevFull});
    EXPECT_TRUE(run.exited(1)) << "input " << input << ", status " << run.status;
    EXPECT_EQ(run.err, "phonebook: write error: No space left on device\n") << "input " << input;
  }
  dir.expectLeftAlone();
}

TEST(OutputFaultTest, AClosedPipeEndsTheProgram) {
  const BookDir dir(kThreeBook);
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
  dir.expectLeftAlone();
}

// A message on standard error first leaves SIGPIPE as it found it, so that standard output's
// closed pipe still ends the program.
TEST(OutputFaultTest, AClosedPipeEndsTheProgramAfterAMessage) {
  if (memory_tools::kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer must come first among the libraries";
  }
  const BookDir dir(kThreeBook);
  const Outcome killed = runProgram(dir.path(), {.inputPath = kEndless,
                                                 .output = RunOptions::Output::kBrokenPipe,
                                                 .environment = {"PHONEBOOK_FAIL_READ_AFTER=20"},
                                                 .preload = PHONEBOOK_FAIL_READS});
  EXPECT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGPIPE)
      << "status " << killed.status;
  EXPECT_EQ(killed.err, "phonebook: read error: phonebook.txt: Input/output error\n");
  dir.expectLeftAlone();
}

// A device or a file system may take part of a write, or nothing and say nothing: the rest must
// still go out, in order, and a write that takes nothing must end the program as a full disk does,
// not be made again forever. The preloaded short_writes library shapes standard output's writes.
TEST(OutputFaultTest, AWriteTakenInPartIsFinished) {
  if (memory_tools::kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer must come first among the libraries";
  }
  const BookDir dir(kThreeBook);
  // A line longer than the output's buffer, so that the buffer is written full as well as at a
  // line end.
  const RunOptions plainRun{.typed = "n\na\n" + std::string(20000, 'x') + "\n1\nn\nq\n"};
  const Outcome plain = runProgram(dir.path(), plainRun);
  ASSERT_TRUE(plain.exited(0)) << "status " << plain.status;
  for (const int atMost : {1, 7, 4096}) {
    RunOptions options = plainRun;
    options.environment = {"PHONEBOOK_WRITE_AT_MOST=" + std::to_string(atMost)};
    options.preload = PHONEBOOK_SHORT_WRITES;
    const Outcome run = runProgram(dir.path(), options);
    EXPECT_TRUE(run.exited(0)) << atMost << " bytes a write: status " << run.status;
    EXPECT_EQ(run.err, "") << atMost << " bytes a write";
    EXPECT_TRUE(run.out == plain.out)
        << atMost << " bytes a write: " << run.out.size() << " bytes shown, not the "
        << plain.out.size() << " expected";
  }
  dir.expectLeftAlone();
}

TEST(OutputFaultTest, AWriteThatTakesNothingEndsTheProgram) {
  if (memory_tools::kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer must come first among the libraries";
  }
  const BookDir dir(kThreeBook);
  const std::string dialogue = kAnn + "\n" + kBob + kQuit;
  // Before the first byte, inside a line, and inside the choice prompt.
  for (const std::size_t room : {std::size_t{0}, std::size_t{6}, kAnn.size() - 3}) {
    const Outcome run = runProgram(
        dir.path(), {.typed = "n\nq\n",
                     .environment = {"PHONEBOOK_WRITE_NOTHING_AFTER=" + std::to_string(room)},
                     .preload = PHONEBOOK_SHORT_WRITES});
    EXPECT_TRUE(run.exited(1)) << "after " << room << " bytes: status " << run.status
                               << (run.exited(99) ? ", the write made again and again" : "");
    EXPECT_EQ(run.err, "phonebook: write error: No space left on device\n") << "after " << room;
    EXPECT_EQ(run.out, dialogue.substr(0, room));
  }
  dir.expectLeftAlone();
}

// A prompt that cannot be written, as when a size limit strikes inside it, is no question: the
// program must end with the write error, not wait for an answer nobody was asked for. Standard
// input is a pipe that holds only what was typed before the prompt; the answer comes once the
// program is asleep or gone, and must be left unread.
struct PromptCase {
  const char* what;
  std::string typed;     // what comes before the prompt
  std::string dialogue;  // the output up to and with the prompt
  std::size_t prompt;    // the prompt's length
};

const PromptCase kPromptCases[] = {
    {"choice", "", kAnn, 8},
    {"name", "s\n", kAnn + "name: ", 6},
    {"new name", "a\n", kAnn + "new name: ", 10},
    {"phone number", "a\nZed\n", kAnn + "new name: phone number: ", 14},
    {"new number", "e\n", kAnn + "new number: ", 12},
};

class PromptFaultTest : public ::testing::TestWithParam<PromptCase> {};

TEST_P(PromptFaultTest, APromptThatCannotBeWrittenIsNotWaitedOn) {
  const PromptCase& c = GetParam();
  const BookDir dir(kThreeBook);
  int input[2] = {-1, -1};
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0) << std::strerror(errno);
  ASSERT_EQ(write(input[1], c.typed.data(), c.typed.size()), static_cast<ssize_t>(c.typed.size()));
  // Three bytes of the prompt go out, and the write of the rest fails.
  const std::size_t limit = c.dialogue.size() - c.prompt + 3;
  StartedProgram started = startProgram(
      dir.path(), {.inputDescriptor = input[0], .fileSizeLimit = static_cast<long>(limit)});
  // Once it has read what was typed, the program asks; then it waits for the answer, or ends.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (int pending = 1; ioctl(input[0], FIONREAD, &pending) == 0 && pending > 0;) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the program did not read its input";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(started.waitUntilAsleep());
  const std::string answer = "Ann\nq\n";
  EXPECT_EQ(write(input[1], answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  close(input[1]);
  const Outcome run = started.finish();
  ASSERT_EQ(fcntl(input[0], F_SETFL, O_NONBLOCK), 0);
  std::string left(64, '\0');
  const ssize_t unread = read(input[0], left.data(), left.size());
  close(input[0]);
  left.resize(static_cast<std::size_t>(std::max<ssize_t>(unread, 0)));
  EXPECT_EQ(left, answer) << "the program read an answer to a prompt it could not write";
  EXPECT_TRUE(run.exited(1)) << "status " << run.status;
  EXPECT_EQ(run.err, "phonebook: write error: File too large\n");
  EXPECT_EQ(run.out, c.dialogue.substr(0, limit));
  dir.expectLeftAlone();
}

INSTANTIATE_TEST_SUITE_P(Prompts, PromptFaultTest, ::testing::ValuesIn(kPromptCases),
                         testing_support::CaseName());

// --- Standard error that cannot be written ------------------------------------

// Messages are lost with standard error, never the dialogue: a pipe whose reader is gone fails the
// message's write without SIGPIPE, whatever the disposition, and the run goes on as it would, with
// the status its failure gives.
struct LostMessageCase {
  const char* what;
  RunOptions options;  // what fails, and so is said
  std::string shown;   // standard output, where it is captured
};

const LostMessageCase kLostMessageCases[] = {
    {"standard input, a directory", {.inputPath = "/"}, kQuitAtOnce},
    {"standard output, a full disk",
     {.inputPath = "/dev/zero", .output = RunOptions::Output::kDevFull},
     ""},
    {"the book file, cut short",
     {.typed = "q\n",
      .environment = {"PHONEBOOK_FAIL_READ_AFTER=20"},
      .preload = PHONEBOOK_FAIL_READS},
     kBob + kQuit},
};

class LostMessageTest : public ::testing::TestWithParam<LostMessageCase> {};

TEST_P(LostMessageTest, AStandardErrorWithNoReaderLosesOnlyTheMessage) {
  const LostMessageCase& c = GetParam();
  if (memory_tools::kAddressSanitizer && !c.options.preload.empty()) {
    GTEST_SKIP() << "AddressSanitizer must come first among the libraries";
  }
  const BookDir dir(kThreeBook);
  for (const bool ignoreSigpipe : {false, true}) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0) << std::strerror(errno);
    close(ends[0]);
    RunOptions options = c.options;
    options.errorDescriptor = ends[1];
    options.ignoreSigpipe = ignoreSigpipe;
    const Outcome run = runProgram(dir.path(), options);
    close(ends[1]);
    EXPECT_TRUE(run.exited(1)) << "SIGPIPE ignored " << ignoreSigpipe << ": status " << run.status
                               << (WIFSIGNALED(run.status) ? ", killed by a signal" : "");
    EXPECT_EQ(run.out, c.shown) << "SIGPIPE ignored " << ignoreSigpipe;
  }
  dir.expectLeftAlone();
}

INSTANTIATE_TEST_SUITE_P(StandardError, LostMessageTest, ::testing::ValuesIn(kLostMessageCases),
                         testing_support::CaseName());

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
  dir.expectLeftAlone();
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

// An open that fails for what the file is gives an empty book, silently; one that fails for a
// reason of the system says nothing of the book, which may be there: the user is told, the dialogue
// runs on the empty book, and the run fails. The preloaded fail_reads library fails the open.
struct OpenCase {
  const char* what;  // the errno value's name
  int error;         // what the open fails with
  bool said;         // whether the user is told
};

const OpenCase kOpenCases[] = {
    {"ENOENT", ENOENT, false},
    {"EACCES", EACCES, false},
    {"EPERM", EPERM, false},
    {"ELOOP", ELOOP, false},
    {"ENAMETOOLONG", ENAMETOOLONG, false},
    {"ENOTDIR", ENOTDIR, false},
    {"EISDIR", EISDIR, false},
    {"ENXIO", ENXIO, false},
    {"ENODEV", ENODEV, false},
    {"EMFILE", EMFILE, true},
    {"ENFILE", ENFILE, true},
    {"ENOMEM", ENOMEM, true},
    {"EIO", EIO, true},
    {"EOVERFLOW", EOVERFLOW, true},
};

class FailedOpenTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(FailedOpenTest, IsSaidOnlyWhenItIsNoFaultOfTheFile) {
  if (memory_tools::kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer must come first among the libraries";
  }
  const OpenCase& c = GetParam();
  const BookDir dir(kThreeBook);
  const Outcome run =
      runProgram(dir.path(), {.typed = "n\nq\n",
                              .environment = {"PHONEBOOK_FAIL_OPEN=" + std::to_string(c.error)},
                              .preload = PHONEBOOK_FAIL_READS});
  const std::string reason = std::strerror(c.error);
  EXPECT_TRUE(run.exited(c.said ? 1 : 0)) << reason << ": status " << run.status;
  EXPECT_EQ(run.out, kEmpty + "\n" + kEmpty + kQuit) << reason;
  EXPECT_EQ(run.err, c.said ? "phonebook: phonebook.txt: " + reason + "\n" : "");
  dir.expectLeftAlone();
}

INSTANTIATE_TEST_SUITE_P(Open, FailedOpenTest, ::testing::ValuesIn(kOpenCases),
                         testing_support::CaseName());

TEST(UnreadableBookTest, AFileWithoutReadPermissionGivesAnEmptyBook) {
  TempDir dir;
  const std::string book = dir.file("phonebook.txt");
  writeFile(book, kThreeBook);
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
  if (memory_tools::kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any small limit";
  }
  if (testing_support::wrapped()) {
    GTEST_SKIP() << "the wrapper needs more address space than the limit";
  }
  const MemoryCase& c = GetParam();
  const BookDir dir(c.book());
  const Outcome run = runProgram(dir.path(), {.typed = c.typed(), .addressSpaceLimit = 64L << 20});
  EXPECT_TRUE(run.exited(1)) << "status " << run.status;
  EXPECT_EQ(run.err, "phonebook: out of memory\n");
  EXPECT_EQ(run.out, c.shown);
  dir.expectLeftAlone();
}

INSTANTIATE_TEST_SUITE_P(Memory, MemoryFaultTest, ::testing::ValuesIn(kMemoryCases),
                         testing_support::CaseName());

// A shuffled book whose names and numbers are too long to live inside their texts, so that every
// record takes memory of the arena's, and whose size takes the arena through every block size.
std::string shuffledBook(int entries, unsigned seed) {
  std::vector<int> order(static_cast<std::size_t>(entries));
  std::iota(order.begin(), order.end(), 1000000);
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  std::string book = std::to_string(entries) + "\n";
  for (const int i : order) {
    book += "Surname " + std::to_string(i) + ", Given\n+1 555 " + std::to_string(i) + " 00\n";
  }
  return book;
}

// The same names and numbers, in name order.
std::string sortedBook(int entries) {
  std::string book = std::to_string(entries) + "\n";
  for (int i = 1000000; i < 1000000 + entries; ++i) {
    book += "Surname " + std::to_string(i) + ", Given\n+1 555 " + std::to_string(i) + " 00\n";
  }
  return book;
}

// Runs the program once per limit, several at a time, as the machine has cores.
std::vector<Outcome> runUnderLimits(const std::string& dir, const RunOptions& options,
                                    const std::vector<long>& limits) {
  std::vector<Outcome> outcomes(limits.size());
  std::atomic<std::size_t> nextRun{0};
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < std::max(2U, std::thread::hardware_concurrency()); ++w) {
    workers.emplace_back([&] {
      for (std::size_t i; (i = nextRun++) < limits.size();) {
        RunOptions limited = options;
        limited.addressSpaceLimit = limits[i];
        outcomes[i] = runProgram(dir, limited);
      }
    });
  }
  for (std::thread& w : workers) {
    w.join();
  }
  return outcomes;
}

// Memory may run out at any allocation, of any block size, while the book is read or while a
// command runs: whatever the address-space limit, the program shows the whole dialogue, or shows
// the start of it and says it ran out of memory. Below what the system needs to start it at all,
// the dynamic loader refuses it, with a message of its own and status 127.
TEST(MemorySweepTest, EveryLimitGivesTheWholeDialogueOrSaysOutOfMemory) {
  if (memory_tools::kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any small limit";
  }
  if (testing_support::wrapped()) {
    GTEST_SKIP() << "the wrapper needs more address space than the limits";
  }
  const BookDir dir(shuffledBook(300000, 7));
  // After the book, an add with a name of 8 MiB and an edit with a number of 300 bytes, so that
  // some limits are met in the middle of the dialogue.
  const RunOptions options{.typed = "n\ns\nSurname 1000000, Given\na\n" +
                                    std::string(8 << 20, 'x') + "\n1\ne\n" + std::string(300, '9') +
                                    "\nq\n"};
  const Outcome whole = runProgram(dir.path(), options);
  ASSERT_TRUE(whole.exited(0)) << "status " << whole.status;

  // Steps finer than the smallest block at first, where every block size is first reached, then
  // coarser up to well past what the book needs.
  std::vector<long> limits;
  for (long limit = 4L << 20; limit < 8L << 20; limit += 16L << 10) {
    limits.push_back(limit);
  }
  for (long limit = 8L << 20; limit < 32L << 20; limit += 256L << 10) {
    limits.push_back(limit);
  }
  for (long limit = 32L << 20; limit <= 256L << 20; limit += 2L << 20) {
    limits.push_back(limit);
  }
  const std::vector<Outcome> outcomes = runUnderLimits(dir.path(), options, limits);

  int refused = 0;
  int exhaustedAtStart = 0;
  int exhaustedLater = 0;
  int complete = 0;
  for (std::size_t i = 0; i < limits.size(); ++i) {
    const Outcome& run = outcomes[i];
    const std::string at = "under a limit of " + std::to_string(limits[i] >> 10) + " KiB: ";
    if (run.exited(0)) {
      EXPECT_TRUE(run.out == whole.out) << at << "a dialogue of " << run.out.size() << " bytes";
      EXPECT_EQ(run.err, "") << at;
      ++complete;
    } else if (run.exited(127) && run.out.empty() && !run.err.starts_with("phonebook:")) {
      // The dynamic loader's own status: it could not map the libraries, or allocate for them.
      ++refused;
    } else {
      ASSERT_TRUE(run.exited(1)) << at << "status " << run.status << ", " << run.err;
      EXPECT_EQ(run.err, "phonebook: out of memory\n") << at;
      EXPECT_TRUE(whole.out.starts_with(run.out)) << at << "not the start of the dialogue";
      ++(run.out.empty() ? exhaustedAtStart : exhaustedLater);
    }
  }
  // The sweep must cover every kind of run, and end above what the book needs.
  EXPECT_GT(refused, 0);
  EXPECT_GT(exhaustedAtStart, 0);
  EXPECT_GT(exhaustedLater, 0);
  EXPECT_TRUE(outcomes.back().exited(0));
  dir.expectLeftAlone();
  std::cout << limits.size() << " limits: " << refused << " refused by the loader, "
            << exhaustedAtStart << " out of memory before the first screen, " << exhaustedLater
            << " out of memory later, " << complete << " whole\n";
}

// --- The arena's fallbacks --------------------------------------------------

// Each memory call the arena makes may be refused; it must then fall back to another way and give
// the same dialogue, in bounded memory. A preloaded library refuses the call and counts how often.
struct RefusalCase {
  const char* what;  // the call refused, as PHONEBOOK_REFUSE names it
  int entries;       // the book's: enough that the arena makes the call
};

// Every block is asked for huge pages or asked to go without.
const RefusalCase kRefusals[] = {{"mmap", 40000}, {"hugepage", 40000}, {"munmap", 40000}};

class RefusedCallTest : public ::testing::TestWithParam<RefusalCase> {
 protected:
  // Runs with the call refused, and counts in refusals_ how often the run asked for it.
  Outcome runRefused(const std::string& dir, RunOptions options) {
    TempDir logDir;
    const std::string log = logDir.file("refused");
    options.environment = {std::string("PHONEBOOK_REFUSE=") + GetParam().what,
                           "PHONEBOOK_REFUSED_LOG=" + log};
    options.preload = PHONEBOOK_REFUSE_CALLS;
    Outcome run = runProgram(dir, options);
    refusals_ += std::stol(readFile(log));
    return run;
  }

  long refusals_ = 0;  // calls refused over the test's runs
};

TEST_P(RefusedCallTest, GivesTheSameDialogueInBoundedMemory) {
  if (memory_tools::kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer's builds take blocks from the heap, and must come first";
  }
  if (testing_support::wrapped()) {
    GTEST_SKIP() << "the wrapper makes memory calls of its own";
  }
  // A walk through every entry of a book that takes the arena through its block sizes.
  const int entries = GetParam().entries;
  std::string walk(2 * entries + 2, 'n');
  for (std::size_t i = 1; i < walk.size(); i += 2) {
    walk[i] = '\n';
  }
  // Searches on an empty book, each of which takes a text and gives it back, and with it the
  // arena's only block: nothing may grow, whichever call is refused.
  std::string searches;
  for (int i = 0; i < 20000; ++i) {
    searches += "s\n" + std::string(40, 'x') + "\n";
  }
  const struct {
    const char* what;
    std::string book;
    std::string typed;
  } kRuns[] = {{"the walk", shuffledBook(entries, 3),
                walk + "a\n" + std::string(40, 'y') + "\n1\ne\n" + std::string(30, '2') + "\nq\n"},
               {"the searches", "", searches + "q\n"}};
  for (const auto& r : kRuns) {
    const BookDir dir(r.book);
    const Outcome plain = runProgram(dir.path(), {.typed = r.typed});
    const Outcome refused = runRefused(dir.path(), {.typed = r.typed});
    // A child's peak counts what this process held when it forked, which grows with the outputs
    // read so far: the peak to compare with is that of a plain run forked after the refused one.
    const long plainPeakKiB = runProgram(dir.path(), {.typed = r.typed}).peakKiB;
    EXPECT_TRUE(refused.exited(0)) << r.what << ": status " << refused.status;
    EXPECT_EQ(refused.err, "") << r.what;
    EXPECT_TRUE(refused.out == plain.out) << r.what << ": not the same dialogue";
    EXPECT_LE(refused.peakKiB, plainPeakKiB + plainPeakKiB / 4 + (8 << 10))
        << r.what << ": " << plainPeakKiB << " KiB resident without the refusal";
    dir.expectLeftAlone();
  }
  EXPECT_GT(refusals_, 0) << "no run made the call";
}

INSTANTIATE_TEST_SUITE_P(Fallbacks, RefusedCallTest, ::testing::ValuesIn(kRefusals),
                         testing_support::CaseName());

// --- A book file that fails part-way -----------------------------------------

// The output of a walk through the whole of `book` and back to its first entry, then quit.
std::string walkShown(const Phonebook::Book& book) {
  if (book.empty()) {
    return screen() + "\n" + screen() + kQuit;  // the one "n" that walkTyped(0) types
  }
  std::string shown;
  for (const auto& [name, entry] : book) {
    shown += screen(name, entry.number) + "\n";
  }
  return shown + screen(book.begin()->first, book.begin()->second.number) + kQuit;
}

std::string walkTyped(std::size_t entries) {
  std::string typed;
  for (std::size_t i = 0; i < std::max<std::size_t>(entries, 1); ++i) {
    typed += "n\n";
  }
  return typed + "q\n";
}

// A read error on the book file keeps every record read before it, as the file cut there would
// give them, says so in the system's words before the first screen, and makes the run a failure.
// The preloaded fail_reads library makes the book file's reads fail after so many bytes.
TEST(BookReadErrorTest, KeepsWhatWasReadSaysSoAndFails) {
  if (memory_tools::kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer must come first among the libraries";
  }
  const std::string& bytes = longBook();
  const BookDir dir(bytes);
  for (const Cut& cut : longBookCuts()) {
    std::istringstream cutFile(bytes.substr(0, cut.at));
    Phonebook::Book expected;
    referenceLoad(cutFile, expected);
    TempDir logDir;
    const std::string log = logDir.file("failed");
    const Outcome run = runProgram(
        dir.path(), {.typed = walkTyped(expected.size()),
                     .environment = {"PHONEBOOK_FAIL_READ_AFTER=" + std::to_string(cut.at),
                                     "PHONEBOOK_FAILED_READS_LOG=" + log},
                     .preload = PHONEBOOK_FAIL_READS});
    EXPECT_TRUE(run.exited(cut.fails ? 1 : 0)) << cut.what << ": status " << run.status;
    EXPECT_EQ(run.err,
              cut.fails ? "phonebook: read error: phonebook.txt: Input/output error\n" : "")
        << cut.what;
    EXPECT_TRUE(run.out == walkShown(expected))
        << cut.what << ": not the walk of the " << expected.size() << " entries before the cut; "
        << run.out.size() << " bytes shown: " << run.out.substr(0, 300);
    EXPECT_EQ(readFile(log), cut.fails ? "1\n" : "0\n") << cut.what;
  }
  dir.expectLeftAlone();
}

// With both streams on one file, as on a terminal, the message comes before the first screen.
TEST(BookReadErrorTest, TheMessageComesBeforeTheFirstScreen) {
  if (memory_tools::kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer must come first among the libraries";
  }
  const BookDir dir(kThreeBook);
  const Outcome run =
      runProgram(dir.path(), {.typed = "q\n",
                              .environment = {"PHONEBOOK_FAIL_READ_AFTER=20"},
                              .preload = PHONEBOOK_FAIL_READS,
                              .command = {"/bin/sh", "-c", "exec \"$0\" 2>&1", programPath()}});
  EXPECT_TRUE(run.exited(1)) << "status " << run.status;
  EXPECT_EQ(run.out, "phonebook: read error: phonebook.txt: Input/output error\n" +
                         screen("Bob", "555 0199") + kQuit);
  dir.expectLeftAlone();
}

// A read that a signal interrupts before any byte came is made again: the whole book, no failure.
TEST(BookReadErrorTest, AnInterruptedReadIsNoFailure) {
  if (memory_tools::kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer must come first among the libraries";
  }
  const std::string& bytes = longBook();
  const BookDir dir(bytes);
  std::istringstream file(bytes);
  Phonebook::Book expected;
  referenceLoad(file, expected);
  TempDir logDir;
  const std::string log = logDir.file("failed");
  const Outcome run = runProgram(dir.path(), {.typed = walkTyped(expected.size()),
                                              .environment = {"PHONEBOOK_INTERRUPT_READS=1",
                                                              "PHONEBOOK_FAILED_READS_LOG=" + log},
                                              .preload = PHONEBOOK_FAIL_READS});
  EXPECT_TRUE(run.exited(0)) << "status " << run.status;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out == walkShown(expected)) << "not the walk of the whole book";
  EXPECT_NE(readFile(log), "0\n") << "no read was interrupted";
  dir.expectLeftAlone();
}

// --- Standard streams closed at start ------------------------------------------

// A standard stream closed at start fails as a closed descriptor does: a read or a write of it
// fails, and the run exits 1, saying why where standard error is open. The book file, which the
// system would open in the place a closed one leaves, must not take it: when the file's read fails
// part-way, the message goes to standard error or nowhere, never to the book file.
struct ClosedCase {
  const char* what;
  bool input, output, error;  // which start closed
  std::string shown;          // standard output, where it is open
  std::string said;           // standard error, where it is open
  // Writes made to standard error, or tried: one a message, until a write fails and the stream
  // with it.
  int messages;
  long openFiles = 0;  // the limit of open descriptors; 0 for the test's own
};

const std::string kBookCut = "phonebook: read error: phonebook.txt: Input/output error\n";
const std::string kCutShown = screen("Bob", "555 0199");  // the book before the cut

// With a limit of three descriptors, none is free above the standard ones: the book file is read
// in the place of the closed one.
const ClosedCase kClosedCases[] = {
    {"standard error", false, false, true, kCutShown + kQuit, "", 1},
    {"standard input and error", true, false, true, kCutShown + "\n" + kQuit, "", 1},
    {"standard input", true, false, false, kCutShown + "\n" + kQuit,
     kBookCut + "phonebook: read error: Bad file descriptor\n", 2},
    {"standard output", false, true, false, "",
     kBookCut + "phonebook: write error: Bad file descriptor\n", 2},
    {"all three", true, true, true, "", "", 1},
    {"standard error, none free above", false, false, true, kCutShown + kQuit, "", 1, 3},
    {"standard input, none free above", true, false, false, kCutShown + "\n" + kQuit,
     kBookCut + "phonebook: read error: Bad file descriptor\n", 2, 3},
    {"standard output, none free above", false, true, false, "",
     kBookCut + "phonebook: write error: Bad file descriptor\n", 2, 3},
};

class ClosedStreamTest : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedStreamTest, FailsAsItWouldAndNothingReachesTheBookFile) {
  if (memory_tools::kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer must come first among the libraries";
  }
  const ClosedCase& c = GetParam();
  if (c.openFiles > 0 && wrapped()) {
    GTEST_SKIP() << "the wrapper needs more descriptors than the limit";
  }
  const BookDir dir(kThreeBook);
  TempDir logDir;
  const std::string bookWrites = logDir.file("book writes");
  const std::string errorWrites = logDir.file("error writes");
  const Outcome run = runProgram(
      dir.path(),
      {.typed = "q\n",
       .closeInput = c.input,
       .closeOutput = c.output,
       .closeError = c.error,
       .openFilesLimit = c.openFiles,
       .environment = {"PHONEBOOK_FAIL_READ_AFTER=20", "PHONEBOOK_BOOK_WRITES_LOG=" + bookWrites,
                       "PHONEBOOK_ERROR_WRITES_LOG=" + errorWrites},
       .preload = PHONEBOOK_FAIL_READS});
  if (wrapped() && run.exited(127)) {
    GTEST_SKIP() << "the wrapper does not start with " << c.what << " closed";  // valgrind's 127
  }
  EXPECT_TRUE(run.exited(1)) << "status " << run.status;
  EXPECT_EQ(run.out, c.shown);
  EXPECT_EQ(run.err, c.said);
  EXPECT_EQ(readFile(bookWrites), "0\n") << "writes made to the book file";
  EXPECT_EQ(readFile(errorWrites), std::to_string(c.messages) + "\n")
      << "writes made to standard error, for " << c.messages << " messages";
  dir.expectLeftAlone();
}

INSTANTIATE_TEST_SUITE_P(Closed, ClosedStreamTest, ::testing::ValuesIn(kClosedCases),
                         testing_support::CaseName());

// Where a descriptor above the standard ones is free, the book file holds none of theirs while it
// is read, so that nothing meant for a closed stream can reach it. The book is a FIFO with a
// writer and no bytes yet, so that the program is seen while it reads.
TEST(BookDescriptorTest, TheBookHoldsNoStandardDescriptorWhileOneAboveIsFree) {
  TempDir dir;
  const std::string book = dir.file("phonebook.txt");
  ASSERT_EQ(mkfifo(book.c_str(), 0600), 0) << std::strerror(errno);
  const int writer = open(book.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0) << std::strerror(errno);
  for (const int closed : {0, 1, 2}) {
    StartedProgram started = startProgram(dir.path(), {.typed = "q\n",
                                                       .closeInput = closed == 0,
                                                       .closeOutput = closed == 1,
                                                       .closeError = closed == 2});
    ASSERT_TRUE(started.waitUntilAsleep());
    // The book's descriptors, by the links of /proc/PID/fd.
    std::vector<int> bookAt;
    const std::string fds = "/proc/" + std::to_string(started.pid()) + "/fd";
    for (const auto& link : std::filesystem::directory_iterator(fds)) {
      std::error_code error;
      if (std::filesystem::read_symlink(link.path(), error).filename() == "phonebook.txt") {
        bookAt.push_back(std::stoi(link.path().filename().string()));
      }
    }
    ASSERT_EQ(write(writer, kThreeBook.data(), kThreeBook.size()),
              static_cast<ssize_t>(kThreeBook.size()));
    const Outcome run = started.finish();
    if (wrapped() && run.exited(127)) {
      continue;  // valgrind does not start with standard error closed
    }
    EXPECT_TRUE(run.exited(closed == 2 ? 0 : 1))
        << "descriptor " << closed << " closed: status " << run.status;
    EXPECT_EQ(bookAt.size(), 1U) << "descriptor " << closed << " closed";
    EXPECT_TRUE(std::all_of(bookAt.begin(), bookAt.end(), [](int fd) { return fd > 2; }))
        << "descriptor " << closed << " closed: the book is read at "
        << ::testing::PrintToString(bookAt);
  }
  close(writer);
}

// --- The arena's own mappings ------------------------------------------------

// What the preloaded track_maps library saw of a run's mappings.
struct Mappings {
  long mapped = -1, shifted = -1, unmapped = -1, trimmed = -1, outside = -1, left = -1;
};

Mappings readMappings(const std::string& path) {
  Mappings m;
  std::istringstream in(readFile(path));
  std::string word;
  in >> word >> m.mapped >> word >> m.shifted >> word >> m.unmapped >> word >> m.trimmed >> word >>
      m.outside >> word >> m.left;
  return m;
}

// The arena gives back only memory it mapped, and all of it but a small first block by the end,
// whether the system places its mappings on a huge-page boundary or not: off one, the block is
// aligned by giving back both ends of a larger mapping, and an end given back a page too far
// would unmap whatever the system put beside it.
TEST(MappingTest, GivesBackOnlyWhatItMappedAndAllButTheFirstBlock) {
  static_assert(Arena::kMaxBlockSize == std::size_t{8} << 20,
                "tests/track_maps.cc shifts the mappings of blocks of 8 MiB");
  if (memory_tools::kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer's builds take blocks from the heap, and must come first";
  }
  if (testing_support::wrapped()) {
    GTEST_SKIP() << "the wrapper makes mappings of its own";
  }
  // In name order, and large enough that the book saves what huge pages cost, so that the arena
  // maps blocks on huge-page boundaries.
  const BookDir dir(sortedBook(300000));
  const std::string typed = "n\nn\nq\n";
  const Outcome plain = runProgram(dir.path(), {.typed = typed});
  for (const bool shift : {false, true}) {
    TempDir logDir;
    const std::string log = logDir.file("maps");
    RunOptions options{.typed = typed,
                       .environment = {"PHONEBOOK_MAPS_LOG=" + log},
                       .preload = PHONEBOOK_TRACK_MAPS};
    if (shift) {
      options.environment.push_back("PHONEBOOK_MAPS_SHIFT=1");
    }
    const Outcome run = runProgram(dir.path(), options);
    EXPECT_TRUE(run.exited(0)) << "shift " << shift << ": status " << run.status;
    EXPECT_TRUE(run.out == plain.out) << "shift " << shift << ": not the same dialogue";
    const Mappings m = readMappings(log);
    EXPECT_GT(m.mapped, 0) << "shift " << shift;
    EXPECT_EQ(m.outside, 0) << "shift " << shift << ": gave back memory it had not mapped";
    EXPECT_LT(m.left, 1L << 20) << "shift " << shift << ": a block beside the first stays mapped";
    if (shift) {
      // Every shifted mapping is trimmed at both ends.
      EXPECT_GT(m.shifted, 0);
      EXPECT_GE(m.trimmed, 2 * m.shifted);
    }
  }
  dir.expectLeftAlone();
}

// When memory is too short even for the exception that says so, the runtime ends in std::terminate
// with no exception at all: that too is memory running out, and must say so, with status 1, not
// abort. The first throw here is the stream's, when the input, a directory, cannot be read.
TEST(NoExceptionTest, ATerminateWithNoExceptionSaysOutOfMemory) {
  if (memory_tools::kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer must come first among the libraries";
  }
  if (testing_support::wrapped()) {
    GTEST_SKIP() << "the wrapper throws no exception of the program's";
  }
  const BookDir dir(kThreeBook);
  // Standard error captured, then a pipe whose reader is gone, which loses the message alone.
  for (const bool lost : {false, true}) {
    TempDir logDir;
    const std::string log = logDir.file("refused");
    int ends[2] = {-1, -1};
    if (lost) {
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0) << std::strerror(errno);
      close(ends[0]);
    }
    const Outcome run = runProgram(
        dir.path(), {.inputPath = "/",
                     .errorDescriptor = ends[1],
                     .environment = {"PHONEBOOK_REFUSE=exception", "PHONEBOOK_REFUSED_LOG=" + log},
                     .preload = PHONEBOOK_REFUSE_CALLS});
    if (lost) {
      close(ends[1]);
    }
    EXPECT_EQ(readFile(log), "1\n") << "no exception was thrown";
    EXPECT_TRUE(run.exited(1)) << "message lost " << lost << ": status " << run.status;
    EXPECT_EQ(run.err, lost ? "" : "phonebook: out of memory\n");
    EXPECT_EQ(run.out, kAnn);
  }
  dir.expectLeftAlone();
}

}  // namespace
