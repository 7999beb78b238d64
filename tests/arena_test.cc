// Layer: the arena alone, the memory of the book's nodes and texts.
//
// What it hands out, what it reuses, what it counts as resident, and when it gives everything back.

#include "arena.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "arena_probe.h"
#include "phonebook.h"
#include "test_support.h"

namespace {

// Every test starts and ends with no object live and no block in use, so that one test's leftovers
// cannot hide another's faults. The first block may stay as a spare, which blocksInUse() does not
// count.
class ArenaTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ArenaProbe::live(), 0U); }
  void TearDown() override {
    EXPECT_EQ(ArenaProbe::live(), 0U);
    EXPECT_EQ(ArenaProbe::blocksInUse(), 0U);
  }
};

struct Piece {
  void* at;
  std::size_t size;
  bool aligned;
};

// The sizes of a round of pieces: from the smallest text a step at a time, past the largest text
// taken from the blocks.
constexpr std::size_t kSizeStep = 7;
constexpr std::size_t kLargestPiece = Arena::kLargestArenaText + 8;

// The room in the blocks that the texts of a round take.
std::size_t textRoomsOfARound() {
  std::size_t rooms = 0;
  for (std::size_t size = Arena::kSmallestText; size <= Arena::kLargestArenaText;
       size += kSizeStep) {
    rooms += memory_tools::withRedZone(size);
  }
  return rooms;
}

TEST_F(ArenaTest, HandsOutDistinctUsableMemoryOfEverySizeAndAlignment) {
  std::vector<Piece> pieces;
  // Rounds enough for the texts' rooms to add up to 64 first blocks, so that each region takes
  // several blocks, doubling: an aligned object takes at least the room of a text of its size.
  const std::size_t rounds = 64 * Arena::kFirstBlockSize / textRoomsOfARound() + 1;
  for (std::size_t round = 0; round < rounds; ++round) {
    for (std::size_t size = Arena::kSmallestText; size <= kLargestPiece; size += kSizeStep) {
      for (const bool aligned : {false, true}) {
        void* p = aligned ? bookArena.allocateAligned(size) : bookArena.allocateBytes(size);
        std::memset(p, static_cast<int>(size), size);
        if (aligned) {
          EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % Arena::kAlign, 0U) << size;
        }
        pieces.push_back({p, size, aligned});
      }
    }
  }
  EXPECT_GT(ArenaProbe::blocksInUse(), 2U);
  // No two pieces overlap, and each kept its bytes.
  std::set<std::pair<std::uintptr_t, std::uintptr_t>> spans;
  for (const Piece& p : pieces) {
    const auto at = reinterpret_cast<std::uintptr_t>(p.at);
    spans.insert({at, at + p.size});
    const auto* bytes = static_cast<const unsigned char*>(p.at);
    for (std::size_t i = 0; i < p.size; ++i) {
      ASSERT_EQ(bytes[i], static_cast<unsigned char>(p.size)) << "a piece of " << p.size;
    }
  }
  std::uintptr_t end = 0;
  for (const auto& [from, to] : spans) {
    EXPECT_GE(from, end) << "two pieces overlap";
    end = to;
  }
  for (const Piece& p : pieces) {
    if (p.aligned) {
      bookArena.deallocateAligned(p.at, p.size);
    } else {
      bookArena.deallocateBytes(p.at, p.size);
    }
  }
}

TEST_F(ArenaTest, ReusesWhatIsGivenBackBySize) {
  void* keep = bookArena.allocateBytes(40);  // keeps the blocks alive
  void* a = bookArena.allocateBytes(31);
  void* b = bookArena.allocateBytes(31);
  bookArena.deallocateBytes(a, 31);
  bookArena.deallocateBytes(b, 31);
  void* other = bookArena.allocateBytes(32);  // another size: fresh memory
  EXPECT_NE(other, a);
  EXPECT_NE(other, b);
  void* again1 = bookArena.allocateBytes(31);
  void* again2 = bookArena.allocateBytes(31);
  EXPECT_EQ(std::set<void*>({again1, again2}), std::set<void*>({a, b}));
  for (void* p : {again1, again2}) {
    bookArena.deallocateBytes(p, 31);
  }
  bookArena.deallocateBytes(other, 32);
  bookArena.deallocateBytes(keep, 40);
}

TEST_F(ArenaTest, OnlySmallTextsComeFromTheBlocks) {
  const struct {
    std::size_t size;
    bool small;
  } kCases[] = {{Arena::kSmallestText, true},
                {Arena::kLargestArenaText, true},
                {Arena::kLargestArenaText + 1, false}};
  for (const auto& c : kCases) {
    void* p = bookArena.allocateBytes(c.size);
    EXPECT_EQ(ArenaProbe::live(), c.small ? 1U : 0U) << c.size;
    EXPECT_EQ(ArenaProbe::blocksInUse(), c.small ? 1U : 0U) << c.size;
    bookArena.deallocateBytes(p, c.size);
  }
}

// Aligned objects of any size come from the blocks, and wait there for the release.
TEST_F(ArenaTest, AlignedObjectsAreNotReused) {
  void* keep = bookArena.allocateBytes(40);
  for (const std::size_t size : {std::size_t{1}, std::size_t{128}, Arena::kChunkSize + 1}) {
    void* a = bookArena.allocateAligned(size);
    EXPECT_EQ(ArenaProbe::live(), 2U) << size;
    bookArena.deallocateAligned(a, size);
    EXPECT_EQ(ArenaProbe::live(), 1U) << size;
    void* b = bookArena.allocateAligned(size);
    EXPECT_NE(b, a) << size;
    bookArena.deallocateAligned(b, size);
  }
  bookArena.deallocateBytes(keep, 40);
}

// Blocks grow to kMaxBlockSize at most; an object larger than that takes a block made for it. An
// arena that kept taking blocks too small would run out of the address space left to it here,
// rather than take all the machine's memory.
TEST_F(ArenaTest, AnObjectLargerThanAnyBlockGetsABlockOfItsOwn) {
  constexpr std::size_t kLarge = Arena::kMaxBlockSize + (std::size_t{1} << 20);
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
  if (!memory_tools::kAddressSanitizer) {  // its shadow memory needs the whole address space
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    ASSERT_TRUE(statm >> pages);
    const rlimit tight{pages * 4096 + 32 * Arena::kMaxBlockSize, before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  }
  char* p = nullptr;
  EXPECT_NO_THROW(p = static_cast<char*>(bookArena.allocateAligned(kLarge)));
  setrlimit(RLIMIT_AS, &before);
  ASSERT_NE(p, nullptr);
  std::memset(p, 1, kLarge);
  EXPECT_EQ(ArenaProbe::blocksInUse(), 1U);
  bookArena.deallocateAligned(p, kLarge);
}

TEST_F(ArenaTest, GivesEverythingBackWithTheLastObject) {
  std::vector<void*> nodes;
  for (int i = 0; i < 100000; ++i) {
    nodes.push_back(bookArena.allocateAligned(128));
  }
  EXPECT_GT(ArenaProbe::blocksInUse(), 1U);
  for (void* node : nodes) {
    EXPECT_GT(ArenaProbe::blocksInUse(), 0U);
    bookArena.deallocateAligned(node, 128);
  }
  EXPECT_EQ(ArenaProbe::blocksInUse(), 0U);
}

TEST_F(ArenaTest, ChunksGivenBackAreRoomBeforeAnyFreshMemory) {
  void* keep = bookArena.allocateAligned(16);  // keeps the blocks alive
  std::vector<char*> chunks = {static_cast<char*>(bookArena.takeChunk()),
                               static_cast<char*>(bookArena.takeChunk())};
  for (char* chunk : chunks) {
    std::memset(chunk, 1, Arena::kChunkSize);
    bookArena.giveChunk(chunk);
  }
  ASSERT_EQ(ArenaProbe::blocksInUse(), 1U);
  // The texts have no block yet: they fill both chunks first, and only then take one.
  const std::size_t perChunk = Arena::kChunkSize / memory_tools::withRedZone(64);
  std::vector<char*> texts;
  for (std::size_t i = 0; i < 2 * perChunk; ++i) {
    texts.push_back(static_cast<char*>(bookArena.allocateBytes(64)));
    const bool inChunk = std::any_of(chunks.begin(), chunks.end(), [&](const char* c) {
      return texts.back() >= c && texts.back() + 64 <= c + Arena::kChunkSize;
    });
    EXPECT_TRUE(inChunk) << i;
  }
  EXPECT_EQ(ArenaProbe::blocksInUse(), 1U);
  for (int i = 0; i < 2; ++i) {
    texts.push_back(static_cast<char*>(bookArena.allocateBytes(64)));
    EXPECT_EQ(ArenaProbe::blocksInUse(), 2U);
  }
  std::sort(texts.begin(), texts.end());
  for (std::size_t i = 1; i < texts.size(); ++i) {
    EXPECT_GE(texts[i] - texts[i - 1], 64) << "texts overlap";
  }
  for (char* p : texts) {
    bookArena.deallocateBytes(p, 64);
  }
  bookArena.deallocateAligned(keep, 16);
}

// A region's first block larger than a step, its blocks doubling from the first: which block of
// the region it is, counted from 1, and its size.
struct BigBlock {
  std::size_t number;
  std::size_t size;
};
BigBlock firstBlockLargerThanAStep() {
  static_assert(Arena::kMaxBlockSize > Arena::kResidentStep);
  BigBlock big{1, Arena::kFirstBlockSize};
  for (; big.size <= Arena::kResidentStep; big.size *= 2) {
    ++big.number;
  }
  return big;
}

// A block larger than a step is counted resident a step at a time. A chunk given back meanwhile is
// used at the next step, and then the block goes on where it stopped, with nothing of it lost.
TEST_F(ArenaTest, ABigBlockGoesOnAfterTheChunksGivenBack) {
  const BigBlock big = firstBlockLargerThanAStep();
  std::vector<char*> chunks;
  while (ArenaProbe::blocksInUse() < big.number) {
    chunks.push_back(static_cast<char*>(bookArena.takeChunk()));
  }
  char* freed = chunks.back();
  chunks.pop_back();
  bookArena.giveChunk(freed);
  // Two to a chunk, red zones included.
  constexpr std::size_t kHalf = Arena::kChunkSize / 2 - 16;
  std::vector<char*> objects;
  for (std::size_t i = 0; i < big.size / kHalf; ++i) {
    objects.push_back(static_cast<char*>(bookArena.allocateAligned(kHalf)));
    if (objects.back() == freed) {
      break;
    }
  }
  ASSERT_EQ(objects.back(), freed) << "the chunk given back was not used";
  ASSERT_GE(objects.size(), 2U);
  const std::ptrdiff_t step = objects[1] - objects[0];
  objects.push_back(static_cast<char*>(bookArena.allocateAligned(kHalf)));
  EXPECT_EQ(objects.back(), freed + step) << "the chunk's second half";
  objects.push_back(static_cast<char*>(bookArena.allocateAligned(kHalf)));
  EXPECT_EQ(objects.back(), objects[objects.size() - 4] + step) << "the block, where it stopped";
  EXPECT_EQ(ArenaProbe::blocksInUse(), big.number);
  for (char* p : objects) {
    bookArena.deallocateAligned(p, kHalf);
  }
  for (char* p : chunks) {
    bookArena.giveChunk(p);
  }
}

// What the arena counts as resident: what it has handed out, never less, and at most a step ahead
// of it, with the blocks' headers and unused ends; after the last object only the block it keeps.
TEST_F(ArenaTest, CountsWhatItMakesResident) {
  const std::size_t kept = bookArena.resident();
  EXPECT_LE(kept, Arena::kFirstBlockSize);
  ArenaProbe::resetHighWater();
  EXPECT_EQ(ArenaProbe::highWater(), kept);
  std::vector<void*> objects;
  for (const std::size_t count : {2, 100, 10'000, 20'000}) {
    while (objects.size() < count) {
      objects.push_back(bookArena.allocateAligned(512));
    }
    // Each object's room, red zone included, is the distance between two of them.
    const auto room =
        static_cast<std::size_t>(static_cast<char*>(objects[1]) - static_cast<char*>(objects[0]));
    const std::size_t handedOut = count * room;
    EXPECT_GE(bookArena.resident(), handedOut) << count;
    // Ahead of that: the newest block's rest, reached a step at a time unless it is the first block
    // kept, counted whole; and the blocks' headers and unused ends.
    const std::size_t ahead =
        std::max(Arena::kResidentStep, Arena::kFirstBlockSize) + (std::size_t{64} << 10);
    EXPECT_LE(bookArena.resident(), handedOut + ahead) << count;
    EXPECT_EQ(ArenaProbe::highWater(), bookArena.resident()) << count;
  }
  const std::size_t peak = ArenaProbe::highWater();
  for (void* p : objects) {
    bookArena.deallocateAligned(p, 512);
  }
  // Blocks from operator new, as under AddressSanitizer, are never kept.
  EXPECT_EQ(bookArena.resident(), memory_tools::kAddressSanitizer ? 0 : Arena::kFirstBlockSize);
  EXPECT_EQ(ArenaProbe::highWater(), peak);
  ArenaProbe::resetHighWater();
  EXPECT_EQ(ArenaProbe::highWater(), bookArena.resident())
      << "a reset starts from what is resident";
}

// Texts, nodes and chunks in both regions, past the largest block size: what is resident covers
// every object's room and stays within what residentFor() allows for them.
TEST_F(ArenaTest, ResidentForBoundsWhatObjectsOfBothRegionsCost) {
  const std::size_t before = bookArena.resident();
  ArenaProbe::resetHighWater();
  std::vector<Piece> pieces;
  std::size_t rooms = 0;
  for (const std::size_t total :
       {Arena::kFirstBlockSize / 16, Arena::kMaxBlockSize / 8, 5 * Arena::kMaxBlockSize}) {
    while (rooms < total) {
      const std::size_t i = pieces.size();
      if (i % 7 == 0) {
        pieces.push_back({bookArena.takeChunk(), Arena::kChunkSize, true});
        rooms += Arena::alignedSize(Arena::kChunkSize);
      } else if (i % 3 == 0) {
        pieces.push_back({bookArena.allocateAligned(128), 128, true});
        rooms += Arena::alignedSize(128);
      } else {
        const std::size_t size = 16 + i % (Arena::kLargestArenaText - 15);
        pieces.push_back({bookArena.allocateBytes(size), size, false});
        rooms += memory_tools::withRedZone(size);
      }
    }
    // A spare block that an earlier test left is resident before the first object and may serve
    // it: the objects are resident in all, and add at most what residentFor() allows.
    EXPECT_GE(ArenaProbe::highWater(), rooms) << total;
    EXPECT_LE(ArenaProbe::highWater() - before, ArenaProbe::residentFor(rooms)) << total;
  }
  for (const Piece& p : pieces) {
    if (!p.aligned) {
      bookArena.deallocateBytes(p.at, p.size);
    } else if (p.size == Arena::kChunkSize) {
      bookArena.giveChunk(p.at);
    } else {
      bookArena.deallocateAligned(p.at, p.size);
    }
  }
}

// Books held at once share the arena: each keeps its entries whatever the others do, and the memory
// goes back when the last of them goes.
TEST_F(ArenaTest, SeveralBooksAtOnce) {
  std::istringstream in;
  std::ostringstream out;
  const std::string longName(40, 'n');
  {
    auto first = std::make_unique<Phonebook>(in, out);
    Phonebook second(in, out);
    for (int i = 0; i < 5000; ++i) {
      const std::string key = longName + std::to_string(i);
      first->entries.try_emplace(Text(key), Entry{Text(key), Text(longName)});
      second.entries.try_emplace(Text(key + "b"), Entry{Text(key + "b"), Text("2")});
    }
    first.reset();
    EXPECT_GT(ArenaProbe::blocksInUse(), 0U);
    ASSERT_EQ(second.entries.size(), 5000U);
    for (const auto& [key, entry] : second.entries) {
      ASSERT_EQ(key, entry.name);
      ASSERT_EQ(entry.number, "2");
    }
  }
}

// Edits and adds of names already in the book give texts back; a long script of them must not make
// the program grow.
TEST_F(ArenaTest, EditsAndRepeatedAddsReuseTheirMemory) {
  std::string typed = "a\n" + std::string(30, 'x') + "\n1\n";
  for (int i = 0; i < 20000; ++i) {
    typed += "e\n" + std::string(30, static_cast<char>('a' + i % 26)) + "\n";
    typed += "a\n" + std::string(30, 'x') + "\n" + std::string(40, 'y') + "\n";
  }
  std::istringstream in(typed);
  std::ostringstream out;
  Phonebook book(in, out);
  bool done = false;
  const auto turn = [&] {
    const char choice = static_cast<char>(in.get());
    in.get();  // the line feed after it, as the choice read throws away
    book.handleChoice(choice, done);
  };
  turn();  // the first add
  turn();  // the first edit, which gives the number bytes of its own
  const std::size_t live = ArenaProbe::live();
  const std::size_t blocks = ArenaProbe::blocksInUse();
  for (int i = 1; i < 40000; ++i) {
    turn();
    ASSERT_EQ(ArenaProbe::live(), live) << "turn " << i;
  }
  EXPECT_EQ(ArenaProbe::blocksInUse(), blocks);
  EXPECT_EQ(book.entries.size(), 1U);
  EXPECT_EQ(std::string_view(book.current->second.number), std::string(30, 'a' + 19999 % 26));
}

}  // namespace

namespace {

// What the arena counts resident is what the kernel backs, never less: in a block of huge pages
// the kernel backs a huge page whole at its first write, and so must the count. Objects reach
// into the first huge-page block by a little, and then by a little more than a huge page: the
// process's own peak rises by no more than the arena's count, but for the pages of the test's own.
TEST_F(ArenaTest, CountsAHugePageWholeAsTheKernelBacksIt) {
  if (memory_tools::kAddressSanitizer || memory_tools::underValgrind) {
    GTEST_SKIP() << "the arena's blocks come from the heap, or carry red zones";
  }
  if (!testing_support::PeakMeter::available()) {
    GTEST_SKIP() << "the kernel cannot reset a process's peak here";
  }
  // The blocks before the first of kHugePageBlock bytes, which doubled from the first.
  std::size_t before = 0;
  for (std::size_t size = Arena::kFirstBlockSize; size < Arena::kHugePageBlock; size *= 2) {
    before += size;
  }
  constexpr std::size_t kObject = 512;
  for (const std::size_t into : {std::size_t{64} << 10, Arena::kResidentStep + (64 << 10)}) {
    std::vector<void*> objects;
    testing_support::PeakMeter process;
    process.start();
    ArenaProbe::resetHighWater();
    const std::size_t counted = bookArena.resident();
    bookArena.allowHugePages();
    while (objects.size() * kObject < before + into) {
      void* p = bookArena.allocateAligned(kObject);
      std::memset(p, 1, kObject);
      objects.push_back(p);
    }
    const std::size_t arenaRise = ArenaProbe::highWater() - counted;
    // The vector of objects, and the odd page of the process's own.
    const std::size_t own = objects.capacity() * sizeof(void*) + (std::size_t{256} << 10);
    EXPECT_LE(process.rise(), arenaRise + own) << "objects " << into << " bytes into the block";
    for (void* p : objects) {
      bookArena.deallocateAligned(p, kObject);
    }
  }
}

}  // namespace
