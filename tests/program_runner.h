// Runs the built program as a child process, the way a shell or a script would, with its standard
// streams and limits set up for a test.

#ifndef PHONEBOOK_TESTS_PROGRAM_RUNNER_H_
#define PHONEBOOK_TESTS_PROGRAM_RUNNER_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct RunOptions {
  // Standard input: a file holding these bytes, or /dev/null when absent.
  std::optional<std::string> typed{};
  std::string inputPath{};  // read from this path instead, when set
  bool closeInput = false;  // start with standard input closed

  enum class Output { kCapture, kDevFull, kBrokenPipe };
  Output output = Output::kCapture;
  bool ignoreSigpipe = false;  // start with SIGPIPE ignored, as some shells do

  long addressSpaceLimit = 0;   // RLIMIT_AS in bytes; 0 for none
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

// Runs the program in `dir`. The program's input and output files live outside `dir`, so that it
// holds only what the test put there. If PHONEBOOK_TEST_WRAPPER is set (say, to a valgrind command
// line), the program runs under it. A run that has not ended after a minute is killed, so that a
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
