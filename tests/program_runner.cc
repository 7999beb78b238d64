#include "program_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "test_support.h"

namespace testing_support {

bool Outcome::exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

const char* programPath() {
  // An installed program may stand in for the built one, as the package's tests have it.
  const char* installed = std::getenv("PHONEBOOK_TEST_PROGRAM");
  return installed != nullptr && *installed != '\0' ? installed : PHONEBOOK_BINARY;
}

namespace {

constexpr rlim_t kMaxOutput = rlim_t{512} << 20;  // bytes a run may write to any one file

std::vector<std::string> wrapperWords() {
  std::vector<std::string> words;
  const char* wrapper = std::getenv("PHONEBOOK_TEST_WRAPPER");
  std::istringstream split(wrapper != nullptr ? wrapper : "");
  for (std::string word; split >> word;) {
    words.push_back(word);
  }
  return words;
}

// Only async-signal-safe calls from here to exec: the test runs threads.
[[noreturn]] void startChild(const std::string& dir, const RunOptions& options, int in, int out,
                             int err, char* const* argv, char* const* environment) {
  if (options.closeInput) {
    close(0);
  } else if (dup2(in, 0) < 0) {
    _exit(125);
  }
  if (dup2(out, 1) < 0 || dup2(err, 2) < 0) {
    _exit(125);
  }
  if (options.ignoreSigpipe) {
    signal(SIGPIPE, SIG_IGN);
  }
  // No run may fill the disk: the largest output a test expects is some tens of MiB, and a
  // program that loops writing screens is stopped by SIGXFSZ well before the disk is full.
  const rlimit fileSize{kMaxOutput, kMaxOutput};
  if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) {
    _exit(125);
  }
  if (options.addressSpaceLimit > 0) {
    const rlimit limit{static_cast<rlim_t>(options.addressSpaceLimit),
                       static_cast<rlim_t>(options.addressSpaceLimit)};
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
      _exit(125);
    }
  }
  if (options.user.has_value() &&
      (setgroups(0, nullptr) != 0 || setgid(*options.user) != 0 || setuid(*options.user) != 0)) {
    _exit(125);
  }
  if (chdir(dir.c_str()) != 0) {
    _exit(126);
  }
  execvpe(argv[0], argv, environment);  // the program's path is absolute; a wrapper's may not be
  _exit(127);
}

// Links `library` as preload.so in `dir` and returns the LD_PRELOAD setting that names the link.
// The link's directory is open to all, for a run as another user.
std::string preloadSetting(const TempDir& dir, const std::string& library) {
  const std::string link = dir.file("preload.so");
  if (symlink(library.c_str(), link.c_str()) != 0 || chmod(dir.path().c_str(), 0755) != 0) {
    throw std::runtime_error("cannot link " + library + " as " + link + ": " +
                             std::strerror(errno));
  }
  return "LD_PRELOAD=" + link;
}

// A scratch directory whose path the loader takes whole: under $TMPDIR if that path holds no
// blank or colon, under /tmp otherwise.
std::unique_ptr<TempDir> preloadDir() {
  auto dir = std::make_unique<TempDir>();
  if (dir->path().find_first_of(" :") != std::string::npos) {
    dir = std::make_unique<TempDir>("/tmp");
  }
  return dir;
}

}  // namespace

std::vector<char*> programEnvironment(std::vector<std::string>& additions) {
  std::vector<char*> environment;
  for (auto& setting : additions) {
    environment.push_back(setting.data());
  }
  for (char** setting = environ; *setting != nullptr; ++setting) {
    const std::string_view name(*setting, std::strcspn(*setting, "="));
    if (name != "LD_PRELOAD" && name != "LD_AUDIT") {
      environment.push_back(*setting);
    }
  }
  environment.push_back(nullptr);
  return environment;
}

bool wrapped() { return !wrapperWords().empty(); }

std::vector<std::string> programCommand() {
  std::vector<std::string> words = wrapperWords();
  words.emplace_back(programPath());
  return words;
}

Outcome runProgram(const std::string& dir, const RunOptions& options) {
  TempDir io;
  std::string inPath = "/dev/null";
  if (!options.inputPath.empty()) {
    inPath = options.inputPath;
  } else if (options.typed.has_value()) {
    inPath = io.file("in");
    writeFile(inPath, *options.typed);
  }
  const std::string outPath = io.file("out");
  const std::string errPath = io.file("err");

  std::vector<std::string> words = options.command.empty() ? programCommand() : options.command;
  words.insert(words.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  // Made before the fork.
  std::vector<std::string> settings = options.environment;
  std::unique_ptr<TempDir> linkDir;
  if (!options.preload.empty()) {
    linkDir = preloadDir();
    settings.insert(settings.begin(), preloadSetting(*linkDir, options.preload));
  }
  std::vector<char*> environment = programEnvironment(settings);

  const int in = open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
  int out = -1;
  int pipeEnds[2] = {-1, -1};
  switch (options.output) {
    case RunOptions::Output::kCapture:
      out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      break;
    case RunOptions::Output::kDevFull:
      out = open("/dev/full", O_WRONLY | O_CLOEXEC);
      break;
    case RunOptions::Output::kBrokenPipe:
      // A pipe whose reading end is gone before the program writes.
      if (pipe2(pipeEnds, O_CLOEXEC) == 0) {
        close(pipeEnds[0]);
        out = pipeEnds[1];
      }
      break;
  }
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Outcome outcome;
  if (in < 0 || out < 0 || err < 0) {
    ADD_FAILURE() << "cannot set up the standard streams";
    return outcome;
  }

  const pid_t pid = fork();
  if (pid == 0) {
    startChild(dir, options, in, out, err, argv.data(), environment.data());
  }
  close(in);
  close(out);
  close(err);
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return outcome;
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  rusage usage{};
  while (wait4(pid, &outcome.status, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &outcome.status, 0);
      ADD_FAILURE() << "the program did not end within a minute";
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  outcome.peakKiB = usage.ru_maxrss;
  if (options.output == RunOptions::Output::kCapture) {
    outcome.out = readFile(outPath);
  }
  outcome.err = readFile(errPath);
  return outcome;
}

}  // namespace testing_support
