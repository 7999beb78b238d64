// Layer: the book in memory, driven through handleChoice's add and search.
//
// Its order, one entry per name, exact lookup, and edits.

#include "phonebook.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "arena_probe.h"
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

// The end of a run gives the book's memory back, whole where the arena may: a book of texts that
// all lie in the arena, and one with a text on the heap, which goes entry by entry. Nothing is
// left live, no block stays in use, and the arena serves the next book. Edits and repeated adds
// leave texts given back for reuse, which go with the rest.
TEST_F(BookTest, GivesItsMemoryBackAtTheEnd) {
  const struct {
    const char* what;
    std::size_t longest;  // the longest number
  } cases[] = {{"every text in the arena", 40}, {"a text on the heap", 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      Phonebook book(in_, out_);
      std::string typed;
      for (int i = 0; i < 3000; ++i) {
        std::ostringstream record;
        record << "a name long enough for the arena " << i % 2500 << '\n'
               << std::string(i == 1234 ? c.longest : 20, '5') << '\n';
        typed += record.str();
      }
      typed += std::string(100, 'n') + "\n";  // an edit's new number
      in_.clear();
      in_.str(typed);
      bool done = false;
      for (int i = 0; i < 3000; ++i) {
        book.handleChoice('a', done);
      }
      book.handleChoice('e', done);
      ASSERT_EQ(book.entries.size(), 2500U);
      EXPECT_EQ(bookArena.mayGiveBackWhole(), c.longest < Arena::kLargestArenaText &&
                                                  !memory_tools::kAddressSanitizer &&
                                                  !memory_tools::underValgrind);
      book.giveBack();
      EXPECT_TRUE(book.entries.empty());
      EXPECT_EQ(book.current, book.entries.end());
      EXPECT_EQ(ArenaProbe::live(), 0U);
      EXPECT_EQ(ArenaProbe::blocksInUse(), 0U);
    }
    add({{"a name long enough for the arena", "a number long enough too"}});
    EXPECT_EQ(contents(book_),
              (Pairs{{"a name long enough for the arena", "a number long enough too"}}));
    book_.giveBack();
  }
}

}  // namespace
