// Layer: the synthetic books that the benchmarks and the tests load.
//
// The books of a seed stay the same byte for byte, since measurements are compared across commits;
// and each spread and order has the shape that it promises.

#include "synthetic_book.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// The defaulted comparisons go by name and then by number, so RepeatedOrderTest can sort two lists
// of records and compare them even where names repeat.
struct Record {
  std::string name, number;
  bool operator==(const Record&) const = default;
  auto operator<=>(const Record&) const = default;
};

// A book file's count and records. Fails the test unless the file is a count line and then that
// many pairs of lines, each ended by a line feed, and nothing else.
std::pair<long, std::vector<Record>> parse(const std::string& file) {
  std::vector<std::string> lines;
  // Each pass takes the line that begins at `at`: "1\nAl\n5\n" gives "1", "Al" and "5". Bytes
  // after the last line feed are reported and left out.
  for (std::size_t at = 0; at < file.size();) {
    const std::size_t end = file.find('\n', at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "the file does not end with a line feed";
      break;
    }
    lines.push_back(file.substr(at, end - at));
    at = end + 1;
  }
  // ADD_FAILURE does not leave the function, so this return is what keeps lines[0] from being read
  // out of an empty vector.
  if (lines.empty()) {
    ADD_FAILURE() << "no count line";
    return {};
  }
  const long count = std::stol(lines[0]);
  // std::stol skips leading blanks and stops at the first character that is no digit, so it reads
  // " 7", "007" and "7x" all as 7. Turning the number back into text tells them apart.
  EXPECT_EQ(std::to_string(count), lines[0]);
  EXPECT_EQ(lines.size(), 1 + 2 * static_cast<std::size_t>(count)) << "lines for the count";
  std::vector<Record> records;
  // With an even number of lines the last name has no number. The bound then drops it, and the
  // check above has already failed, since 1 + 2 * count is odd.
  for (std::size_t i = 1; i + 1 < lines.size(); i += 2) {
    records.push_back({std::move(lines[i]), std::move(lines[i + 1])});
  }
  return {count, records};
}

// An unknown name fails the test but does not stop it; the initialiser gives the rest of the test
// a defined value to go on with.
Spread spreadOf(const std::string& name) {
  Spread spread{};
  EXPECT_TRUE(spreadNamed(name, spread)) << name;
  return spread;
}

// True for an empty string, so the tests check the length separately.
bool allDigits(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Counts by name alone: two records of one name with different numbers count once.
std::size_t distinctNames(const std::vector<Record>& records) {
  std::set<std::string> names;
  for (const Record& r : records) {
    names.insert(r.name);
  }
  return names.size();
}

TEST(SyntheticBookTest, NamesSpreadsAndOrdersBothWays) {
  const std::vector<std::string> spreads = spreadNames();
  // Takes kWidest for the last enumerator, and the loop takes the values to run from 0 without
  // gaps. A spread added after kWidest needs this line changed too.
  ASSERT_EQ(spreads.size(), static_cast<std::size_t>(Spread::kWidest) + 1);
  for (std::size_t i = 0; i < spreads.size(); ++i) {
    Spread spread{};
    ASSERT_TRUE(spreadNamed(spreads[i], spread)) << spreads[i];
    EXPECT_EQ(static_cast<std::size_t>(spread), i);
    EXPECT_EQ(spreadName(spread), spreads[i]);
  }
  EXPECT_EQ(orderNames(), (std::vector<std::string>{"sorted", "shuffled", "reversed", "repeated"}));
  for (const Order order : {Order::kSorted, Order::kShuffled, Order::kReversed, Order::kRepeated}) {
    // Starts from an order other than the expected one, so that an orderNamed that returned true
    // without setting `named` would fail the comparison.
    Order named = order == Order::kSorted ? Order::kRepeated : Order::kSorted;
    ASSERT_TRUE(orderNamed(orderName(order), named)) << orderName(order);
    EXPECT_EQ(named, order);
  }
  // Near misses: nothing at all, a capital, a name cut short, a blank or a line feed too many. A
  // refused name must also leave the caller's variable as it was.
  for (const char* wrong : {"", "Wide", "repeat", "sorted ", "widest\n"}) {
    Spread spread = Spread::kTails;
    Order order = Order::kReversed;
    EXPECT_FALSE(spreadNamed(wrong, spread)) << wrong;
    EXPECT_FALSE(orderNamed(wrong, order)) << wrong;
    EXPECT_EQ(spread, Spread::kTails);
    EXPECT_EQ(order, Order::kReversed);
  }
}

// The books of the spreads and orders that measurements were taken on, as they were first made:
// an FNV-1a digest of the sorted, shuffled and reversed books of seed 1, in turn.
struct DigestCase {
  const char* spread;
  long entries;
  std::uint64_t digest;
};

// GoogleTest finds this by the argument's type when it prints a case; without it a failure would
// show the struct's raw bytes.
void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.spread; }

class UnchangedBookTest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(UnchangedBookTest, KeepsItsBytes) {
  // The 64-bit offset basis of FNV-1a. It is set once, outside the loop over the orders, so the
  // digest runs on through all three books and depends on their sequence.
  std::uint64_t digest = 14695981039346656037ULL;
  for (const Order order : {Order::kSorted, Order::kShuffled, Order::kReversed}) {
    for (const char c : syntheticBook(GetParam().entries, order, spreadOf(GetParam().spread), 1)) {
      // Without the cast, a byte from 0x80 up would be sign-extended where char is signed, and
      // 0xFF would flip all 64 bits instead of the low eight. The product wraps modulo 2^64, as
      // the hash requires.
      digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
  }
  EXPECT_EQ(digest, GetParam().digest);
}

// The number of entries belongs to the digest: another number makes other books. A mismatch names
// the spread, but not which of the three orders changed.
const DigestCase kDigestCases[] = {
    {"names", 1000, 0x64253fcfcdb86ba2},    {"even", 1000, 0x12aa6ef9d1383251},
    {"surnames", 1000, 0xcc63d783f87c7088}, {"pairs", 1000, 0x55a572112139faca},
    {"prefix", 1000, 0xbd8325ab44457d14},   {"digits", 1000, 0x1bca1bdb403e5450},
    {"bytes", 1000, 0x6ce3a329ac3c36e1},    {"few", 1000, 0x6acafcc64d141f3e},
    {"nested", 1000, 0xafdd4961dbcff34d},   {"chain", 1000, 0xdd9c15ff3ce31027},
    {"long", 1000, 0x046b4a17bc265351},     {"mega", 32, 0x7b4003869c69b785},
    {"huge", 3, 0xf6b3a0372736df5f},
};

INSTANTIATE_TEST_SUITE_P(SyntheticBook, UnchangedBookTest, ::testing::ValuesIn(kDigestCases),
                         [](const ::testing::TestParamInfo<DigestCase>& info) {
                           // GoogleTest wants the names of a suite's cases distinct, so a spread
                           // can stand in the table only once.
                           return std::string(info.param.spread);
                         });

// "repeated": the book of half the records in name order, then the same records shuffled.
struct RepeatedCase {
  const char* spread;
  long entries;
};

void PrintTo(const RepeatedCase& c, std::ostream* os) { *os << c.spread << " " << c.entries; }

class RepeatedOrderTest : public ::testing::TestWithParam<RepeatedCase> {};

TEST_P(RepeatedOrderTest, RepeatsTheSortedHalfShuffled) {
  const Spread spread = spreadOf(GetParam().spread);
  const long entries = GetParam().entries;
  const auto [count, records] = parse(syntheticBook(entries, Order::kRepeated, spread, 1));
  // The integer division drops an odd record: 7 entries give 7 / 2 * 2 = 6, and 1 gives an empty
  // book.
  ASSERT_EQ(count, entries / 2 * 2);
  // Must hold before the list is split, since the iterator to its middle is computed from `count`.
  ASSERT_EQ(records.size(), static_cast<std::size_t>(count));

  const auto half = records.begin() + count / 2;
  const std::vector<Record> first(records.begin(), half), second(half, records.end());
  // The same seed and spread, so that the records can be compared one by one.
  const std::vector<Record> sorted =
      parse(syntheticBook(entries / 2, Order::kSorted, spread, 1)).second;
  EXPECT_EQ(first, sorted) << "the first half is the sorted book of half the records";

  // Copies are sorted because `second` must keep its order for the last check. Repeats stay in, so
  // a record that occurs twice in one half must occur twice in the other.
  std::vector<Record> a = first, b = second;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b) << "the second half holds the first half's records";
  // A few records may come out of a shuffle in order by chance, and records of a single name are
  // in order however they lie. "wide" with 200 entries has just the 100 a half that this asks for;
  // "names" with 7 skips it.
  if (first.size() >= 100 && distinctNames(first) > 1) {
    EXPECT_FALSE(std::is_sorted(second.begin(), second.end(), [](const Record& x, const Record& y) {
      return x.name < y.name;
    })) << "the second half is out of name order";
  }
}

const RepeatedCase kRepeatedCases[] = {
    {"names", 0},   {"names", 1},  {"names", 7},   {"names", 1000}, {"few", 1000}, {"bytes", 999},
    {"chain", 301}, {"wide", 200}, {"step", 2001}, {"tails", 3000}, {"widest", 2},
};

INSTANTIATE_TEST_SUITE_P(SyntheticBook, RepeatedOrderTest, ::testing::ValuesIn(kRepeatedCases),
                         [](const ::testing::TestParamInfo<RepeatedCase>& info) {
                           // A spread may come several times with different entries, so both go
                           // into the name, as in "names_7".
                           return std::string(info.param.spread) + "_" +
                                  std::to_string(info.param.entries);
                         });

// wide, step and widest: every name and number of exactly one size, the numbers "+1 555 " and
// digits, the names distinct.
struct FixedSizeCase {
  const char* spread;
  std::size_t size;
};

void PrintTo(const FixedSizeCase& c, std::ostream* os) { *os << c.spread; }

class FixedSizeTest : public ::testing::TestWithParam<FixedSizeCase> {};

TEST_P(FixedSizeTest, EveryTextHasTheSize) {
  const std::size_t size = GetParam().size;
  for (const Order order : {Order::kSorted, Order::kShuffled, Order::kReversed, Order::kRepeated}) {
    const auto [count, records] = parse(syntheticBook(1001, order, spreadOf(GetParam().spread), 1));
    // The 1001 is odd on purpose: the repeated order makes 1001 / 2 = 500 records and writes each
    // twice, while the other orders keep all 1001.
    EXPECT_EQ(count, order == Order::kRepeated ? 1000 : 1001) << orderName(order);
    for (const Record& r : records) {
      // The sizes are asserted first because substr(7) below throws on a text shorter than seven
      // bytes.
      ASSERT_EQ(r.name.size(), size) << orderName(order) << ": " << r.name;
      ASSERT_EQ(r.number.size(), size) << orderName(order) << ": " << r.number;
      ASSERT_EQ(r.number.substr(0, 7), "+1 555 ") << r.number;
      ASSERT_TRUE(allDigits(r.number.substr(7))) << r.number;
    }
    EXPECT_EQ(distinctNames(records), order == Order::kRepeated ? 500U : 1001U) << orderName(order);
  }
}

const FixedSizeCase kFixedSizeCases[] = {{"wide", 247}, {"step", 39}, {"widest", 256}};

INSTANTIATE_TEST_SUITE_P(SyntheticBook, FixedSizeTest, ::testing::ValuesIn(kFixedSizeCases),
                         [](const ::testing::TestParamInfo<FixedSizeCase>& info) {
                           return std::string(info.param.spread);
                         });

TEST(SyntheticBookTest, StepNamesAreOfTheNamesKind) {
  const auto [count, records] = parse(syntheticBook(1000, Order::kShuffled, Spread::kStep, 1));
  ASSERT_EQ(count, 1000);
  for (const Record& r : records) {
    // "Lastname, Firstname " and digits to the end.
    const std::size_t comma = r.name.find(", ");
    // Starts past the blank that follows the comma, or it would find that one: in "Doe, Ann 42"
    // the comma is at 3 and the search from 5 finds 8. Without a comma, npos + 2 wraps to 1, which
    // is still a valid start, and the next line ends the test.
    const std::size_t space = r.name.find(' ', comma + 2);
    ASSERT_NE(comma, std::string::npos) << r.name;
    ASSERT_NE(space, std::string::npos) << r.name;
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(r.name[0]))) << r.name;
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(r.name[comma + 2]))) << r.name;
    // Counts the bytes after that blank, all of which the next line requires to be digits.
    EXPECT_GE(r.name.size() - space - 1, 16U) << r.name;
    EXPECT_TRUE(allDigits(r.name.substr(space + 1))) << r.name;
  }
}

// tails: one 60-byte beginning, then 6 digits, each name distinct (the generator's step makes a
// million so), and the usual numbers.
TEST(SyntheticBookTest, TailsShareTheirBeginningAndDiffer) {
  const auto [count, records] = parse(syntheticBook(200'000, Order::kSorted, Spread::kTails, 1));
  ASSERT_EQ(count, 200'000);
  const std::string beginning = records[0].name.substr(0, 60);
  // The beginning's last byte is no digit, so the run of digits that ends a name is six long and
  // not longer.
  EXPECT_FALSE(allDigits(beginning.substr(59)));
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    ASSERT_EQ(r.name.size(), 66U) << r.name;
    ASSERT_EQ(r.name.compare(0, 60, beginning), 0) << r.name;
    ASSERT_TRUE(allDigits(r.name.substr(60))) << r.name;
    // In a sorted book, each name being greater than the one before it proves them all distinct,
    // without a set of 200,000 names.
    ASSERT_TRUE(i == 0 || records[i - 1].name < r.name) << "distinct: " << r.name;
    ASSERT_EQ(r.number.size(), 14U) << r.number;
  }
}

TEST(SyntheticBookTest, TailsOfTheRepeatedBenchBookAreDistinct) {
  const auto [count, records] = parse(syntheticBook(100'000, Order::kRepeated, Spread::kTails, 1));
  ASSERT_EQ(count, 100'000);
  // Only the first half is counted, since the second holds the same records again.
  const std::vector<Record> first(records.begin(), records.begin() + 50'000);
  EXPECT_EQ(distinctNames(first), 50'000U);
  // The tails start where the seed says.
  EXPECT_NE(syntheticBook(10, Order::kSorted, Spread::kTails, 1),
            syntheticBook(10, Order::kSorted, Spread::kTails, 2));
}

}  // namespace
