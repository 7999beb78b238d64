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
#include <set>
#include <string>
#include <vector>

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
