// Layer: the book file's builder alone, records in, the book out, held to plain try_emplace.
//
// Records in and out of name order, repeats, long shared beginnings, and enough of them for the
// buckets to be split.

#include "book_file_builder.h"

#include <gtest/gtest.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "arena_probe.h"
#include "aside_adder.h"
#include "book_cost.h"
#include "phonebook.h"
#include "test_support.h"

namespace {

using testing_support::contents;
using testing_support::PrintTo;
using Records = testing_support::Pairs;  // (name, number) in file order
using namespace std::string_literals;

using book_file::LoadBudget;

// A quarter of the promise's slack, at which the room kept for each term binds sooner.
constexpr std::size_t kSmallSlack = std::size_t{512} << 10;

// The book that the builder makes of `records` within a budget of `slack`; `overrun`, if not null,
// receives the most by which records ever waited past the budget. The records are set aside from
// the first, however small the book, unless `searchedBook` says otherwise.
Phonebook::Book built(const Records& records, std::size_t slack = LoadBudget::kSlack,
                      std::size_t* overrun = nullptr, std::size_t searchedBook = 0) {
  Phonebook::Book book;
  book_file::Builder builder(book, slack, 0, searchedBook);
  for (const auto& [name, number] : records) {
    builder.offer(name, number);
  }
  builder.finish();
  if (overrun != nullptr) {
    *overrun = builder.budget().overrun();
  }
  return book;
}

Phonebook::Book emplaced(const Records& records) {
  Phonebook::Book book;
  for (const auto& [name, number] : records) {
    book.try_emplace(Text(name), Entry{Text(name), Text(number)});
  }
  return book;
}

// A kind of record sequence: `records` records, each with a number that tells it apart.
struct SequenceCase {
  const char* what;
  Records (*make)(std::mt19937& rng, int records);
};

// Records whose names `name` makes, in random order.
template <typename Name>
Records shuffledRecords(std::mt19937& rng, int records, Name name) {
  Records r;
  for (int i = 0; i < records; ++i) {
    r.emplace_back(name(rng), std::to_string(i));
  }
  return r;
}

// GCC 12 at -O3 inlines the copy of operator+(const char*, std::string&&) and warns (-Wrestrict)
// that it may overlap the string's own buffer, which it cannot: the literal lies outside it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
const SequenceCase kSequenceCases[] = {
    {"repeats from a small pool",
     [](std::mt19937& rng, int records) {
       return shuffledRecords(rng, records,
                              [](std::mt19937& g) { return "Name " + std::to_string(g() % 300); });
     }},
    {"runs in name order broken by records out of order",
     [](std::mt19937& rng, int records) {
       Records r;
       int next = 0;
       for (int i = 0; i < records; ++i) {
         const bool inOrder = rng() % 8 != 0;
         const int key = inOrder ? next++ : static_cast<int>(rng() % (next + 1));
         char name[16];
         std::snprintf(name, sizeof name, "R%08d", key);
         r.emplace_back(name, std::to_string(i));
       }
       return r;
     }},
    {"in name order, each name repeated",
     [](std::mt19937& rng, int records) {
       Records r;
       for (int i = 0; i < records; ++i) {
         r.emplace_back("N" + std::to_string(1000000 + i / (1 + rng() % 3)), std::to_string(i));
       }
       return r;
     }},
    {"in reverse name order",
     [](std::mt19937&, int records) {
       Records r;
       for (int i = records; i > 0; --i) {
         r.emplace_back("N" + std::to_string(1000000 + i), std::to_string(i));
       }
       return r;
     }},
    {"names that differ only past sixteen bytes",
     [](std::mt19937& rng, int records) {
       return shuffledRecords(rng, records, [](std::mt19937& g) {
         return "A prefix that all of them share, " + std::to_string(g() % 3000);
       });
     }},
    {"names that are beginnings of each other",
     [](std::mt19937& rng, int records) {
       return shuffledRecords(rng, records, [](std::mt19937& g) {
         return std::string("Lastname, Firstname 12345678").substr(0, g() % 29);
       });
     }},
    {"names shorter than the prefix, padded with NUL bytes or not",
     [](std::mt19937& rng, int records) {
       return shuffledRecords(rng, records, [](std::mt19937& g) {
         static const std::string kShort[] = {
             "", "A", "A\0"s, "A\0\0"s, "\0"s, "\0A"s, "AB", "A\0B"s, "B", "A\0\0\0\0\0\0\0\0"s};
         return kShort[g() % std::size(kShort)] + std::string(g() % 3, '\0');
       });
     }},
    {"high bytes first and last",
     [](std::mt19937& rng, int records) {
       return shuffledRecords(rng, records, [](std::mt19937& g) {
         std::string name(1 + g() % 20, '\0');
         for (char& c : name) {
           c = static_cast<char>(0x80 + g() % 0x80);
         }
         return name;
       });
     }},
    {"any first byte",
     [](std::mt19937& rng, int records) {
       return shuffledRecords(rng, records, [](std::mt19937& g) {
         return std::string(1, static_cast<char>(g())) + std::to_string(g() % 50);
       });
     }},
    {"names that split off one at a time, each the beginning of all that follow",
     [](std::mt19937& rng, int records) {
       return shuffledRecords(rng, records,
                              [](std::mt19937& g) { return std::string(g() % 400, 'a'); });
     }},
    {"one name for most records, among others",
     [](std::mt19937& rng, int records) {
       return shuffledRecords(rng, records, [](std::mt19937& g) {
         return g() % 10 != 0 ? "Most, Common" : "Most, Common " + std::to_string(g() % 5000);
       });
     }},
    {"names over the whole width of the chunks, and past it",
     [](std::mt19937& rng, int records) {
       return shuffledRecords(rng, records, [](std::mt19937& g) {
         return std::string(900 + g() % 200, static_cast<char>('A' + g() % 3)) +
                std::to_string(g());
       });
     }},
    {"names on both sides of the longest text the arena holds, with long and short numbers",
     [](std::mt19937& rng, int records) {
       Records r;
       for (int i = 0; i < records; ++i) {
         const unsigned pick = rng() % 400;
         std::string number = std::to_string(i);
         if (rng() % 2 == 0) {
           number += std::string(300, '#');  // a number that the heap holds
         }
         r.emplace_back(std::string(250 + pick % 12, 'N') + std::to_string(pick), number);
       }
       return r;
     }},
    {"a few names longer than a chunk of set-aside records",
     [](std::mt19937& rng, int records) {
       return shuffledRecords(rng, records, [](std::mt19937& g) {
         const unsigned pick = g() % 200;
         return pick == 0 ? std::string(100'000 + g() % 3, 'L') : "M" + std::to_string(g() % 2000);
       });
     }},
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

class BuilderTest : public ::testing::TestWithParam<SequenceCase> {};

// From one record to enough that the records set aside spread over buckets, and the buckets split
// within each other; with the records set aside kept to the end, added to the book whenever a few
// kilobytes of them wait, or never set aside, as the budget's slack allows, among the book's
// entries or too big to wait at all; and searched for while the book is small, or set aside from
// the first. Records never wait past the budget.
TEST_P(BuilderTest, GivesTheBookOfTryEmplaceInFileOrder) {
  std::mt19937 rng(42);
  for (const int records : {0, 1, 2, 50, 2048, 2049, 2050, 20000, 100000}) {
    const Records r = GetParam().make(rng, records);
    const auto expected = contents(emplaced(r));
    for (const std::size_t slack :
         {std::size_t{64}, std::size_t{320} << 10, std::size_t{400} << 10, LoadBudget::kSlack}) {
      for (const std::size_t searched : {std::size_t{0}, book_file::kSearchedBook}) {
        std::size_t overrun = 1;
        EXPECT_EQ(contents(built(r, slack, &overrun, searched)), expected)
            << records << " records, slack " << slack << ", searched below " << searched;
        EXPECT_EQ(overrun, 0U) << records << " records, slack " << slack;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BookFileBuilder, BuilderTest, ::testing::ValuesIn(kSequenceCases),
                         testing_support::CaseName());

// A name that the bucket's first name begins with ends where the names stop sharing, whatever bytes
// follow it in its record: here its numbers go on like the first name, and its two records must
// stay in file order.
TEST(BuilderSplitTest, AShorterNameEndsTheSharedBeginning) {
  Records records = {{"Z", "in order"}, {"Mab", "first aside"}, {"Ma", "b2"}, {"Ma", "b1"}};
  for (int i = 0; i < 3000; ++i) {  // enough for the bucket of "M" to be split
    records.emplace_back("Mabc" + std::to_string(i), "+1 555 " + std::to_string(i));
  }
  const Phonebook::Book book = built(records);
  EXPECT_EQ(contents(book), contents(emplaced(records)));
  ASSERT_EQ(book.count("Ma"), 1U);
  EXPECT_EQ(book.find("Ma")->second.number, "b2");
}

// The set-aside records live in the arena until the book holds them; then their memory is the
// book's to grow into, and nothing of them is left over.
TEST(BuilderMemoryTest, HandsItsMemoryBackToTheBook) {
  Records records;
  for (int i = 30000; i > 0; --i) {  // every record after the first is out of order
    records.emplace_back("Name " + std::to_string(i) + " with some length to it",
                         "555 " + std::to_string(i));
  }
  ASSERT_EQ(ArenaProbe::live(), 0U) << "an earlier test left objects in the arena";
  {
    const Phonebook::Book book = built(records);
    ASSERT_EQ(book.size(), 30000U);
    // A node and two heap texts per entry (key and name; numbers fit inside their texts), and no
    // chunk still taken.
    EXPECT_EQ(ArenaProbe::live(), 3 * book.size());
  }
  EXPECT_EQ(ArenaProbe::live(), 0U);
  EXPECT_EQ(ArenaProbe::blocksInUse(), 0U);
}

// The budget counts the texts that the straightforward program's strings hold outside
// themselves, so it must know how long a text a string holds within itself.
TEST(BuilderMemoryTest, KnowsTheLongestTextAStringHolds) {
  EXPECT_EQ(Text().capacity(), book_file::kInlineText);
  EXPECT_EQ(std::string().capacity(), book_file::kInlineText);
}

// Books whose records would wait past the budget if the load miscounted what it holds: repeats
// that count in full, records of new names whose entries take more than the records, records on
// the heap, and repeats that the filter of names met would take for new names if it missed the
// names in the book when the first record is set aside, those appended after it, or those waiting
// when it is made larger. The arena's peak, whatever the records waiting, stays within what the
// straightforward program holds for the book and the slack.
struct BudgetCase {
  const char* what;
  Records (*make)();
};

// `count` names in name order, short enough that a record set aside costs a quarter of its entry.
Records names(char prefix, int count) {
  Records r;
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%c%08d", prefix, i);
    r.emplace_back(name, "+1 555 " + std::to_string(i % 1000));
  }
  return r;
}

// `book`, then the names of `names('W', count)` again, twenty times, each time shuffled.
Records withRoundsOfRepeats(Records book, int count) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    Records again = names('W', count);
    std::shuffle(again.begin(), again.end(), rng);
    for (auto& [name, number] : again) {
      number = "again";
    }
    book.insert(book.end(), again.begin(), again.end());
  }
  return book;
}

constexpr int kRepeated = 50'000;

const BudgetCase kBudgetCases[] = {
    {"repeats of two names",
     [] {
       Records r = {{"Zed", "1"}};
       for (int i = 0; i < 300'000; ++i) {
         r.emplace_back(i % 2 == 0 ? "Ann, a name of some length" : "Bob, another such name",
                        "+1 555 " + std::to_string(i));
       }
       return r;
     }},
    {"shuffled names with numbers on the heap",
     [] {
       Records r;
       for (int i = 0; i < 40'000; ++i) {
         char name[16];
         std::snprintf(name, sizeof name, "%08d", i);
         r.emplace_back(name, std::to_string(i) + std::string(400, '#'));
       }
       std::shuffle(r.begin(), r.end(), std::mt19937(5));
       r.insert(r.begin(), {"Z", "first"});
       return r;
     }},
    {"new names, then repeats of them with long numbers",
     [] {
       Records r = names('N', 150'000);
       std::shuffle(r.begin(), r.end(), std::mt19937(11));
       Records again = r;
       std::shuffle(again.begin(), again.end(), std::mt19937(12));
       for (auto& [name, number] : again) {
         number = std::string(200, '7');
       }
       r.insert(r.end(), again.begin(), again.end());
       return r;
     }},
    {"new names that join the book before the repeats that wait after them",
     [] {
       // The new names' bucket is added first, so their entries grow past their records while the
       // repeats' chunks are still held.
       Records r = names('Z', 50'000);
       Records fresh = names('A', 150'000);
       std::shuffle(fresh.begin(), fresh.end(), std::mt19937(13));
       r.insert(r.end(), fresh.begin(), fresh.end());
       Records again = names('Z', 50'000);
       std::shuffle(again.begin(), again.end(), std::mt19937(14));
       for (auto& [name, number] : again) {
         number = std::string(200, '7');
       }
       for (int round = 0; round < 3; ++round) {
         r.insert(r.end(), again.begin(), again.end());
       }
       return r;
     }},
    {"a sorted bucket of new names whose entries outgrow their records",
     [] {
       // The bucket's entries cannot grow into its own chunks, which go back only once they are
       // all in.
       Records r = names('Z', 50);
       Records fresh;
       for (int i = 0; i < static_cast<int>(book_file::kSortable); ++i) {
         char name[16];
         std::snprintf(name, sizeof name, "A%08d", i);
         fresh.emplace_back(name, std::string(250, '5'));
       }
       std::shuffle(fresh.begin(), fresh.end(), std::mt19937(17));
       fresh.back().second = "5";  // the last, a record that would take little of a chunk
       r.insert(r.end(), fresh.begin(), fresh.end());
       return r;
     }},
    {"repeats of deeply nested names that fill the budget",
     [] {
       // Repeats promise nothing, so they wait till the budget is spent, and their flush splits
       // within splits on what is left of it.
       Records inOrder;
       for (int depth = 0; depth < 40; ++depth) {
         for (int byte = 2; byte < 256; ++byte) {
           if (byte != '\n') {
             inOrder.emplace_back(std::string(depth, '\x01') + static_cast<char>(byte), "1");
           }
         }
       }
       std::sort(inOrder.begin(), inOrder.end());
       Records r = inOrder;
       std::mt19937 rng(23);
       for (int round = 0; round < 3; ++round) {
         Records again = inOrder;
         std::shuffle(again.begin(), again.end(), rng);
         r.insert(r.end(), again.begin(), again.end());
       }
       return r;
     }},
    {"records larger than the heap's free top",
     [] {
       Records r = {{"Z", "first"}};
       for (int i = 0; i < 40; ++i) {
         r.emplace_back("M" + std::to_string(i % 20), std::string(300'000, 'x'));
       }
       return r;
     }},
    {"records too big for a chunk",
     [] {
       Records r = {{"Z", "first"}};
       for (int i = 0; i < 3000; ++i) {
         char name[16];
         std::snprintf(name, sizeof name, "M%d", i % 1500);
         r.emplace_back(name, std::string(5000, 'x'));
       }
       return r;
     }},
    {"repeats of the names in the book before the first record set aside",
     [] { return withRoundsOfRepeats(names('W', kRepeated), kRepeated); }},
    {"repeats of names appended after the first record set aside",
     [] {
       Records r = names('W', kRepeated);
       r.insert(r.begin() + 1, {"A", "out of order"});  // set aside after the first record
       return withRoundsOfRepeats(r, kRepeated);
     }},
    {"repeats of names waiting when the filter grows",
     [] {
       Records r = names('W', kRepeated);
       std::shuffle(r.begin(), r.end(), std::mt19937(3));
       r.insert(r.begin(), {"Z", "first"});
       return withRoundsOfRepeats(r, kRepeated);
     }},
};

class BuilderBudgetTest : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(BuilderBudgetTest, RecordsWaitOnlyWithinTheBudget) {
  const Records records = GetParam().make();
  // Made before the loads, and its book gone, so that the arena holds only theirs.
  const auto expected = contents(emplaced(records));
  for (const std::size_t slack : {kSmallSlack, LoadBudget::kSlack}) {
    ArenaProbe::resetHighWater();
    const std::size_t before = bookArena.resident();
    // The whole process's peak too, so that what the load holds beside the arena counts: the
    // filter, the records on the heap.
    testing_support::PeakMeter process;
    const bool measured = testing_support::PeakMeter::available();
    if (measured) {
      process.start();
    }
    std::size_t overrun = 1;
    const Phonebook::Book book = built(records, slack, &overrun);
    const std::size_t peak = ArenaProbe::highWater() - before;
    const std::size_t processPeak = measured ? process.rise() : 0;
    EXPECT_EQ(contents(book), expected) << "slack " << slack;
    EXPECT_EQ(overrun, 0U) << "slack " << slack;
    if (arenaCostsAsItDoesOutsideTheTools()) {
      const std::size_t plain = plainCost(book);
      EXPECT_LE(peak, plain + slack)
          << "slack " << slack << ": the straightforward program holds " << plain << " bytes";
      EXPECT_LE(processPeak, plain + slack)
          << "slack " << slack << ": the process: the "
          << "straightforward program holds " << plain << " bytes";
    }
  }
}

// The heap's footprint as the C library gives it: the bytes it holds from the system, its mapped
// blocks included.
std::size_t heapFootprint() {
#if defined(__GLIBC__)
  const struct mallinfo2 figures = mallinfo2();
  return figures.arena + figures.hblkhd;
#else
  return 0;
#endif
}

// The free top of the heap, which a program uses before the heap grows.
std::size_t heapFreeTop() {
#if defined(__GLIBC__)
  return mallinfo2().keepcost;
#else
  return 0;
#endif
}

// Blocks that take up the heap's free top, so that whatever the load takes next grows the heap,
// its pad and all: what the load does not count then shows in the C library's figures.
class FreeTopTaken {
 public:
  explicit FreeTopTaken(bool take) {
    for (int i = 0; take && i < 16 && heapFreeTop() > 4096; ++i) {
      void* block = std::malloc(heapFreeTop() - 64);
      if (block == nullptr) {
        break;
      }
      std::memset(block, 0, 64);
      blocks_.push_back(block);
    }
  }
  FreeTopTaken(const FreeTopTaken&) = delete;
  FreeTopTaken& operator=(const FreeTopTaken&) = delete;
  ~FreeTopTaken() {
    for (void* block : blocks_) {
      std::free(block);
    }
  }

 private:
  std::vector<void*> blocks_;
};

// What the builder says it holds, at moments that records wait, is at least how far the C library
// says the heap rose past what it held before the load began, and what the kernel has resident of
// the arena.
TEST_P(BuilderBudgetTest, CountsAtLeastWhatTheProcessHolds) {
  if (!arenaCostsAsItDoesOutsideTheTools() || !book_file::HeapGauge().available()) {
    GTEST_SKIP() << "the memory tools take the C library's allocator's place";
  }
  const Records records = GetParam().make();
  // Made before the loads, and its book gone, so that the arena holds only theirs.
  const auto expected = contents(emplaced(records));
  // The free top taken first, while the heap has the fewest holes, which serve takings too.
  for (const auto& [slack, topTaken] : {std::pair{kSmallSlack, true}, std::pair{kSmallSlack, false},
                                        std::pair{LoadBudget::kSlack, false}}) {
    Phonebook::Book book;
    std::size_t looks = 0;
    {
      const FreeTopTaken taken(topTaken);
      const std::size_t heapBefore =
          heapFootprint() - std::min(heapFreeTop(), book_file::HeapGauge::untouchedTop());
      book_file::Builder builder(book, slack, 0, 0);
      for (const auto& [name, number] : records) {
        builder.offer(name, number);
        if (builder.waiting() == 0 || (builder.waiting() % 53 != 1)) {
          continue;
        }
        ++looks;
        const book_file::Builder::Holding held = builder.holding();
        ASSERT_GE(held.heap + heapBefore, heapFootprint())
            << "slack " << slack << (topTaken ? ", free top taken, " : ", ") << builder.waiting()
            << " records waiting";
        ASSERT_GE(held.arena, ArenaProbe::kernelResident())
            << "slack " << slack << ", " << builder.waiting() << " records waiting";
      }
      builder.finish();
      EXPECT_EQ(builder.budget().overrun(), 0U)
          << "slack " << slack << (topTaken ? ", free top taken" : "");
      if (topTaken) {
        // Whatever the adding takes of the heap then grows it, so it shows if it was not kept.
        EXPECT_EQ(builder.budget().pastKept(), 0U) << "slack " << slack << ", free top taken";
      }
    }
    EXPECT_GT(looks, 0U) << "slack " << slack << ": records waited";
    EXPECT_EQ(contents(book), expected) << "slack " << slack;
  }
}

INSTANTIATE_TEST_SUITE_P(BookFileBuilder, BuilderBudgetTest, ::testing::ValuesIn(kBudgetCases),
                         testing_support::CaseName());

// The most of the arena that building the book of `records` within `slack` held over what it held
// before, once the book is checked against that of try_emplace of `expected`, and the load against
// its budget.
std::size_t peakOfBuilding(const Records& records, const Records& expected,
                           std::size_t slack = LoadBudget::kSlack) {
  ArenaProbe::resetHighWater();
  const std::size_t before = bookArena.resident();
  std::size_t overrun = 1;
  const Phonebook::Book book = built(records, slack, &overrun);
  const std::size_t peak = ArenaProbe::highWater() - before;
  EXPECT_EQ(overrun, 0U) << "slack " << slack;
  EXPECT_EQ(contents(book), contents(emplaced(expected)));
  return peak;
}

// Names that nest far deeper than the splits go: at each of 40 bytes, 254 names part from the one
// that goes on, and wait in buckets of their own while it is split again. Only the splits allowed
// within each other may hold such buckets at once; past them the records are searched for.
TEST(BuilderSplitTest, DeepNestingHoldsNoMoreBucketsThanTheSplitsAllowed) {
  Records inOrder;
  constexpr int kDepth = 40;
  for (int depth = 0; depth < kDepth; ++depth) {
    for (int byte = 2; byte < 256; ++byte) {
      if (byte != '\n') {
        inOrder.emplace_back(std::string(depth, '\x01') + static_cast<char>(byte), "+1 555 0100");
      }
    }
  }
  for (int i = 0; i < 3000; ++i) {
    inOrder.emplace_back(std::string(kDepth, '\x01') + std::to_string(i), "+1 555 0100");
  }
  std::sort(inOrder.begin(), inOrder.end());
  Records shuffled = inOrder;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
  std::size_t recordBytes = 0;
  for (const auto& [name, number] : inOrder) {
    recordBytes += 16 + name.size() + number.size();
  }

  // The records twice, chunks half empty, the buckets of the split by first byte and of the splits
  // kept room for within it, and the rest of the budget's slack, which splits may take too.
  const std::size_t buckets =
      (book_file::kReservedSplits + 1) * book_file::AsideAdder::splitBytes();
  for (const std::size_t slack : {kSmallSlack, LoadBudget::kSlack}) {
    const std::size_t inNameOrder = peakOfBuilding(inOrder, inOrder, slack);
    EXPECT_LE(peakOfBuilding(shuffled, inOrder, slack),
              inNameOrder + 2 * recordBytes + buckets + slack)
        << "slack " << slack;
  }
}

}  // namespace
