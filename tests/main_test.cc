// Layer: the built program as a user or a script runs it, through a pipe or a real terminal.
//
// A scratch working directory with a book file, the arguments it ignores, and each prompt shown
// before the program waits.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "built_paths.h"
#include "memory_tools.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using testing_support::PrintTo;  // for the cases, which a using-directive does not reach

struct Session {
  const char* what;
  std::string typed;  // through a pipe
  std::string shown;
};

const Session kSessions[] = {
    {"a script that forgets to quit", "n\n", kAnn + "\n" + kBob + "\n" + kQuit},
    {"changes are not saved", "a\nDee\n1\ne\n2\nn\ns\nBob\ne\n0\nq\n",
     kAnn + "new name: phone number: \n" + screen("Dee", "1") + "new number: \n" +
         screen("Dee", "2") + "\n" + kAnn + "name: \n" + kBob + "new number: \n" +
         screen("Bob", "0") + kQuit},
};

class EndToEndTest : public ::testing::TestWithParam<Session> {};

TEST_P(EndToEndTest, WritesTheDialogueAndLeavesTheBookAlone) {
  const Session& s = GetParam();
  const BookDir dir(kThreeBook);
  const Outcome run = runProgram(dir.path(), {.typed = s.typed});
  EXPECT_TRUE(run.exited(0)) << "status " << run.status;
  EXPECT_EQ(run.out, s.shown);
  dir.expectLeftAlone();
}

INSTANTIATE_TEST_SUITE_P(Program, EndToEndTest, ::testing::ValuesIn(kSessions),
                         testing_support::CaseName());

TEST(ProgramTest, WithoutABookFileStartsEmptyAndCreatesNothing) {
  TempDir dir;
  const Outcome run = runProgram(dir.path(), {.typed = "n\nq\n"});
  EXPECT_TRUE(run.exited(0)) << "status " << run.status;
  EXPECT_EQ(run.out, screen() + "\n" + screen() + kQuit);
  EXPECT_TRUE(dir.list().empty());
}

TEST(ProgramTest, IgnoresItsArguments) {
  TempDir dir;
  writeFile(dir.file("phonebook.txt"), kThreeBook);
  writeFile(dir.file("other.txt"), "1\nOther\n0\n");
  const Outcome run =
      runProgram(dir.path(), {.typed = "q\n", .args = {"--help", "other.txt", "-"}});
  EXPECT_TRUE(run.exited(0)) << "status " << run.status;
  EXPECT_EQ(run.out, kAnn + kQuit);
}

// The program under a pseudo-terminal, as a user sees it. Each prompt must reach the screen before
// the program waits for the reply to it, so each step waits for its prompt before typing; an
// unflushed prompt never shows and the step fails when the deadline passes.
class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir_.file("phonebook.txt"), kThreeBook);
    openTerminal();
    start();
  }

  void TearDown() override {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {master_, slave_}) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }

  // Makes the terminal the program will run on.
  void openTerminal() {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0) << "openpty failed";
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
  }

  // The terminal's own path, as a program opens it.
  std::string terminalPath() const { return ptsname(master_); }

  // Starts the program in dir_ on the terminal, as its controlling terminal and standard streams.
  void start() {
    if (HasFatalFailure()) {
      return;
    }
    // Under the wrapper too, if there is one, as the other runs of the program.
    std::vector<std::string> words = programCommand();
    std::vector<char*> argv;
    for (std::string& word : words) {
      argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> none;
    std::vector<char*> environment = programEnvironment(none);
    pid_ = fork();
    ASSERT_GE(pid_, 0) << "fork failed";
    if (pid_ == 0) {
      if (login_tty(slave_) == 0 && chdir(dir_.path().c_str()) == 0) {
        execvpe(argv[0], argv.data(), environment.data());
      }
      _exit(127);
    }
    close(slave_);
    slave_ = -1;
  }

  // Reads the terminal until `text` appears after what earlier waits took. The deadline only keeps
  // a broken program from hanging the suite.
  void waitFor(const std::string& text) {
    if (HasFatalFailure()) {
      return;  // an earlier wait failed: the rest of the dialogue cannot come
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen_.find(text, pos_) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) {
        FAIL() << "never saw \"" << text << "\"; the terminal showed:\n" << seen_;
      }
    }
    pos_ = seen_.find(text, pos_) + text.size();
  }

  // Waits for more output; false when the terminal has closed or timed out.
  bool readSome(int timeoutMs) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) {
      return false;
    }
    char buf[4096];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) {
      return false;  // EIO once the program has gone and closed its side
    }
    seen_.append(buf, static_cast<size_t>(n));
    return true;
  }

  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Waits for the program to end, and expects it to exit with status 0.
  void expectCleanExit() {
    int status = -1;
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    reaped_ = true;
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }

  // The terminal turns each line feed into CR LF.
  static std::string onScreen(std::string text) {
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) {
      text.replace(at, 1, "\r\n");
    }
    return text;
  }

  TempDir dir_;
  int master_ = -1;
  int slave_ = -1;  // the program's side, until it has started
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string seen_;  // everything the terminal has shown
  size_t pos_ = 0;    // where the next wait starts looking
};

// GCC 12 at -O3 inlines the copy of operator+(const char*, std::string&&) and warns (-Wrestrict)
// that it may overlap the string's own buffer, which it cannot: the literal lies outside it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
TEST_F(TerminalTest, ShowsEachPromptBeforeWaitingAndQuitsOnCtrlD) {
  waitFor(onScreen(kAnn));
  EXPECT_EQ(seen_, onScreen(kAnn)) << "the first screen, before anything is typed";

  type("s\n");
  waitFor("name: ");
  type("Bob\n");
  waitFor(onScreen("\n" + kBob));

  type("a\n");
  waitFor("new name: ");
  type("Dee\n");
  waitFor("phone number: ");
  type("555 7\n");
  waitFor(onScreen("\n" + screen("Dee", "555 7")));

  type("e\n");
  waitFor("new number: ");
  type("8\n");
  waitFor(onScreen("\n" + screen("Dee", "8")));

  type("\x04");  // Ctrl-D: the end of input at the choice prompt
  waitFor(onScreen(std::string("\n") + kQuit));
  expectCleanExit();
  EXPECT_EQ(readFile(dir_.file("phonebook.txt")), kThreeBook);
}

// Ctrl-D at a question gives it an empty answer; the next choice read then meets the end of the
// input, and the program quits as it does at the choice prompt.
TEST_F(TerminalTest, CtrlDAnswersAQuestionWithNothingAndThenQuits) {
  waitFor("choice: ");
  type("e\n");
  waitFor("new number: ");
  type("\x04");
  waitFor(onScreen("\n" + screen("Ann", "") + "\n" + kQuit));
  expectCleanExit();
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST_F(TerminalTest, QuitsOnQ) {
  waitFor("choice: ");
  type("q\n");
  waitFor(onScreen(kQuit));
  expectCleanExit();
}

// --- A book file that delivers slowly ---------------------------------------

// A book file that is a pipe, whose writer (a program that decrypts or makes the book, say) stays
// open after the last record: the dialogue starts once the records the count asks for are there.
class BookPipeTest : public TerminalTest {
 protected:
  void SetUp() override {
    const std::string book = dir_.file("phonebook.txt");
    ASSERT_EQ(mkfifo(book.c_str(), 0600), 0) << std::strerror(errno);
    // Read and write, so that the open does not wait for a reader; the program is the only one.
    writer_ = open(book.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer_, 0) << std::strerror(errno);
    openTerminal();
    start();
  }

  void TearDown() override {
    if (writer_ >= 0) {
      close(writer_);
    }
    TerminalTest::TearDown();
  }

  int writer_ = -1;  // the pipe's writing end, held open
};

TEST_F(BookPipeTest, TheDialogueStartsWhileTheWriterStaysOpen) {
  const std::string records = "2\nBob\n555 0199\nAnn\n555 0100\n";
  ASSERT_EQ(write(writer_, records.data(), records.size()), static_cast<ssize_t>(records.size()));
  waitFor(onScreen(kAnn));  // with the writer still open
  close(writer_);
  writer_ = -1;
  type("n\n");
  waitFor(onScreen(kBob));
  type("q\n");
  waitFor(onScreen(kQuit));
  expectCleanExit();
}

// A book file that is the very terminal the commands come from: it gives a line a read, and the
// load takes only the lines of its records, so the commands typed next reach the dialogue.
class TerminalBookTest : public TerminalTest {
 protected:
  void SetUp() override {
    openTerminal();
    if (!HasFatalFailure()) {
      std::filesystem::create_symlink(terminalPath(), dir_.file("phonebook.txt"));
    }
    start();
  }
};

TEST_F(TerminalBookTest, TakesOnlyTheLinesOfTheRecords) {
  type("1\n");
  type("Ann\n");
  type("555 0100\n");
  waitFor(onScreen(kAnn));
  type("q\n");
  waitFor(onScreen(kQuit));
  expectCleanExit();
}

// --- Descriptors that are not ready, and signals ------------------------------

// What a case holds back from the program: the book file, a FIFO; standard input, a pipe; standard
// output or standard error, a pipe.
enum class Held { kBookFile, kInput, kOutput, kError };

struct HeldCase {
  const char* what;
  Held which;
};

// Reads `fd` to its end.
std::string readToEnd(int fd) {
  std::string bytes;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno != EINTR) {
      ADD_FAILURE() << "read: " << std::strerror(errno);
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  }
  return bytes;
}

// A run of the program on kThreeBook with the commands "n" and "q", one of whose descriptors the
// test holds back: the book file has no bytes yet (or no writer, for a blocking open), standard
// input no bytes, standard output or error no room. The program must sleep on it, and once the
// test gives way, run as with nothing held back. So that there is something to say on standard
// error, the book's read fails part-way in that case.
class HeldBackTest : public ::testing::TestWithParam<HeldCase> {
 protected:
  static constexpr const char* kTyped = "n\nq\n";

  // Makes what is held back, in non-blocking mode or not, and starts the program on it.
  void start(bool nonBlocking, RunOptions options) {
    const std::string book = dir_.file("phonebook.txt");
    options.typed = kTyped;
    int ends[2] = {-1, -1};  // a pipe's: the test's end is mine_, the program's its_
    switch (GetParam().which) {
      case Held::kBookFile:
        ASSERT_EQ(mkfifo(book.c_str(), 0600), 0) << std::strerror(errno);
        if (nonBlocking) {
          // A writer from the start, so that the reads find no bytes rather than the end.
          mine_ = open(book.c_str(), O_RDWR | O_CLOEXEC);
          ASSERT_GE(mine_, 0) << std::strerror(errno);
          options.environment.push_back("PHONEBOOK_NONBLOCKING_BOOK=1");
        }
        break;
      case Held::kInput:
        writeFile(book, kThreeBook);
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        its_ = options.inputDescriptor = ends[0];
        mine_ = ends[1];
        break;
      case Held::kOutput:
      case Held::kError:
        writeFile(book, kThreeBook);
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        mine_ = ends[0];
        its_ = ends[1];
        if (GetParam().which == Held::kOutput) {
          options.outputDescriptor = its_;
        } else {
          options.errorDescriptor = its_;
          options.environment.push_back("PHONEBOOK_FAIL_READ_AFTER=20");
        }
        // Full before the program starts.
        ASSERT_EQ(fcntl(its_, F_SETFL, O_NONBLOCK), 0);
        for (const std::string block(4096, 'x');;) {
          const ssize_t put = write(its_, block.data(), block.size());
          if (put < 0) {
            ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
            break;
          }
          filled_.append(block, 0, static_cast<std::size_t>(put));
        }
        break;
    }
    if (its_ >= 0) {
      ASSERT_EQ(fcntl(its_, F_SETFL, nonBlocking ? O_NONBLOCK : 0), 0);
    }
    options.preload = PHONEBOOK_FAIL_READS;
    started_.emplace(startProgram(dir_.path(), options));
    if (its_ >= 0) {
      close(std::exchange(its_, -1));  // the program holds it now
    }
  }

  // Makes what was held back ready: the book's bytes written, the commands typed, or the output
  // read, all of it.
  void giveWay() {
    // A program that gave up has closed its end: a write then fails, and says so.
    const auto previous = signal(SIGPIPE, SIG_IGN);
    switch (GetParam().which) {
      case Held::kBookFile:
        if (mine_ < 0) {
          // Fails, with no reader, if the program gave up its open.
          mine_ = open(dir_.file("phonebook.txt").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        }
        EXPECT_EQ(write(mine_, kThreeBook.data(), kThreeBook.size()),
                  static_cast<ssize_t>(kThreeBook.size()))
            << std::strerror(errno);
        break;
      case Held::kInput:
        EXPECT_EQ(write(mine_, kTyped, std::strlen(kTyped)),
                  static_cast<ssize_t>(std::strlen(kTyped)))
            << std::strerror(errno);
        close(std::exchange(mine_, -1));  // the end of the input
        break;
      case Held::kOutput:
      case Held::kError:
        output_ = readToEnd(mine_);
        break;
    }
    signal(SIGPIPE, previous);
  }

  // Starts the run, interrupts the call it sleeps in with a signal, then gives way, and expects
  // the whole dialogue.
  void interruptTheWait(bool nonBlocking);

  // Waits for the end of the run and expects what a run with nothing held back shows.
  void expectTheWholeDialogue() {
    const Outcome run = started_->finish();
    const Held which = GetParam().which;
    const bool cut = which == Held::kError;  // the book then holds Bob, and Cy with "55"
    EXPECT_TRUE(run.exited(cut ? 1 : 0)) << "status " << run.status;
    const std::string shown =
        cut ? kBob + "\n" + screen("Cy", "55") + kQuit : kAnn + "\n" + kBob + kQuit;
    const std::string said =
        cut ? "phonebook: read error: phonebook.txt: Input/output error\n" : "";
    EXPECT_EQ(which == Held::kOutput ? output_ : run.out,
              which == Held::kOutput ? filled_ + shown : shown);
    EXPECT_EQ(which == Held::kError ? output_ : run.err,
              which == Held::kError ? filled_ + said : said);
  }

  void TearDown() override {
    started_.reset();
    if (mine_ >= 0) {
      close(mine_);
    }
  }

  TempDir dir_;
  int mine_ = -1;       // the test's end of what is held back
  int its_ = -1;        // the program's, until it has started
  std::string filled_;  // what filled the output's pipe before the start
  std::string output_;  // all that was read from the output's pipe
  std::optional<StartedProgram> started_;
};

const HeldCase kHeldCases[] = {
    {"the book file, a FIFO", Held::kBookFile},
    {"standard input, a pipe", Held::kInput},
    {"standard output, a pipe", Held::kOutput},
    {"standard error, a pipe", Held::kError},
};

INSTANTIATE_TEST_SUITE_P(Descriptors, HeldBackTest, ::testing::ValuesIn(kHeldCases),
                         testing_support::CaseName());

// A descriptor in non-blocking mode (O_NONBLOCK), as a parent or a wrapper may leave one, that is
// not ready yet is no failure: the program waits for it.
TEST_P(HeldBackTest, ADescriptorThatIsNotReadyIsWaitedFor) {
  if (memory_tools::kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer must come first among the libraries";
  }
  ASSERT_NO_FATAL_FAILURE(start(true, {}));
  ASSERT_TRUE(started_->waitUntilAsleep());
  giveWay();
  expectTheWholeDialogue();
}

// A signal whose handler was installed without SA_RESTART, as a library of the program's may
// install one, interrupts the call that waits: the book file's open of a FIFO with no writer yet,
// the read of standard input, the write of standard output or error. The call is made again.
TEST_P(HeldBackTest, ACallThatASignalInterruptsIsMadeAgain) {
  if (memory_tools::kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer must come first among the libraries";
  }
  interruptTheWait(false);
}

// With the descriptor in non-blocking mode, the signal interrupts the wait for it to be ready
// instead, and the wait goes on.
TEST_P(HeldBackTest, AWaitThatASignalInterruptsGoesOn) {
  if (memory_tools::kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer must come first among the libraries";
  }
  interruptTheWait(true);
}

void HeldBackTest::interruptTheWait(bool nonBlocking) {
  TempDir logDir;
  const std::string log = logDir.file("caught");
  ASSERT_NO_FATAL_FAILURE(
      start(nonBlocking,
            {.environment = {"PHONEBOOK_CATCH_SIGUSR1=1", "PHONEBOOK_CAUGHT_SIGNALS_LOG=" + log}}));
  // Sent before the handler is in place, the signal would end the program.
  ASSERT_TRUE(started_->waitUntilCatching(SIGUSR1));
  ASSERT_TRUE(started_->waitUntilAsleep());
  ASSERT_EQ(kill(started_->pid(), SIGUSR1), 0);
  ASSERT_TRUE(started_->waitUntilTaken(SIGUSR1));
  // Asleep in the call made again, or gone if the call was given up.
  ASSERT_TRUE(started_->waitUntilAsleep());
  giveWay();
  expectTheWholeDialogue();
  EXPECT_EQ(readFile(log), "1\n") << "signals the program caught";
}

// --- What each write carries -------------------------------------------------

// One read of standard input or write of standard output, as the preloaded trace library logs it.
struct Event {
  char kind;  // 'R' or 'W'
  std::string bytes;
};

std::vector<Event> readTrace(const std::string& path) {
  const std::string log = readFile(path);
  std::vector<Event> events;
  for (std::size_t at = 0; at < log.size();) {
    std::uint64_t size = 0;
    std::memcpy(&size, log.data() + at + 1, sizeof size);
    events.push_back({log[at], log.substr(at + 1 + sizeof size, size)});
    at += 1 + sizeof size + size;
  }
  return events;
}

// A terminal shows a line once its line end arrives, and a script waits for a prompt before it
// answers. So every write is one line, or one prompt alone, and the program reads only right
// after a prompt: a flush forgotten at a line end, or a prompt written before the read of the
// answer to the one before it, shows here. Two writes hold more than one line: the menu's two
// lines go with the short rule under them, and each message with the empty line after it.
TEST(WriteTest, EachWriteEndsALineOrIsOnePromptThatTheNextReadAnswers) {
  if (memory_tools::kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer must come first among the libraries";
  }
  if (wrapped()) {
    GTEST_SKIP() << "the wrapper makes writes of its own";
  }
  const std::string typed = "n\ns\nBob\na\nDee\n1\ne\n2\np\nx\nq\n";
  TempDir dir;
  writeFile(dir.file("phonebook.txt"), kThreeBook);
  const Outcome plain = runProgram(dir.path(), {.typed = typed});
  TempDir logDir;
  const std::string log = logDir.file("trace");
  const Outcome traced = runProgram(dir.path(), {.typed = typed,
                                                 .environment = {"PHONEBOOK_TRACE_LOG=" + log},
                                                 .preload = PHONEBOOK_TRACE_IO});
  ASSERT_TRUE(traced.exited(0)) << "status " << traced.status << "\n" << traced.err;
  EXPECT_EQ(traced.out, plain.out);  // read a line at a time, as from a terminal

  const std::vector<Event> events = readTrace(log);
  std::string written, read;
  for (const Event& e : events) {
    (e.kind == 'W' ? written : read) += e.bytes;
  }
  ASSERT_EQ(written, traced.out);
  ASSERT_EQ(read, typed);

  const std::set<std::string> prompts = {
      "choice: ", "name: ", "new name: ", "phone number: ", "new number: "};
  const std::string menu(kMenu.substr(kMenu.find('\n') + 1, kMenu.rfind('\n') - kMenu.find('\n')));
  const std::set<std::string> multiLine = {menu, "Not yet implemented\n\n", kQuit};
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    if (e.kind == 'R') {
      EXPECT_TRUE(i > 0 && events[i - 1].kind == 'W' && prompts.count(events[i - 1].bytes) == 1)
          << "the read of " << e.bytes << " comes after no prompt";
      continue;
    }
    if (e.bytes.back() == '\n') {
      EXPECT_TRUE(std::count(e.bytes.begin(), e.bytes.end(), '\n') == 1 ||
                  multiLine.count(e.bytes) == 1)
          << "lines that share a write: " << e.bytes;
      continue;
    }
    EXPECT_EQ(prompts.count(e.bytes), 1U)
        << "a write that is neither lines nor a prompt: " << e.bytes;
    EXPECT_TRUE(i + 1 < events.size() && events[i + 1].kind == 'R')
        << "the prompt " << e.bytes << " is not answered next";
  }
}

}  // namespace
