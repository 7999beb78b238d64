// Layer: the heap gauge alone, held to the C library's own figures: what it says the load holds of
// the heap is never less than how far the heap's footprint rose, whatever the load takes.

#include "heap_gauge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

using book_file::HeapGauge;

#if defined(__GLIBC__)
struct Figures {
  std::size_t footprint;  // the bytes the library holds from the system, mapped blocks included
  std::size_t freeTop;    // the free top of its heap
  std::size_t mapped;     // the bytes of its blocks mapped on their own
};

Figures figures() {
  const struct mallinfo2 m = mallinfo2();
  return {m.arena + m.hblkhd, m.keepcost, m.hblkhd};
}
#endif

// Blocks taken from the heap, each written through, as the load writes what it takes.
class Blocks {
 public:
  // Room for `count` blocks, taken now, so that taking them takes nothing more.
  explicit Blocks(std::size_t count) { blocks_.reserve(count); }
  Blocks(const Blocks&) = delete;
  Blocks& operator=(const Blocks&) = delete;
  ~Blocks() {
    for (void* block : blocks_) {
      std::free(block);
    }
  }
  void take(std::size_t size) {
    void* block = std::malloc(size);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, size);
    blocks_.push_back(block);
  }

 private:
  std::vector<void*> blocks_;
};

struct TakingCase {
  const char* what;
  std::vector<std::size_t> sizes;
};

std::vector<std::size_t> many(std::size_t count, std::size_t size) {
  return std::vector<std::size_t>(count, size);
}

class HeapGaugeTest : public ::testing::TestWithParam<TakingCase> {
 protected:
  void SetUp() override {
    if (!HeapGauge().available()) {
      GTEST_SKIP() << "the C library gives no figures here";
    }
  }
};

// Between readings, the gauge's bound is never below the footprint's rise; a reading then gives
// the rise exactly.
TEST_P(HeapGaugeTest, NeverSaysLessThanTheHeapRose) {
#if defined(__GLIBC__)
  constexpr std::size_t kBefore = 1000;
  Blocks blocks(GetParam().sizes.size());
  const Figures start = figures();
  HeapGauge gauge(kBefore);
  const std::size_t startTop = std::min(start.freeTop, HeapGauge::untouchedTop());
  EXPECT_EQ(gauge.held(), kBefore + startTop) << "the free top is the load's to use";
  EXPECT_FALSE(gauge.stale());
  for (const std::size_t size : GetParam().sizes) {
    const std::size_t with = gauge.heldWith(size);
    blocks.take(size);
    gauge.took(size);
    EXPECT_EQ(gauge.held(), with) << "one more block, as heldWith says";
    const std::size_t rise = figures().footprint - (start.footprint - startTop);
    ASSERT_GE(gauge.held(), kBefore + rise) << "after a block of " << size;
  }
  EXPECT_EQ(gauge.stale(), !GetParam().sizes.empty());
  gauge.read();
  EXPECT_FALSE(gauge.stale());
  const Figures now = figures();
  EXPECT_EQ(gauge.held(), kBefore + now.footprint - (start.footprint - startTop));
#endif
}

const TakingCase kTakingCases[] = {
    {"nothing", {}},
    {"small blocks from the free top", many(100, 100)},
    {"many small blocks, past the free top", many(20000, 200)},
    {"one block past the free top", {std::size_t{1} << 20}},
    {"blocks of the size of the load's records", many(300, 5000)},
    {"a block past the mapping threshold", {HeapGauge::kMappingThreshold + 1}},
    {"blocks either side of the library's first mapping threshold",
     {(std::size_t{128} << 10) - 100, std::size_t{128} << 10, (std::size_t{128} << 10) + 100}},
};

INSTANTIATE_TEST_SUITE_P(HeapGauge, HeapGaugeTest, ::testing::ValuesIn(kTakingCases),
                         [](const auto& info) {
                           std::string name;
                           for (const char c : std::string(info.param.what)) {
                             name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
                           }
                           return name;
                         });

// A buffer that realloc doubles from a page to past the mapping threshold passes through the heap's
// chunks and leaves its top grown: the gauge, told only of the last size, still counts all of it.
TEST(HeapGaugeGrowthTest, CountsABufferGrownByReallocThroughTheHeap) {
  if (!HeapGauge().available()) {
    GTEST_SKIP() << "the C library gives no figures here";
  }
#if defined(__GLIBC__)
  const Figures start = figures();
  HeapGauge gauge;
  std::size_t size = 4096;
  char* buffer = static_cast<char*>(std::malloc(size));
  ASSERT_NE(buffer, nullptr);
  gauge.took(size);
  while (size < 2 * HeapGauge::kMappingThreshold) {
    size *= 2;
    char* grown = static_cast<char*>(std::realloc(buffer, size));
    ASSERT_NE(grown, nullptr);
    buffer = grown;
    std::memset(buffer + size / 2, 1, size / 2);
  }
  gauge.grewTo(size);
  EXPECT_GE(
      gauge.held(),
      figures().footprint - (start.footprint - std::min(start.freeTop, HeapGauge::untouchedTop())));
  std::free(buffer);
#endif
}

// Once a gauge is made, a text just past the library's first threshold is a chunk of the heap,
// as it is in a program whose threshold has risen, not a mapping of whole pages of its own.
TEST(HeapGaugeSettingsTest, KeepsBlocksBelowTheThresholdOnTheHeap) {
  if (!HeapGauge().available()) {
    GTEST_SKIP() << "the C library gives no figures here";
  }
#if defined(__GLIBC__)
  const std::size_t mapped = figures().mapped;
  Blocks blocks(2);
  blocks.take((std::size_t{128} << 10) + 1);
  blocks.take(HeapGauge::kMappingThreshold - 4096);
  EXPECT_EQ(figures().mapped, mapped);
#endif
}

// Where the library gives no figures, every block taken counts, on what was held before.
TEST(HeapGaugeFallbackTest, CountsEveryBlockTakenWhereThereAreNoFigures) {
  HeapGauge gauge(500);
  if (gauge.available()) {
    GTEST_SKIP() << "the C library gives figures here";
  }
  gauge.took(1000);
  gauge.took(1000);
  EXPECT_GE(gauge.held(), 500 + 2 * 1000U);
  gauge.read();
  EXPECT_GE(gauge.held(), 500 + 2 * 1000U) << "a reading of nothing forgets nothing";
}

}  // namespace
