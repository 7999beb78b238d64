/*
 * Gives the tests scratch directories, whole-file reads and writes, checks that a file was left
 * alone, a meter of peak memory, and a long book with places to cut it. BookDir joins several of
 * these: it writes a book into a TempDir, stamps it, and later compares a fresh stamp. Failed
 * set-up throws, whereas the checks use EXPECT and let the test go on. A PeakMeter must be started
 * before its rise is read.
 */
#include "test_support.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace {

// An empty TMPDIR counts as unset; otherwise the directory would be made right under the root.
std::string tempBase() {
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

}  // namespace

TempDir::TempDir() : TempDir(tempBase()) {}

TempDir::TempDir(const std::string& base) {
  const std::string wanted = base + "/phonebook-test-XXXXXX";
  std::string pattern = wanted;  // which mkdtemp fills in, even when it fails
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed for " + wanted + ": " + std::strerror(errno));
  }
  // Made absolute so that a relative TMPDIR still leads here after a ScopedChdir.
  path_ = std::filesystem::absolute(pattern).string();
}

TempDir::~TempDir() {
  // The overloads that take an error code do not throw; an exception leaving a destructor would
  // end the test program.
  std::error_code ignored;
  // A test may have made entries unreadable; give them back first.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::list() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // The iterator's order is unspecified, and callers compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

ScopedChdir::ScopedChdir(const std::string& dir)
    : previous_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(dir);
}

ScopedChdir::~ScopedChdir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing here brings out errors, such as a full disk, that buffering would hide until the
  // close.
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + path);
  }
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

Stamp stampOf(const std::string& path) {
  // lstat stamps a symbolic link itself, not its target.
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  Stamp stamp{"", st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  // Other entries keep empty bytes and are compared by time alone, since readFile throws on a file
  // it cannot open.
  if (S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0) {
    stamp.bytes = readFile(path);
  }
  return stamp;
}

void expectUnchanged(const Stamp& before, const std::string& path) {
  const Stamp after = stampOf(path);
  EXPECT_EQ(after.bytes, before.bytes) << path << " was changed";
  EXPECT_EQ(after.seconds, before.seconds) << path << " was touched";
  EXPECT_EQ(after.nanoseconds, before.nanoseconds) << path << " was touched";
}

BookDir::BookDir(const std::string& book) {
  writeFile(dir_.file("phonebook.txt"), book);
  before_ = stampOf(dir_.file("phonebook.txt"));
}

void BookDir::expectLeftAlone() const {
  expectUnchanged(before_, dir_.file("phonebook.txt"));
  // Also catches a stray file left beside the book.
  EXPECT_EQ(dir_.list(), std::vector<std::string>{"phonebook.txt"});
}

Pairs contents(const Phonebook::Book& book) {
  Pairs result;
  for (const auto& [key, entry] : book) {
    EXPECT_EQ(key, entry.name) << "the key and the name of an entry differ";
    result.emplace_back(entry.name, entry.number);
  }
  return result;
}

namespace {

// A field of /proc/self/status in KiB, such as "VmHWM"; 0 if there is none.
std::size_t statusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon keeps a field from matching a longer one that begins alike. From "VmHWM:  1234 kB"
    // stoul skips the blanks and stops at " kB", giving 1234.
    if (line.rfind(field + ":", 0) == 0) {
      return std::stoul(line.substr(field.size() + 1));
    }
  }
  return 0;
}

// Writing 5 makes Linux reset the peak resident size to the current one. The stream is closed
// before it is asked, since a refused write may show only then.
bool resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.close();
  return clear.good();
}

}  // namespace

// Probes by really resetting, so a call between start() and rise() would lose the peak so far.
bool PeakMeter::available() { return resetPeak() && statusKiB("VmHWM") > 0; }

void PeakMeter::start() {
  EXPECT_TRUE(resetPeak()) << "the peak cannot be reset";
  startKiB_ = statusKiB("VmRSS");
}

std::size_t PeakMeter::rise() const {
  const std::size_t peak = statusKiB("VmHWM");
  // The min keeps the unsigned difference from wrapping when the peak is below the start. A start
  // of 1000 KiB and a peak of 1500 give 500 << 10 = 512000 bytes.
  return (peak - std::min(peak, startKiB_)) << 10;
}

std::string testName(const char* what) {
  std::string name;
  for (const char* p = what; *p != '\0'; ++p) {
    name += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
  }
  return name;
}

const std::string& longBook() {
  static const std::string bytes = [] {
    constexpr int kRecords = 14000;
    std::string file = std::to_string(kRecords) + "\n";
    for (int i = 0; i < kRecords; ++i) {
      // 7919 and 14000 share no factor, so each number below 14000 comes once, out of order: 0,
      // 7919, 1838.
      file +=
          "Name " + std::to_string((i * 7919) % kRecords) + "\n+1 555 " + std::to_string(i) + "\n";
    }
    return file;
  }();
  return bytes;
}

std::vector<Cut> longBookCuts() {
  const std::string& book = longBook();
  // Where line `line` begins; line 0 holds the count, then each record takes two.
  const auto lineStart = [&book](int line) {
    std::size_t at = 0;
    for (int i = 0; i < line; ++i) {
      at = book.find('\n', at) + 1;
    }
    return at;
  };
  return {
      {"before the first byte", 0, true},
      {"in the count", 2, true},
      {"right after the count", book.find('\n'), true},
      {"in a name", lineStart(7) + 3, true},
      {"in a number", lineStart(8) + 4, true},
      {"before a line feed", lineStart(12) - 1, true},
      {"after a line feed", lineStart(12), true},
      {"at the end of the first read", 4096, true},
      {"deep in a later block", book.size() - 1000, true},
      {"after the last record", book.size(), false},
  };
}

}  // namespace testing_support
