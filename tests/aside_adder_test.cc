// The adding of records set aside: the book that try_emplace of each record in file order would
// give, by each of its ways (sorts, splits, searches), with each entry counted in the budget.

#include "aside_adder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arena_probe.h"
#include "phonebook.h"
#include "record_bucket.h"
#include "test_support.h"

namespace {

using book_file::AsideAdder;
using book_file::LoadBudget;
using book_file::RecordBucket;
using testing_support::contents;
using testing_support::PrintTo;
using Records = testing_support::Pairs;  // (name, number) in file order

// A book already holding `entries`, as the builder's appends leave it, and the records set aside
// after them.
struct Case {
  const char* what;
  // Kept in name order without repeats, since the test appends them one by one at the book's end.
  Records entries;
  Records aside;
  bool pieces;       // whether the records wait in a bucket for each first byte, or in one
  // Zero leaves the splits nothing to take, so a bucket too big for one sort has to go in another
  // way.
  std::size_t room;  // what the splits may take
};

// The zeros make byte order the same as number order: 42 with "ab" gives "ab0000042". `i` must
// stay below 10,000,000, as an eighth digit would wrap the count of zeros.
std::string nameOf(std::size_t i, const std::string& prefix = "") {
  std::string digits = std::to_string(i);
  return prefix + std::string(7 - digits.size(), '0') + digits;
}

// `count` records of `distinct` names with `prefix`, shuffled, each number telling the record
// apart.
Records shuffled(std::size_t count, std::size_t distinct, const std::string& prefix = "") {
  // A fixed seed, so that each run gets the same records.
  std::mt19937 rng(7);
  Records records;
  for (std::size_t i = 0; i < count; ++i) {
    // Names are drawn with replacement, so repeats turn up even when `distinct` equals `count`.
    // The number is the record's place in file order, which shows which of several repeats the
    // book kept.
    records.emplace_back(nameOf(rng() % distinct, prefix), std::to_string(i));
  }
  return records;
}

// Names in rising order, `stride` apart. Their numbers begin with "book ", so an entry replaced by
// a record set aside would show.
Records every(std::size_t count, std::size_t stride, const std::string& prefix = "") {
  Records records;
  for (std::size_t i = 0; i < count; ++i) {
    records.emplace_back(nameOf(i * stride, prefix), "book " + std::to_string(i));
  }
  return records;
}

constexpr std::size_t kAmple = std::size_t{1} << 30;

// Among the book's entries, `every(300, 2)` holds the even names from 0 to 598 and the records
// draw from 0 to 599: an even name is a repeat and must change nothing, an odd one is new and
// falls between entries or after the last.
std::vector<Case> cases() {
  const std::size_t many = 3 * book_file::kSortable;
  Records prefixed = shuffled(40, 10, "ab");
  // "a" begins "ab", which begins the forty others. "ab" comes twice, and the earlier number must
  // stay.
  prefixed.emplace_back("ab", "first of the shorter name");
  prefixed.emplace_back("a", "shortest");
  prefixed.emplace_back("ab", "a later record of it");
  return {
      {"a few records sorted, repeats among them", {}, shuffled(200, 50), false, 0},
      {"among the book's entries, some of them repeats", every(300, 2), shuffled(500, 600), false,
       0},
      {"names that begin one another", {}, prefixed, false, 0},
      {"too many for one sort, split",
       {},
       shuffled(many, many / 2, "shared beginning "),
       false,
       kAmple},
      {"too many for one sort, no room to split", {}, shuffled(many, many / 2), false, 0},
      {"in a bucket for each first byte", {}, shuffled(many, many), true, kAmple},
      {"sparse among the book's entries", every(5000, 1), shuffled(100, 9000), false, kAmple},
      {"nothing waiting", every(10, 3), {}, false, 0},
  };
}

// The reference result: try_emplace leaves a name already there as it is, so the book's entries
// win over the records aside, and earlier records over later ones.
Phonebook::Book emplaced(const Records& entries, const Records& aside) {
  Phonebook::Book book;
  for (const Records* records : {&entries, &aside}) {
    for (const auto& [name, number] : *records) {
      book.try_emplace(Text(name), Entry{Text(name), Text(number)});
    }
  }
  return book;
}

class AsideAdderTest : public testing::TestWithParam<Case> {};

TEST_P(AsideAdderTest, AddsAsTryEmplaceInFileOrderWouldAndCountsEachEntry) {
  const Case& c = GetParam();
  ASSERT_EQ(ArenaProbe::live(), 0U) << "an earlier test left objects in the arena";
  {
    // This scope ends the life of both books and the buckets before the arena is looked at again.
    Phonebook::Book book;
    for (const auto& [name, number] : c.entries) {
      book.emplace_hint(book.end(), Text(name), Entry{Text(name), Text(number)});
    }
    std::vector<RecordBucket> buckets(1);
    for (const auto& [name, number] : c.aside) {
      buckets.front().add(name, number, 0);
    }
    if (c.pieces) {
      std::vector<RecordBucket> pieces(book_file::kPieces);
      buckets.front().moveInto(pieces, 0);
      buckets = std::move(pieces);
    }
    // Starting from zero, the limit at the end is just what the adding counted.
    LoadBudget budget(0);
    AsideAdder::SortScratch sortScratch;
    AsideAdder(book, budget, sortScratch, c.room).addAll(buckets);
    EXPECT_TRUE(buckets.empty());
    const Phonebook::Book expected = emplaced(c.entries, c.aside);
    EXPECT_EQ(contents(book), contents(expected));
    std::size_t added = 0;
    for (const auto& entry : book) {
      const std::string_view name = entry.first;
      // The book's first entries went in without the budget, so only names that are not among them
      // count.
      if (std::none_of(c.entries.begin(), c.entries.end(),
                       [name](const auto& e) { return e.first == name; })) {
        added += LoadBudget::plainEntryBytes(name.size(), entry.second.number.size());
      }
    }
    EXPECT_EQ(budget.limit(), added) << "each entry added counted once, and no other";
  }
  EXPECT_EQ(ArenaProbe::live(), 0U) << "the records' chunks were not all given back";
}

INSTANTIATE_TEST_SUITE_P(Ways, AsideAdderTest, testing::ValuesIn(cases()),
                         testing_support::CaseName());

TEST(AsideAdderSearchTest, AddsOneRecordWhereverItGoesUnlessItsNameIsThere) {
  Phonebook::Book book;
  LoadBudget budget(0);
  AsideAdder::SortScratch sortScratch;
  AsideAdder adder(book, budget, sortScratch);
  // In turn: into an empty book, before the first entry, after the last, a repeat, the empty name
  // at the very front, and a repeat again.
  const Records offered = {{"m", "1"}, {"c", "2"}, {"x", "3"}, {"c", "4"}, {"", "5"}, {"m", "6"}};
  for (const auto& [name, number] : offered) {
    adder.insertSearched(name, number);
  }
  EXPECT_EQ(contents(book), (Records{{"", "5"}, {"c", "2"}, {"m", "1"}, {"x", "3"}}));
  // The empty name is counted like a name of one byte, as both fit inside their texts.
  EXPECT_EQ(budget.limit(), 4 * LoadBudget::plainEntryBytes(1, 1));
}

}  // namespace
