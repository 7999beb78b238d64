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
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>

#include "built_paths.h"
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
  // The three are at 3 or above, as the test's own standard streams are open.
  for (const auto& [closed, from, to] :
       {std::tuple{options.closeInput, in, 0}, std::tuple{options.closeOutput, out, 1},
        std::tuple{options.closeError, err, 2}}) {
    if (closed) {
      close(to);
    } else if (dup2(from, to) < 0) {
      _exit(125);
    }
  }
  if (options.ignoreSigpipe) {
    signal(SIGPIPE, SIG_IGN);
  }
  // No run may fill the disk: the largest output a test expects is some tens of MiB, and a
  // program that loops writing screens is stopped by SIGXFSZ well before the disk is full.
  const rlim_t maxOutput =
      options.fileSizeLimit > 0 ? static_cast<rlim_t>(options.fileSizeLimit) : kMaxOutput;
  const rlimit fileSize{maxOutput, maxOutput};
  if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) {
    _exit(125);
  }
  if (options.fileSizeLimit > 0) {
    signal(SIGXFSZ, SIG_IGN);
  }
  if (options.openFilesLimit > 0) {
    const rlimit limit{static_cast<rlim_t>(options.openFilesLimit),
                       static_cast<rlim_t>(options.openFilesLimit)};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      _exit(125);
    }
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

StartedProgram::StartedProgram() = default;
StartedProgram::StartedProgram(StartedProgram&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      io_(std::move(other.io_)),
      link_(std::move(other.link_)),
      captureOutput_(other.captureOutput_),
      captureError_(other.captureError_) {}

StartedProgram::~StartedProgram() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

namespace {

// Checks `done` every millisecond until it holds; false, with a test failure naming `what`, if
// it does not within kPatience.
template <typename Done>
bool waitUntil(const char* what, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the program did not " << what << " within " << kPatience.count()
                    << " minutes";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The lines of /proc/PID/FILE, or none once the process is gone.
std::string procFile(pid_t pid, const char* file) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

bool StartedProgram::waitUntilAsleep() const {
  return waitUntil("sleep or end", [this] {
    // The state follows the command's name, which is in parentheses and may hold anything.
    const std::string stat = procFile(pid_, "stat");
    const std::size_t at = stat.rfind(") ");
    if (at == std::string::npos || stat[at + 2] == 'Z') {
      return true;
    }
    if (stat[at + 2] != 'S') {
      return false;
    }
    // The call it sleeps in: "-1 ..." outside any, "running" if it woke meanwhile. A kernel that
    // does not say leaves the file empty, and the state alone counts.
    const std::string call = procFile(pid_, "syscall");
    return call.empty() || (!call.starts_with("-1") && !call.starts_with("running"));
  });
}

namespace {

// Whether `signal` is in the mask of the line of /proc/PID/status that starts with `field`.
bool inSignalMask(pid_t pid, std::string_view field, int signal) {
  std::istringstream status(procFile(pid, "status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) {
      const unsigned long long mask = std::stoull(line.substr(field.size()), nullptr, 16);
      return (mask >> (signal - 1) & 1) != 0;
    }
  }
  return false;
}

}  // namespace

bool StartedProgram::waitUntilCatching(int signal) const {
  return waitUntil("install its handler", [this, signal] {
    return procFile(pid_, "status").empty() || inSignalMask(pid_, "SigCgt:", signal);
  });
}

bool StartedProgram::waitUntilTaken(int signal) const {
  return waitUntil("take the signal", [this, signal] {
    return !inSignalMask(pid_, "SigPnd:", signal) && !inSignalMask(pid_, "ShdPnd:", signal);
  });
}

Outcome StartedProgram::finish() {
  Outcome outcome;
  rusage usage{};
  const pid_t pid = std::exchange(pid_, -1);
  const bool ended =
      waitUntil("end", [&] { return wait4(pid, &outcome.status, WNOHANG, &usage) != 0; });
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &outcome.status, 0);
    return outcome;
  }
  outcome.peakKiB = usage.ru_maxrss;
  if (captureOutput_) {
    outcome.out = readFile(io_->file("out"));
  }
  if (captureError_) {
    outcome.err = readFile(io_->file("err"));
  }
  return outcome;
}

StartedProgram startProgram(const std::string& dir, const RunOptions& options) {
  StartedProgram started;
  started.io_ = std::make_unique<TempDir>();
  const TempDir& io = *started.io_;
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
  if (!options.preload.empty()) {
    started.link_ = preloadDir();
    settings.insert(settings.begin(), preloadSetting(*started.link_, options.preload));
  }
  std::vector<char*> environment = programEnvironment(settings);

  // The descriptors this opens, which the child's copies replace; the caller's stay open.
  std::vector<int> opened;
  const auto own = [&opened](int fd) {
    opened.push_back(fd);
    return fd;
  };
  const int in = options.inputDescriptor >= 0 ? options.inputDescriptor
                                              : own(open(inPath.c_str(), O_RDONLY | O_CLOEXEC));
  int out = options.outputDescriptor;
  int pipeEnds[2] = {-1, -1};
  if (out < 0) {
    switch (options.output) {
      case RunOptions::Output::kCapture:
        out = own(open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        started.captureOutput_ = true;
        break;
      case RunOptions::Output::kDevFull:
        out = own(open("/dev/full", O_WRONLY | O_CLOEXEC));
        break;
      case RunOptions::Output::kBrokenPipe:
        // A pipe whose reading end is gone before the program writes.
        if (pipe2(pipeEnds, O_CLOEXEC) == 0) {
          close(pipeEnds[0]);
          out = own(pipeEnds[1]);
        }
        break;
    }
  }
  const int err = options.errorDescriptor >= 0
                      ? options.errorDescriptor
                      : own(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  started.captureError_ = options.errorDescriptor < 0;
  if (in < 0 || out < 0 || err < 0) {
    ADD_FAILURE() << "cannot set up the standard streams";
    for (const int fd : opened) {
      close(fd);
    }
    return started;
  }

  const pid_t pid = fork();
  if (pid == 0) {
    startChild(dir, options, in, out, err, argv.data(), environment.data());
  }
  for (const int fd : opened) {
    close(fd);
  }
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return started;
  }
  started.pid_ = pid;
  return started;
}

Outcome runProgram(const std::string& dir, const RunOptions& options) {
  StartedProgram started = startProgram(dir, options);
  if (started.pid() < 0) {
    return Outcome{};
  }
  return started.finish();
}

}  // namespace testing_support
