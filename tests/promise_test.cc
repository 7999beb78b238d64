// Layer: the program's memory against the straightforward program's (bench/straightforward.cc), as
// processes, on books made against the loader's design.
//
// The promise: no book costs the program more memory than the straightforward program, beyond
// 2 MiB, whatever the file holds. Each case is a book that aims at one of the loader's mechanisms:
// records that wait out of name order, repeats that count in full while they wait, names that the
// filter of names met tells apart or cannot, a region of the arena just past the step that it
// counts resident at once, names on either side of the longest text the arena keeps. Both programs
// load the book and quit; their peaks are the kernel's, taken by a small process that forks each
// (a child of this one would count this process's pages too).
//
// Huge pages change what the kernel backs: whatever the machine's mode, the promise must hold, and
// the test says which mode it ran under.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "built_paths.h"
#include "memory_tools.h"
#include "program_runner.h"
#include "synthetic_book.h"
#include "test_support.h"

namespace {

using namespace testing_support;

constexpr long kSlackKiB = 2048;  // the promise's 2 MiB

// The machine's transparent huge page mode, as the kernel shows it: "always", "madvise", "never",
// or "unknown" where the kernel has none.
std::string hugePageMode() {
  std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string line;
  std::getline(file, line);
  const auto open = line.find('[');
  const auto close = line.find(']');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    return "unknown";
  }
  return line.substr(open + 1, close - open - 1);
}

using Records = std::vector<std::pair<std::string, std::string>>;

std::string bookOf(const Records& records) {
  std::string book = std::to_string(records.size()) + "\n";
  for (const auto& [name, number] : records) {
    book += name;
    book += '\n';
    book += number;
    book += '\n';
  }
  return book;
}

// A name of exactly `size` bytes (at least 8) after `prefix` that sorts by `i`: its digits end
// it, so that names of one size come in the order of their numbers.
std::string sizedName(std::size_t size, long i, const char* prefix = "") {
  std::ostringstream name;
  name << prefix << std::string(size - 8, 'n');
  name.width(8);
  name.fill('0');
  name << i;
  return name.str();
}

// `entries` names of `size` bytes in name order, each with an empty number, then `repeats` of
// them drawn at random: the text region of the arena holds the names (key and name, each past what
// a string holds within itself) and the repeats wait out of name order, counted in full.
std::string sortedThenRepeats(std::size_t size, long entries, long repeats, std::string number) {
  Records records;
  for (long i = 0; i < entries; ++i) {
    records.emplace_back(sizedName(size, i), "");
  }
  std::mt19937_64 random(size * 7919 + static_cast<std::uint64_t>(entries));
  for (long i = 0; i < repeats; ++i) {
    records.emplace_back(sizedName(size, static_cast<long>(random() % entries)), number);
  }
  return bookOf(records);
}

// `entries` names of `size` bytes, shuffled, with short numbers, then each name again in another
// shuffled order with a number of `numberSize` bytes: the new names wait whole, then every repeat
// is one that the filter has met.
std::string newThenRepeats(std::size_t size, long entries, std::size_t numberSize) {
  std::vector<long> order(entries);
  for (long i = 0; i < entries; ++i) {
    order[i] = i;
  }
  std::mt19937_64 random(static_cast<std::uint64_t>(entries) * 31 + numberSize);
  Records records;
  std::shuffle(order.begin(), order.end(), random);
  for (const long i : order) {
    records.emplace_back(sizedName(size, i), "+1 555 0100");
  }
  std::shuffle(order.begin(), order.end(), random);
  for (const long i : order) {
    records.emplace_back(sizedName(size, i), std::string(numberSize, '7'));
  }
  return bookOf(records);
}

// `entries` names in name order, then three times as many new names that sort before them,
// shuffled, then each of the first names again, three times, with long numbers: the new names join
// the book first when the records set aside are added, and their entries grow past their records
// while the chunks of the repeats are still held.
std::string newNamesBeforeRepeats(long entries) {
  Records records;
  for (long i = 0; i < entries; ++i) {
    records.emplace_back(sizedName(16, i, "Z"), "+1 555 0100");
  }
  std::vector<long> order(3 * entries);
  for (long i = 0; i < 3 * entries; ++i) {
    order[i] = i;
  }
  std::mt19937_64 random(static_cast<std::uint64_t>(entries));
  std::shuffle(order.begin(), order.end(), random);
  for (const long i : order) {
    records.emplace_back(sizedName(16, i, "A"), "+1 555 0100");
  }
  for (int round = 0; round < 3; ++round) {
    for (long i = 0; i < entries; ++i) {
      records.emplace_back(sizedName(16, static_cast<long>(random() % entries), "Z"),
                           std::string(200, '7'));
    }
  }
  return bookOf(records);
}

// `entries` short names, shuffled, each with a number of `numberSize` bytes that the heap holds:
// the records wait in the arena, and their entries' numbers join the heap.
std::string shuffledWithHeapNumbers(long entries, std::size_t numberSize) {
  std::vector<long> order(entries);
  for (long i = 0; i < entries; ++i) {
    order[i] = i;
  }
  std::shuffle(order.begin(), order.end(), std::mt19937_64(numberSize));
  Records records;
  for (const long i : order) {
    records.emplace_back(sizedName(12, i), std::string(numberSize, '#'));
  }
  return bookOf(records);
}

// Shuffled names of 255 and 256 bytes, and half of them again: the longest names the arena keeps,
// which wait, and the shortest that the heap holds, which go in by a search at once.
std::string eitherSideOfTheLongestText(long entries) {
  std::vector<std::pair<std::string, std::string>> records;
  for (long i = 0; i < entries; ++i) {
    records.emplace_back(sizedName(255 + static_cast<std::size_t>(i % 2), i), std::to_string(i));
  }
  std::mt19937_64 random(255);
  std::shuffle(records.begin(), records.end(), random);
  for (long i = 0; i < entries / 2; ++i) {
    records.push_back(records[random() % records.size()]);
  }
  return bookOf(records);
}

// `entries` names in name order, each with a number just past the C library's first mapping
// threshold: a program whose threshold never rises holds each number in a mapping of its own,
// whole pages, a page more than the heap's chunk of a program whose threshold has risen.
std::string pastTheMappingThreshold(long entries) {
  Records records;
  const std::string number((std::size_t{128} << 10) - 16, '5');
  for (long i = 0; i < entries; ++i) {
    records.emplace_back(sizedName(24, i), number);
  }
  return bookOf(records);
}

// Rounds of new names, each round shuffled: records too long for a chunk, which wait on the heap
// and whose entries' numbers come after them there, then many short ones, which wait in the arena
// while the heap keeps the holes the first left.
std::string heapRecordsThenArenaRecords(int rounds, long longRecords, long shortRecords) {
  Records records = {{"~ the last name", "+1 555 0100"}};
  std::mt19937_64 random(static_cast<std::uint64_t>(longRecords));
  long next = 0;
  for (int round = 0; round < rounds; ++round) {
    Records heapRecords;
    for (long i = 0; i < longRecords; ++i) {
      heapRecords.emplace_back(sizedName(16, next++, "B"), std::string(1500, '7'));
    }
    std::shuffle(heapRecords.begin(), heapRecords.end(), random);
    records.insert(records.end(), heapRecords.begin(), heapRecords.end());
    Records arenaRecords;
    for (long i = 0; i < shortRecords; ++i) {
      arenaRecords.emplace_back(sizedName(16, next++, "S"), "+1 555 0100");
    }
    std::shuffle(arenaRecords.begin(), arenaRecords.end(), random);
    records.insert(records.end(), arenaRecords.begin(), arenaRecords.end());
  }
  return bookOf(records);
}

// `entries` names of 253 bytes in name order, each eight digits spread thirty bytes apart so that
// they share long beginnings and part a digit at a time, then `rounds` rounds of all of them again,
// each shuffled: every flush splits its buckets within each other, as deep as the budget's room
// for splits lets it.
std::string nestedThenRoundsOfRepeats(long entries, int rounds) {
  std::vector<std::string> names;
  for (long i = 0; i < entries; ++i) {
    std::string digits = std::to_string(100'000'000 + i).substr(1);
    std::string name;
    for (const char digit : digits) {
      name.append(30, digit);
    }
    name.resize(253, 'z');
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  Records records;
  for (const std::string& name : names) {
    records.emplace_back(name, "+1 555 0100");
  }
  std::mt19937_64 random(253);
  for (int round = 0; round < rounds; ++round) {
    std::shuffle(names.begin(), names.end(), random);
    for (const std::string& name : names) {
      records.emplace_back(name, "again");
    }
  }
  return bookOf(records);
}

struct PromiseCase {
  const char* what;
  std::string (*book)();
};

const PromiseCase kCases[] = {
    {"a small book", [] { return syntheticBook(1000, Order::kShuffled, Spread::kNames, 1); }},
    {"shuffled distinct names",
     [] { return syntheticBook(200000, Order::kShuffled, Spread::kNames, 2); }},
    {"a large book of shuffled names",
     [] { return syntheticBook(1000000, Order::kShuffled, Spread::kNames, 3); }},
    {"names in order, then repeats of the digits",
     [] { return syntheticBook(400000, Order::kRepeated, Spread::kDigits, 4); }},
    {"repeats of long texts",
     [] { return syntheticBook(20000, Order::kRepeated, Spread::kLong, 5); }},
    {"repeats of texts two to a chunk",
     [] { return syntheticBook(100000, Order::kRepeated, Spread::kWide, 6); }},
    {"new names, then repeats with long numbers", [] { return newThenRepeats(24, 300000, 200); }},
    {"the texts just past a huge-page step, then repeats, 100 bytes",
     [] { return sortedThenRepeats(100, 41811, 16000, ""); }},
    {"the texts just past a huge-page step, then repeats, 200 bytes",
     [] { return sortedThenRepeats(200, 21009, 4000, ""); }},
    {"the texts just past a huge-page step, then repeats with numbers, 40 bytes",
     [] { return sortedThenRepeats(40, 102000, 30000, std::string(40, '5')); }},
    {"both regions just past a huge-page step",
     [] { return syntheticBook(35000, Order::kRepeated, Spread::kStep, 7); }},
    {"rounds of flushes: many repeats of few names",
     [] { return sortedThenRepeats(30, 20000, 600000, std::string(30, '3')); }},
    {"new names that join the book before the repeats that wait after them",
     [] { return newNamesBeforeRepeats(60000); }},
    {"names of 255 and 256 bytes", [] { return eitherSideOfTheLongestText(60000); }},
    {"shuffled names with numbers on the heap", [] { return shuffledWithHeapNumbers(60000, 400); }},
    {"deep shared beginnings",
     [] { return syntheticBook(200000, Order::kShuffled, Spread::kNested, 8); }},
    {"numbers just past the mapping threshold", [] { return pastTheMappingThreshold(800); }},
    {"records on the heap, then in the arena, round after round",
     [] { return heapRecordsThenArenaRecords(4, 3000, 100000); }},
    {"nested names of 253 bytes, then rounds of their repeats",
     [] { return nestedThenRoundsOfRepeats(40000, 3); }},
    {"names that their first bytes do not tell apart",
     [] { return syntheticBook(300000, Order::kRepeated, Spread::kTails, 9); }},
};

void PrintTo(const PromiseCase& c, std::ostream* os) { *os << c.what; }

class PromiseTest : public ::testing::TestWithParam<PromiseCase> {};

// The peak in KiB that `measure` reports for a run of `program` in `dir`: its last line of
// standard error reads "seconds peak_bytes cpu_seconds".
long peakKiB(const std::string& dir, const char* program) {
  const Outcome run = runProgram(dir, {.typed = "q\n", .command = {PHONEBOOK_MEASURE, program}});
  EXPECT_TRUE(run.exited(0)) << program << ": status " << run.status << ": " << run.err;
  std::istringstream fields(run.err.substr(run.err.rfind('\n', run.err.size() - 2) + 1));
  double seconds = 0;
  long bytes = 0;
  fields >> seconds >> bytes;
  EXPECT_TRUE(fields) << program << ": no peak in " << run.err;
  return bytes / 1024;
}

TEST_P(PromiseTest, PeaksWithinTwoMebibytesOfTheStraightforwardProgram) {
  if (memory_tools::kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer's red zones and quarantine add to every object";
  }
  if (wrapped()) {
    GTEST_SKIP() << "the wrapper's own memory is in the peak";
  }
  const std::string mode = hugePageMode();
  RecordProperty("transparent_hugepage", mode);
  const BookDir dir(GetParam().book());
  const long program = peakKiB(dir.path(), programPath());
  const long straightforward = peakKiB(dir.path(), PHONEBOOK_STRAIGHTFORWARD);
  std::cout << "transparent huge pages: " << mode << "; peak " << program << " KiB against "
            << straightforward << " KiB\n";
  EXPECT_LE(program, straightforward + kSlackKiB)
      << "transparent huge pages " << mode << ": the program peaks at " << program
      << " KiB, the straightforward program at " << straightforward << " KiB";
}

INSTANTIATE_TEST_SUITE_P(Books, PromiseTest, ::testing::ValuesIn(kCases), CaseName());

}  // namespace
