// Microbenchmarks: loading books of 10k to 1M entries, in name order and shuffled, and one command
// turn of the dialogue.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <streambuf>
#include <string>

#include "phonebook.h"
#include "synthetic_book.h"

namespace {

// The book files, written once each to a scratch directory and removed when the benchmarks end
// (each benchmark function runs several times).
class BookFiles {
 public:
  BookFiles() = default;
  BookFiles(const BookFiles&) = delete;
  BookFiles& operator=(const BookFiles&) = delete;
  ~BookFiles() {
    for (const auto& [key, path] : paths_) {
      std::remove(path.c_str());
    }
  }

  const std::string& get(long entries, bool shuffled) {
    std::string& path = paths_[{entries, shuffled}];
    if (path.empty()) {
      path = (std::filesystem::temp_directory_path() /
              ("phonebook-perftest-" + std::to_string(getpid()) + "-" + std::to_string(entries) +
               (shuffled ? "-shuffled" : "-sorted")))
                 .string();
      std::ofstream(path, std::ios::binary) << syntheticBook(entries, shuffled, 1);
    }
    return path;
  }

 private:
  std::map<std::pair<long, bool>, std::string> paths_;  // by entries and order
};

const std::string& bookFile(long entries, bool shuffled) {
  static BookFiles files;
  return files.get(entries, shuffled);
}

void BM_Load(benchmark::State& state) {
  const long entries = state.range(0);
  const std::string& path = bookFile(entries, state.range(1) != 0);
  std::istringstream in;
  std::ostringstream out;
  std::size_t loaded = 0;
  for (auto _ : state) {
    Phonebook book(in, out);
    book.load(path);
    loaded = book.entries.size();
    benchmark::DoNotOptimize(loaded);
  }
  if (loaded == 0) {
    state.SkipWithError("the book did not load");
  }
  state.SetItemsProcessed(state.iterations() * entries);
}
BENCHMARK(BM_Load)
    ->ArgNames({"entries", "shuffled"})
    ->ArgsProduct({{10'000, 100'000, 1'000'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// Writes nowhere, so that a turn costs only its own formatting.
class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Command turns: run() over the command script of 300,000 commands (see commandScript) on a book of
// 10,000 entries in the working directory.
void BM_CommandTurns(benchmark::State& state) {
  const long kTurns = 300'000;
  const std::string book = syntheticBook(10'000, true, 2);
  const std::string typed = commandScript(book, kTurns);

  std::string dir = (std::filesystem::temp_directory_path() / "phonebook-perftest-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("cannot make a scratch directory");
    return;
  }
  std::ofstream(dir + "/phonebook.txt", std::ios::binary) << book;
  char previous[4096];
  if (getcwd(previous, sizeof previous) == nullptr || chdir(dir.c_str()) != 0) {
    state.SkipWithError("cannot enter a scratch directory");
    return;
  }
  NullBuffer nowhere;
  for (auto _ : state) {
    std::istringstream in(typed);
    std::ostream out(&nowhere);
    Phonebook phonebook(in, out);
    phonebook.run();
  }
  state.SetItemsProcessed(state.iterations() * (kTurns + 1));
  if (chdir(previous) != 0) state.SkipWithError("cannot leave the scratch directory");
  std::remove((dir + "/phonebook.txt").c_str());
  rmdir(dir.c_str());
}
BENCHMARK(BM_CommandTurns)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
