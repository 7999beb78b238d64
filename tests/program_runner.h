// Runs the built program as a child process, the way a shell or a script would, with its standard
// streams and limits set up for a test.

#ifndef PHONEBOOK_TESTS_PROGRAM_RUNNER_H_
#define PHONEBOOK_TESTS_PROGRAM_RUNNER_H_

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// How long a test waits on the program before it takes it for hung. Only a hang should meet it: on
// one loaded processor the largest book has taken the straightforward program over a minute. A
// CTest limit, where one is set (the mutation check sets one), ends a hang sooner.
inline constexpr std::chrono::minutes kPatience{10};

struct RunOptions {
  // Standard input: a file holding these bytes, or /dev/null when absent.
  std::optional<std::string> typed{};
  std::string inputPath{};   // read from this path instead, when set
  bool closeInput = false;   // start with standard input closed
  int inputDescriptor = -1;  // read this descriptor of the caller's instead, when set

  enum class Output { kCapture, kDevFull, kBrokenPipe };
  Output output = Output::kCapture;
  bool closeOutput = false;    // start with standard output closed
  int outputDescriptor = -1;   // write this descriptor of the caller's instead, when set
  bool closeError = false;     // start with standard error closed
  int errorDescriptor = -1;    // write errors to this descriptor of the caller's instead, when set
  bool ignoreSigpipe = false;  // start with SIGPIPE ignored, as some shells do

  long addressSpaceLimit = 0;  // RLIMIT_AS in bytes; 0 for none
  // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored, so that a write past it fails with EFBIG as on a
  // full device; 0 for the runner's own limit, which only keeps a run from filling the disk.
  long fileSizeLimit = 0;
  long openFilesLimit = 0;      // RLIMIT_NOFILE; 0 for the test's own
  std::optional<uid_t> user{};  // run as this user and its group (needs root)
  std::vector<std::string> args{};
  // Variables added to the environment, as NAME=value.
  std::vector<std::string> environment{};
  // A library to preload into the program, at any path: the dynamic loader splits LD_PRELOAD at
  // blanks and colons, so the run names it through a link whose path holds neither.
  std::string preload{};
  // Run this command line instead of the program, never under the wrapper.
  std::vector<std::string> command{};
};

struct Outcome {
  int status = -1;   // the raw wait status
  std::string out;   // standard output, when captured
  std::string err;   // standard error, always captured
  long peakKiB = 0;  // the most resident memory the run had
  bool exited(int code) const;
};

// The program's path: PHONEBOOK_TEST_PROGRAM when set, the built program otherwise.
const char* programPath();

class TempDir;

// A run of the program that startProgram() began, which finish() waits for. One that is never
// finished is killed when the object goes.
class StartedProgram {
 public:
  StartedProgram(StartedProgram&& other) noexcept;
  StartedProgram& operator=(StartedProgram&&) = delete;
  ~StartedProgram();

  pid_t pid() const { return pid_; }

  // Waits until the program sleeps in a system call, waiting for something (a descriptor, a FIFO's
  // other end), or has ended; false, with a test failure, if it does neither within kPatience. A
  // sleep outside a call, such as a page fault served by a FUSE file system, does not count.
  bool waitUntilAsleep() const;

  // Waits until the program has a handler for `signal`, so that a signal sent does not end it, or
  // has ended; false, with a test failure, if it does neither within kPatience.
  bool waitUntilCatching(int signal) const;

  // Waits until the program has taken `signal`, sent to it, off its pending signals; false, with
  // a test failure, if it has not within kPatience.
  bool waitUntilTaken(int signal) const;

  // Waits for the program to end and gives what it did: its output and error output where they
  // were captured. A run that has not ended after kPatience is killed.
  Outcome finish();

 private:
  friend StartedProgram startProgram(const std::string& dir, const RunOptions& options);
  StartedProgram();

  pid_t pid_ = -1;                 // the program, until finish() reaps it
  std::unique_ptr<TempDir> io_;    // its captured output and error output
  std::unique_ptr<TempDir> link_;  // the link to its preloaded library, if any
  bool captureOutput_ = false;     // whether io_ holds its output
  bool captureError_ = false;      // whether io_ holds its error output
};

// Starts the program in `dir`, as runProgram() runs it.
StartedProgram startProgram(const std::string& dir, const RunOptions& options);

// Runs the program in `dir`. The program's input and output files live outside `dir`, so that it
// holds only what the test put there. If PHONEBOOK_TEST_WRAPPER is set (say, to a valgrind command
// line), the program runs under it. A run that has not ended after kPatience is killed, so that a
// program that hangs fails its test instead of the suite.
Outcome runProgram(const std::string& dir, const RunOptions& options);

// The environment a run of the program starts with: `additions` (NAME=value) first, so that they
// win, then the test's own less the dynamic loader's preloads (LD_PRELOAD, LD_AUDIT). A tool around
// the tests (fakeroot, faketime) sets those for itself; in the program they would write, open
// descriptors and take memory of their own. The pointers point into `additions` and `environ`;
// the list ends in a null pointer.
std::vector<char*> programEnvironment(std::vector<std::string>& additions);

// Whether runs go through PHONEBOOK_TEST_WRAPPER.
bool wrapped();

// The command line that runs the program: the wrapper's words, if any, then the program's path.
std::vector<std::string> programCommand();

}  // namespace testing_support

#endif  // PHONEBOOK_TESTS_PROGRAM_RUNNER_H_
