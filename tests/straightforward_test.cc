// Layer: the benchmarks' straightforward program (bench/straightforward.cc) against the built
// program, as processes.
//
// The benchmarks hold phonebook's memory and time to the straightforward program's, which is only
// fair while both do the same work: for each book file and script here, both must write the same
// bytes to standard output.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "built_paths.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using testing_support::PrintTo;  // for the cases, which a using-directive does not reach

struct Script {
  const char* what;
  std::optional<std::string> book;  // the book file, if there is one
  std::string typed;
  std::string shows;  // a screen the dialogue must show, so that an empty book cannot pass for it
};

// Out of name order, with a name that comes twice, one that begins another, names in upper and in
// lower case, and one that is not ASCII (Åberg, in UTF-8).
const std::string kBook =
    "6\n"
    "Okafor, Chidi\n+1 555 0134\n"
    "de Vries, Anna\n+31 20 555 0172\n"
    "Abbott, Grace\n+1 555 0101\n"
    "Okafor, Chidi\n+1 555 9999\n"
    "\303\205berg, Lars\n+46 8 555 0110\n"
    "Abbott\n+1 555 0100\n";

// Every command, and what the choice's line may hold besides it: a walk round the book and past
// its end, searches that find and that do not, an add of a new name and of one in the book, an add
// and a search that take the rest of the line, an edit, the two commands not yet there, a letter
// in upper case, a character that is no command, blanks and empty lines before a letter, and lines
// after the quit.
const std::string kEveryCommand =
    "n\nn\nn\nn\nn\nn\nn\ns\nde Vries, Anna\ns\nNobody\ns\n\na\nBaker, Sam\n+1 555 0111\n"
    "a\nAbbott, Grace\n000\na Dee\n42\ne\n+1 555 0199\nn\np\nd\nN\nx\n  \n\n\tn\nsearch\nq\nn\n";

const Script kScripts[] = {
    {"every command", kBook, kEveryCommand, screen("Okafor, Chidi", "+1 555 0134")},
    {"the input ends at the choice", kBook, "n\ne\n12\n", screen("Abbott, Grace", "12")},
    {"the input ends at the name searched for", kBook, "n\ns\nde Vr",
     screen("Abbott, Grace", "+1 555 0101")},
    {"the input ends at the new name", kBook, "a\n", screen("", "")},
    {"the input ends at the new entry's number", kBook, "a\nZed\n", screen("Zed", "")},
    {"the input ends at the new number", kBook, "n\ne\n", screen("Abbott, Grace", "")},
    {"no book file", std::nullopt, "e\n5\nn\ns\n\na\nX\n1\nn\ne\n2\nq\n", screen("X", "2")},
    {"a book shorter than its count", "4\nAl\n1\nBo\n", "n\nn\nn\nq\n",
     screen("no name", "no number")},
    {"a book of carriage returns", "2\r\nAl\r\n1\r\nBo\r\n2\r\n", "n\nq\n", screen("1\r", "Bo\r")},
    {"a count that is no number", "many\nAl\n1\n", "n\na\nAl\n2\nq\n", screen("Al", "2")},
};

class StraightforwardTest : public ::testing::TestWithParam<Script> {};

TEST_P(StraightforwardTest, WritesTheDialogueOfThePhonebook) {
  const Script& s = GetParam();
  const TempDir dir;
  if (s.book.has_value()) {
    writeFile(dir.file("phonebook.txt"), *s.book);
  }
  const std::vector<std::string> files = dir.list();

  const Outcome phonebook = runProgram(dir.path(), {.typed = s.typed});
  const Outcome straightforward =
      runProgram(dir.path(), {.typed = s.typed, .command = {PHONEBOOK_STRAIGHTFORWARD}});
  EXPECT_TRUE(phonebook.exited(0)) << "status " << phonebook.status << ": " << phonebook.err;
  EXPECT_TRUE(straightforward.exited(0))
      << "status " << straightforward.status << ": " << straightforward.err;
  EXPECT_NE(phonebook.out.find(s.shows), std::string::npos) << phonebook.out;
  EXPECT_EQ(straightforward.out, phonebook.out);
  EXPECT_EQ(dir.list(), files);
}

INSTANTIATE_TEST_SUITE_P(Baseline, StraightforwardTest, ::testing::ValuesIn(kScripts),
                         testing_support::CaseName());

}  // namespace
