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
  budget.addEntry(20, 30);
  EXPECT_EQ(budget.limit(), 1000 + entry);
  budget.promiseEntry(20, 30, 90, 0);
  budget.promiseEntry(20, 30, 90, 0);
  EXPECT_EQ(budget.limit(), 1000 + 3 * entry);
  budget.clearWaiting();
  EXPECT_EQ(budget.limit(), 1000 + entry);
  EXPECT_EQ(LoadBudget().limit(), LoadBudget::kSlack);
}

// What the records waiting will take as entries beyond themselves: what the entries promised take
// for certain, and at most what the others may; both go when the records join the book.
TEST(LoadBudgetTest, CountsWhatTheEntriesWillTakeBeyondTheRecords) {
  LoadBudget budget(1000);
  budget.promiseEntry(20, 30, 90, 0);
  EXPECT_EQ(budget.beyond(), 90U);
  EXPECT_EQ(budget.toAdd(), 90U);
  budget.mayBecomeEntry(40, 0);
  EXPECT_EQ(budget.beyond(), 90U) << "only what is certain";
  EXPECT_EQ(budget.toAdd(), 130U);
  budget.clearWaiting();
  EXPECT_EQ(budget.beyond(), 0U);
  EXPECT_EQ(budget.toAdd(), 0U);
}

// The texts that the entries promised will take on the heap count in what the heap will hold, and
// not in what they take of the arena; they go when the records join the book.
// The texts here are far larger than any free top the heap keeps, which would serve a small one.
TEST(LoadBudgetTest, CountsTheEntriesTextsOnTheHeapOnceAdded) {
  constexpr std::size_t kTexts = std::size_t{200} << 20;
  LoadBudget budget(1000);
  const std::size_t now = budget.heapOnceAdded(0);
  EXPECT_EQ(now, budget.heap());
  budget.promiseEntry(20, 5000, 90, kTexts);
  EXPECT_EQ(budget.beyond(), 90U);
  EXPECT_EQ(budget.toAdd(), 90U);
  EXPECT_EQ(budget.heap(), now) << "not taken yet";
  EXPECT_GE(budget.heapOnceAdded(0), now + kTexts / 2);
  EXPECT_GE(budget.heapOnceAdded(0, kTexts), budget.heapOnceAdded(0) + kTexts / 2)
      << "chunks that the adding takes count too";
  budget.mayBecomeEntry(40, kTexts);
  EXPECT_GE(budget.heapOnceAdded(0), now + kTexts) << "and those of the records that may be new";
  budget.clearWaiting();
  EXPECT_EQ(budget.heapOnceAdded(0), budget.heap());
}

// What the heap holds is what the heap says, and what the load takes from it counts at once, as it
// would if the heap said so, till a reading tells.
TEST(LoadBudgetTest, CountsWhatTheLoadTakesFromTheHeap) {
  LoadBudget budget(1000, 256);
  EXPECT_EQ(budget.heapWith(0), budget.heap());
  const std::size_t withBlock = budget.heapWith(50'000'000);
  EXPECT_GE(withBlock, budget.heap() + 50'000'000);
  budget.tookFromHeap(50'000'000);
  EXPECT_EQ(budget.heap(), withBlock);
  const bool figures = book_file::HeapGauge().available();
  EXPECT_EQ(budget.refreshHeap(), figures) << "taken from since the last reading";
  EXPECT_FALSE(budget.refreshHeap()) << "nothing taken since, or nothing to read";
  if (figures) {
    EXPECT_LT(budget.heap(), withBlock) << "the block was never taken";
  }
}

// What the load held while records waited, past the limit of that moment.
TEST(LoadBudgetTest, TellsTheMostThatRecordsWaitedPastIt) {
  LoadBudget budget(1000);
  budget.noteHeld(900);
  EXPECT_EQ(budget.overrun(), 0U);
  budget.noteHeld(1300);
  budget.noteHeld(1100);
  EXPECT_EQ(budget.overrun(), 300U);
  budget.addEntry(100, 0);
  budget.noteHeld(1100);
  EXPECT_EQ(budget.overrun(), 300U) << "the most, not the last";
}

}  // namespace
