// Layer: the load's budget alone: its model of the straightforward program's heap, held to the C
// library's own allocator, and what it lets the load hold.

#include "load_budget.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "memory_tools.h"

namespace {

using book_file::LoadBudget;

// The straightforward program's entry, as it holds it.
struct PlainEntry {
  std::string name;
  std::string number;
};

#if defined(__GLIBC__)
// What the C library's allocator takes for a block of `size` bytes: what it lets the block use,
// and the word of its header.
std::size_t chunkOf(std::size_t size) {
  void* p = std::malloc(size);
  const std::size_t chunk = malloc_usable_size(p) + sizeof(std::size_t);
  std::free(p);
  return chunk;
}

// What a string of `size` bytes, copied as the straightforward program copies its texts, takes of
// the heap: nothing while it holds the text itself.
std::size_t stringOf(std::size_t size) {
  const std::string read(size, 'x');
  const std::string copy = read;  // NOLINT(performance-unnecessary-copy-initialization)
  if (copy.data() == reinterpret_cast<const char*>(&copy) + 2 * sizeof(void*)) {
    return 0;  // the text lies inside the string
  }
  return malloc_usable_size(const_cast<char*>(copy.data())) + sizeof(std::size_t);
}
#endif

// The model is that of the heap: an entry's node, and each text the string holds outside itself,
// as the allocator rounds them. Less would hold the load to less than the promise; more would let
// records wait past it.
TEST(LoadBudgetTest, CountsAnEntryAsTheHeapDoes) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "the model is of the GNU C library's allocator";
#else
  if (memory_tools::kAddressSanitizer || memory_tools::underValgrind) {
    GTEST_SKIP() << "the memory tools take the C library's allocator's place";
  }
  // libstdc++'s tree node: a colour and three links, then the key and the entry.
  const std::size_t node = chunkOf(4 * sizeof(void*) + sizeof(std::string) + sizeof(PlainEntry));
  EXPECT_EQ(LoadBudget::plainEntryBytes(0, 0), node);
  for (const std::size_t size : {1, 15, 16, 17, 23, 24, 40, 100, 255, 256, 257, 1000, 100000}) {
    EXPECT_EQ(LoadBudget::plainEntryBytes(size, 0), node + 2 * stringOf(size)) << "name " << size;
    EXPECT_EQ(LoadBudget::plainEntryBytes(0, size), node + stringOf(size)) << "number " << size;
  }
#endif
}

// The load may hold the model of the entries known and the slack: those in the book and those the
// records waiting are promised, until they join the book or go.
TEST(LoadBudgetTest, LetsTheLoadHoldTheModelAndTheSlack) {
  LoadBudget budget(1000);
  EXPECT_EQ(budget.limit(), 1000U);
  EXPECT_TRUE(budget.fits(1000));
  EXPECT_FALSE(budget.fits(1001));
  const std::size_t entry = LoadBudget::plainEntryBytes(20, 30);
  budget.addEntry(20, 30, 0);
  EXPECT_EQ(budget.limit(), 1000 + entry);
  budget.promiseEntry(20, 30, 90);
  budget.promiseEntry(20, 30, 90);
  EXPECT_EQ(budget.limit(), 1000 + 3 * entry);
  budget.clearWaiting();
  EXPECT_EQ(budget.limit(), 1000 + entry);
  EXPECT_EQ(LoadBudget().limit(), LoadBudget::kSlack);
}

// What the load holds: what the builder gives, the heap's part of the book and of the records
// waiting, what the entries promised take beyond their records, and what is held beside the
// builder; the records' part goes when they join the book, the book's stays.
TEST(LoadBudgetTest, CountsWhatTheLoadHolds) {
  LoadBudget budget(1000, 256);
  EXPECT_EQ(budget.held(10, 5), 10U + 5 + 256);
  budget.addEntry(300, 0, 700);
  EXPECT_EQ(budget.held(10, 5), 10U + 5 + 256 + 700);
  budget.holdRecord(2000);
  budget.promiseEntry(20, 30, 90);
  EXPECT_EQ(budget.held(10, 5), 10U + 5 + 256 + 700 + 2000 + 90);
  EXPECT_EQ(budget.toAdd(), 90U);
  budget.mayBecomeEntry(40);
  EXPECT_EQ(budget.held(10, 5), 10U + 5 + 256 + 700 + 2000 + 90) << "only what may come";
  EXPECT_EQ(budget.toAdd(), 130U);
  budget.clearWaiting();
  EXPECT_EQ(budget.held(10, 5), 10U + 5 + 256 + 700);
  EXPECT_EQ(budget.toAdd(), 0U);
}

// What the load held while records waited, past the limit of that moment.
TEST(LoadBudgetTest, TellsTheMostThatRecordsWaitedPastIt) {
  LoadBudget budget(1000);
  budget.noteWaiting(900);
  EXPECT_EQ(budget.overrun(), 0U);
  budget.noteWaiting(1300);
  budget.noteWaiting(1100);
  EXPECT_EQ(budget.overrun(), 300U);
  budget.addEntry(100, 0, 0);
  budget.noteWaiting(1100);
  EXPECT_EQ(budget.overrun(), 300U) << "the most, not the last";
}

}  // namespace
