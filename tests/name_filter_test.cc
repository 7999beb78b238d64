// The filter of names met: never a name added taken as new, few new names taken as met, and room
// as stated.

#include "name_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using book_file::NameFilter;

constexpr std::size_t kBitsPerName = 64 / NameFilter::kNamesPerWord;
// More names than any room in these tests, so that a filter that stops counting fails them rather
// than keeps them waiting.
constexpr std::size_t kMostTries = 4'000'000;

std::uint64_t hashOf(const std::string& prefix, std::size_t i) {
  return NameFilter::hash(prefix + std::to_string(i));
}

// Names added past the filter's room, too, are still taken as met: a name wrongly taken as new
// would let its repeats pile up unaccounted.
TEST(NameFilterTest, NeverTakesANameAddedAsNew) {
  NameFilter filter;
  filter.reset(1000);
  constexpr std::size_t kNames = 100'000;
  for (std::size_t i = 0; i < kNames; ++i) {
    filter.add(hashOf("Name ", i));
  }
  for (std::size_t i = 0; i < kNames; ++i) {
    ASSERT_TRUE(filter.add(hashOf("Name ", i))) << i;
  }
}

// Filled to its room, it takes about one in six of the names it never met as met (one in four with
// one bit a name), and counts the others.
TEST(NameFilterTest, TakesFewNewNamesAsMet) {
  for (const std::size_t room : {std::size_t{1000}, std::size_t{50'000}, std::size_t{300'000}}) {
    NameFilter filter;
    filter.reset(room);
    std::size_t added = 0;
    while (!filter.full() && added < kMostTries) {
      filter.add(hashOf("In ", added++));
    }
    ASSERT_TRUE(filter.full()) << room << ": the names added stopped counting";
    ASSERT_GE(added, room);
    const std::size_t before = filter.names();
    const std::size_t tries = added / 50;
    std::size_t taken = 0;
    for (std::size_t i = 0; i < tries; ++i) {
      taken += filter.add(hashOf("Out ", i)) ? 1 : 0;
    }
    EXPECT_LE(taken, tries * 21 / 100) << room;
    EXPECT_EQ(filter.names(), before + tries - taken) << room;
  }
}

// Its room is at least what reset asked for and not four times more; full() tells when the names
// pass it, and a reset forgets them.
TEST(NameFilterTest, HasTheRoomAskedFor) {
  for (const std::size_t room : {std::size_t{0}, std::size_t{20'000}, std::size_t{100'000}}) {
    NameFilter filter;
    EXPECT_FALSE(filter.active());
    filter.reset(room);
    ASSERT_TRUE(filter.active());
    const std::size_t names = 8 * filter.bytes() / kBitsPerName;
    EXPECT_GE(names, room) << room;
    EXPECT_LT(names, std::max<std::size_t>(room * 2, (std::size_t{16} << 13) / kBitsPerName) + 1)
        << room;
    std::size_t added = 0;
    while (!filter.full() && added < kMostTries) {
      filter.add(hashOf("Name ", added++));
    }
    ASSERT_TRUE(filter.full()) << room << ": the names added stopped counting";
    EXPECT_EQ(filter.names(), names + 1) << room;
    filter.reset(room);
    EXPECT_FALSE(filter.full());
    EXPECT_EQ(filter.names(), 0U);
    std::size_t forgotten = 0;
    for (std::size_t i = 0; i < 1000; ++i) {
      forgotten += filter.add(hashOf("Name ", i)) ? 0 : 1;
    }
    EXPECT_GT(forgotten, 900U) << room;
    filter.release();
    EXPECT_FALSE(filter.active());
    EXPECT_EQ(filter.bytes(), 0U);
  }
}

}  // namespace

// A bulk add adds every hash it is given and nothing else, however few: hashes that each pick a
// word of their own are all new, so the names counted are the hashes given, and each is met after.
TEST(NameFilterTest, AddsEveryHashOfABulkAdd) {
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, NameFilter::kAhead - 1,
                                  NameFilter::kAhead, NameFilter::kAhead + 1, std::size_t{100}}) {
    NameFilter filter;
    filter.reset(0);
    const int wordBits = std::countr_zero(filter.bytes() / sizeof(std::uint64_t));
    // Word i + 1 for the i-th hash, so that none lands in word 0, where a stray zero would go.
    const auto hashAt = [wordBits](std::size_t i) {
      return (std::uint64_t{i + 1} << (64 - wordBits)) | (i % 64) | ((i + 1) % 64 << 6);
    };
    filter.addEach([&](auto add) {
      for (std::size_t i = 0; i < count; ++i) {
        add(hashAt(i));
      }
    });
    EXPECT_EQ(filter.names(), count) << count;
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_TRUE(filter.add(hashAt(i))) << count << ": hash " << i << " was not added";
    }
  }
}
