// The sort of a bucket's keys: the order of the names, and the order they came in among records of
// one name, whatever bytes the names share.

#include "sort_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using book_file::SortKey;

TEST(SortKeysTest, EightBytesOrderAsTheNamesDo) {
  const struct {
    std::string name;
    std::size_t from;
    std::uint64_t eight;
  } cases[] = {
      {"", 0, 0},
      {"a", 0, 0x61ULL << 56},
      {"abcdefgh", 0, 0x6162636465666768ULL},
      {"abcdefghij", 2, 0x636465666768696AULL},
      {"abc", 1, 0x6263ULL << 48},
      {std::string("a\0b", 3), 0, 0x610062ULL << 40},
      {"\xff\x80", 0, 0xFF80ULL << 48},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(book_file::eightBytesAt(c.name, c.from), c.eight) << c.name << " from " << c.from;
  }
}

// Names, each a record of its own; the key's record is the name's string.
struct Book {
  std::vector<std::string> names;

  static std::string_view nameOf(const char* record) {
    return *reinterpret_cast<const std::string*>(record);
  }

  std::vector<SortKey> keys(std::size_t depth) const {
    std::vector<SortKey> keys;
    for (const std::string& name : names) {
      keys.push_back({book_file::eightBytesAt(name, depth), reinterpret_cast<const char*>(&name)});
    }
    return keys;
  }
};

// Names of `prefix` and then up to `longest` bytes of `alphabet`, many of them repeated.
Book namesOf(std::size_t count, const std::string& prefix, const std::string& alphabet,
             std::size_t longest, unsigned seed) {
  std::mt19937 random(seed);
  Book book;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0 && random() % 4 == 0) {
      book.names.push_back(book.names[random() % i]);  // a repeat
      continue;
    }
    std::string name = prefix;
    for (std::size_t n = random() % (longest + 1); n > 0; --n) {
      name += alphabet[random() % alphabet.size()];
    }
    book.names.push_back(name);
  }
  return book;
}

// `book` with `name` added last.
Book withLast(Book book, const std::string& name) {
  book.names.push_back(name);
  return book;
}

// Each case against a stable sort of the names by their bytes past `depth`: the same names in the
// same order, and the records of one name as they came.
TEST(SortKeysTest, OrdersByNameAndKeepsTheOrderOfEqualNames) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  const std::string few = std::string("ab\0\xff", 4);
  const struct {
    const char* what;
    Book book;
    std::size_t depth;
  } cases[] = {
      {"one name", namesOf(1, "", letters, 5, 1), 0},
      {"two names", Book{{"b", "a"}}, 0},
      {"names of letters", namesOf(2048, "", letters, 12, 2), 0},
      {"fifty names of two letters", namesOf(50, "", "ab", 6, 7), 0},
      {"names of few bytes, NULs and 0xFF among them", namesOf(2048, "", few, 12, 3), 0},
      // Names that three bytes do not part, in runs both short and long.
      {"names alike in their first bytes", namesOf(2000, "", "ab", 14, 4), 0},
      {"names alike past a shared beginning", namesOf(1500, "shared beginning ", "xy", 20, 5), 17},
      {"names past a beginning, of few bytes", namesOf(1500, "shared ", few, 9, 6), 7},
      // A byte that every key but one shares, and names that differ only in their eighth byte.
      {"every name but one the same", Book{{"aaaaaaab", "aaaaaaaa", "aaaaaaab", "aaaaaaaa"}}, 0},
      {"every first byte but the last name's the same",
       withLast(namesOf(99, "x", letters, 7, 8), "azzzzzzz"), 0},
      {"names that part at their eighth byte",
       Book{{"aaaaaaa\x02", "aaaaaaa\x01", "aaaaaaa", "baaaaaa\x01", "aaaaaaa\x01", "b"}}, 0},
      {"names that part past their eighth byte",
       Book{{"0123456789b", "0123456789a", "01234567", "0123456789a", "0123456789"}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SortKey> keys = c.book.keys(c.depth);
    std::vector<SortKey> expected = keys;
    std::stable_sort(expected.begin(), expected.end(), [&c](const SortKey& a, const SortKey& b) {
      return Book::nameOf(a.record).substr(c.depth) < Book::nameOf(b.record).substr(c.depth);
    });
    std::vector<SortKey> scratch;
    book_file::sortKeys(keys, scratch, c.depth, Book::nameOf);
    ASSERT_EQ(keys.size(), expected.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      ASSERT_EQ(keys[i].record, expected[i].record)
          << "at " << i << ": " << Book::nameOf(keys[i].record) << " for "
          << Book::nameOf(expected[i].record);
    }
  }
}

}  // namespace
