// Layer: the book in memory, driven through handleChoice's add and search.
//
// Its order, one entry per name, exact lookup, and edits.

#include "phonebook.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

using testing_support::contents;
using testing_support::Pairs;

class BookTest : public ::testing::Test {
 protected:
  // Adds each (name, number) with the add command.
  void add(const Pairs& records) {
    std::string typed;
    for (const auto& [name, number] : records) {
      typed += name + "\n" + number + "\n";
    }
    in_.str(typed);
    bool done = false;
    for (size_t i = 0; i < records.size(); ++i) {
      book_.handleChoice('a', done);
    }
    EXPECT_FALSE(done);
  }

  // Searches for `name` with the search command.
  void search(const std::string& name) {
    in_.clear();
    in_.str(name + "\n");
    bool done = false;
    book_.handleChoice('s', done);
  }

  std::istringstream in_;
  std::ostringstream out_;
  Phonebook book_{in_, out_};
};

TEST_F(BookTest, StartsEmptyWithTheCursorAtTheEnd) {
  EXPECT_TRUE(book_.entries.empty());
  EXPECT_EQ(book_.current, book_.entries.end());
}

TEST_F(BookTest, OrdersNamesAsUnsignedBytes) {
  // Upper case before lower case, a prefix before its extensions, the empty name first, and bytes
  // from 128 up after all of ASCII.
  add({{"Zoe", "1"},
       {"adam", "2"},
       {"\xC3\x89mile", "3"},
       {"Alice", "4"},
       {"", "5"},
       {"Al", "6"},
       {"~tilde", "7"},
       {"bob", "8"},
       {"Bob", "9"}});
  EXPECT_EQ(contents(book_), (Pairs{{"", "5"},
                                    {"Al", "6"},
                                    {"Alice", "4"},
                                    {"Bob", "9"},
                                    {"Zoe", "1"},
                                    {"adam", "2"},
                                    {"bob", "8"},
                                    {"~tilde", "7"},
                                    {"\xC3\x89mile", "3"}}));
}

TEST_F(BookTest, KeepsTheFirstEntryForAName) {
  add({{"Bob", "1"}, {"Ann", "2"}, {"Bob", "3"}});
  EXPECT_EQ(contents(book_), (Pairs{{"Ann", "2"}, {"Bob", "1"}}));
  // The cursor goes to the entry that kept the name.
  EXPECT_EQ(book_.current, book_.entries.find("Bob"));
}

TEST_F(BookTest, NamesAreExactBytesWithNothingTrimmed) {
  add({{"Bob", "1"}, {" Bob", "2"}, {"Bob ", "3"}, {"Bob\r", "4"}, {"bob", "5"}});
  EXPECT_EQ(book_.entries.size(), 5U);
}

TEST_F(BookTest, SearchFindsOnlyTheExactName) {
  add({{"Alice", "1"}, {"Alfred", "2"}, {"Bob", "3"}});
  const auto bob = book_.entries.find("Bob");
  book_.current = bob;
  for (const char* miss : {"Ali", "alice", "Alice ", "Alicia", "", "B"}) {
    search(miss);
    EXPECT_EQ(book_.current, bob) << "searched for \"" << miss << "\"";
  }
  search("Alice");
  EXPECT_EQ(book_.current->second.name, "Alice");
}

TEST_F(BookTest, EditChangesTheNumberButNotTheOrder) {
  add({{"Ann", "1"}, {"Bob", "2"}, {"Cy", "3"}});
  book_.current = book_.entries.find("Bob");
  in_.clear();
  in_.str("Zzz 999\n");
  bool done = false;
  book_.handleChoice('e', done);
  EXPECT_EQ(contents(book_), (Pairs{{"Ann", "1"}, {"Bob", "Zzz 999"}, {"Cy", "3"}}));
  EXPECT_EQ(book_.current, book_.entries.find("Bob"));
}

}  // namespace
