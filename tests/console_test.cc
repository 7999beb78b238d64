// Layer: the dialogue in process, the Phonebook run on string streams in a scratch directory.
//
// Whole transcripts, every byte written for the bytes typed, including where the input runs out
// inside a command; and random sessions held to the plain model of the dialogue.

#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "dialogue_model.h"
#include "failing_input.h"
#include "phonebook.h"
#include "test_support.h"

namespace {

using testing_support::FailingInput;
using testing_support::kAnn;
using testing_support::kBob;
using testing_support::kCy;
using testing_support::kEmpty;
using testing_support::kQuit;
using testing_support::kThreeBook;
using testing_support::PrintTo;
using testing_support::ScopedChdir;
using testing_support::screen;
using testing_support::TempDir;
using testing_support::throwReadError;
using testing_support::writeFile;
using namespace std::string_literals;

// One scripted session: the book on disk, the bytes typed and the complete output expected.
// DialogueTest runs each entry of the table below in a directory of its own and compares the
// output as a whole, so a stray or missing byte anywhere fails the case.
struct Transcript {
  const char* what;
  std::optional<std::string> book;  // the book file; none for no file at all
  // A std::string, not a C string, so that a typed NUL survives; such a literal needs the s
  // suffix, or it would be cut at its first NUL.
  std::string typed;
  // Typed characters are not echoed into the output, which is why two prompts can stand side by
  // side, as in "new name: phone number: ".
  std::string shown;
};

// A choice takes one character and throws away the next, which explains the longer transcripts.
// With "e\nxyz\nq\n" on an empty book, e does nothing and drops the line feed, x is ignored and
// drops y, and z is ignored and drops the line feed before q: the first screen and three more,
// four in all. Likewise "search" runs s, drops e and looks for "arch". The quit command goes
// straight to kQuit, while input that runs out at the choice prompt puts a line feed before it.
const Transcript kTranscripts[] = {
    // Quitting, and the input running out at the choice prompt.
    {"quit with no book file", std::nullopt, "q\n", kEmpty + kQuit},
    {"quit", kThreeBook, "q\n", kAnn + kQuit},
    {"quit without a line feed", kThreeBook, "q", kAnn + kQuit},
    {"nothing typed", kThreeBook, "", kAnn + "\n" + kQuit},
    {"nothing typed, empty book", std::nullopt, "", kEmpty + "\n" + kQuit},
    {"only blank lines typed", kThreeBook, "\n \n\t\n", kAnn + "\n" + kQuit},
    {"input after quit is not read", kThreeBook, "q\nn\nq\n", kAnn + kQuit},

    // Next.
    {"next walks the book and wraps", kThreeBook, "n\nn\nn\nq\n",
     kAnn + "\n" + kBob + "\n" + kCy + "\n" + kAnn + kQuit},
    {"next with one entry stays", "1\nSolo\n1\n", "n\nq\n",
     screen("Solo", "1") + "\n" + screen("Solo", "1") + kQuit},
    {"next and edit on an empty book do nothing", std::nullopt, "n\ne\nq\n",
     kEmpty + "\n" + kEmpty + "\n" + kEmpty + kQuit},
    {"edit on an empty book reads no line", std::nullopt, "e\nxyz\nq\n",
     kEmpty + "\n" + kEmpty + "\n" + kEmpty + "\n" + kEmpty + kQuit},

    // Search.
    {"search finds a name", kThreeBook, "s\nCy\nq\n", kAnn + "name: \n" + kCy + kQuit},
    {"search for a missing name stays", kThreeBook, "n\ns\nann\nq\n",
     kAnn + "\n" + kBob + "name: \n" + kBob + kQuit},
    {"search for a prefix finds nothing", kThreeBook, "s\nBo\nq\n",
     kAnn + "name: \n" + kAnn + kQuit},
    {"search on an empty book", std::nullopt, "s\nAnn\nq\n", kEmpty + "name: \n" + kEmpty + kQuit},
    {"the word search searches for arch", "2\nAnn\n1\narch\n2\n", "search\nq\n",
     screen("Ann", "1") + "name: \n" + screen("arch", "2") + kQuit},

    // Add.
    {"add a new entry", kThreeBook, "a\nDee\n555 1\nq\n",
     kAnn + "new name: phone number: \n" + screen("Dee", "555 1") + kQuit},
    {"add an existing name keeps its number", kThreeBook, "a\nBob\n999\nq\n",
     kAnn + "new name: phone number: \n" + kBob + kQuit},
    {"add an empty name, which comes first", kThreeBook, "a\n\n0\nn\nq\n",
     kAnn + "new name: phone number: \n" + screen("", "0") + "\n" + kAnn + kQuit},
    {"add to an empty book", std::nullopt, "a\nZed\n7\nn\nq\n",
     kEmpty + "new name: phone number: \n" + screen("Zed", "7") + "\n" + screen("Zed", "7") +
         kQuit},
    {"add with the name on the choice line", kThreeBook, "a Dee\n123\nq\n",
     kAnn + "new name: phone number: \n" + screen("Dee", "123") + kQuit},

    // Edit.
    {"edit the current number", kThreeBook, "n\ne\n42\nq\n",
     kAnn + "\n" + kBob + "new number: \n" + screen("Bob", "42") + kQuit},
    {"edit to an empty number", kThreeBook, "e\n\nq\n",
     kAnn + "new number: \n" + screen("Ann", "") + kQuit},

    // Previous, delete, and characters that are not commands.
    {"previous and delete are not there", kThreeBook, "n\np\nd\nq\n",
     kAnn + "\n" + kBob + "Not yet implemented\n\n" + kBob + "Not yet implemented\n\n" + kBob +
         kQuit},
    {"upper case, digits and punctuation are ignored", kThreeBook, "N\nS\nA\nE\nP\nD\nQ\n5\n?\nq\n",
     kAnn + "\n" + kAnn + "\n" + kAnn + "\n" + kAnn + "\n" + kAnn + "\n" + kAnn + "\n" + kAnn +
         "\n" + kAnn + "\n" + kAnn + "\n" + kAnn + kQuit},
    {"NUL and high bytes are ignored", kThreeBook, "\0\n\xFF\nq\n"s,
     kAnn + "\n" + kAnn + "\n" + kAnn + kQuit},

    // The choice read: white space skipped, one character thrown away after.
    {"white space before the choice", kThreeBook, "\n\n  \t\v\f\r n\nq\n",
     kAnn + "\n" + kBob + kQuit},
    {"byte 0xA0 is a choice, not white space", kThreeBook, "\xA0n\nq\n",
     kAnn + "\n" + kAnn + kQuit},
    {"the word next", kThreeBook, "next\nq\n", kAnn + "\n" + kBob + "\n" + kBob + kQuit},
    {"CR LF typed", kThreeBook, "n\r\nq\r\n", kAnn + "\n" + kBob + kQuit},
    {"two commands on one line", kThreeBook, "n n\nq\n", kAnn + "\n" + kBob + "\n" + kCy + kQuit},

    // The input running out inside a command.
    {"ends after next without a line feed", kThreeBook, "n", kAnn + "\n" + kBob + "\n" + kQuit},
    {"ends at the search prompt", kThreeBook, "n\ns",
     kAnn + "\n" + kBob + "name: \n" + kBob + "\n" + kQuit},
    {"ends inside the name of a search", kThreeBook, "s\nB",
     kAnn + "name: \n" + kAnn + "\n" + kQuit},
    {"ends inside the name of an add", kThreeBook, "a\nDee",
     kAnn + "new name: phone number: \n" + screen("Dee", "") + "\n" + kQuit},
    {"ends at the name prompt of an add", kThreeBook, "a\n",
     kAnn + "new name: phone number: \n" + screen("", "") + "\n" + kQuit},
    {"ends inside the number of an add", kThreeBook, "a\nDee\n55",
     kAnn + "new name: phone number: \n" + screen("Dee", "55") + "\n" + kQuit},
    {"ends at the edit prompt", kThreeBook, "e\n",
     kAnn + "new number: \n" + screen("Ann", "") + "\n" + kQuit},
    {"ends inside the number of an edit", kThreeBook, "e\n9",
     kAnn + "new number: \n" + screen("Ann", "9") + "\n" + kQuit},
};

class DialogueTest : public ::testing::TestWithParam<Transcript> {};

TEST_P(DialogueTest, ShowsExactlyTheseBytes) {
  const Transcript& t = GetParam();
  TempDir dir;
  // No file and an empty file are different cases, so nothing is created when the book is nullopt.
  if (t.book.has_value()) {
    writeFile(dir.file("phonebook.txt"), *t.book);
  }
  // Phonebook is given no path, so the working directory is what ties it to this case's file.
  // Declared after dir, this object is destroyed before it.
  const ScopedChdir inDir(dir.path());
  std::istringstream in(t.typed);
  std::ostringstream out;
  Phonebook book(in, out);
  book.run();
  EXPECT_EQ(out.str(), t.shown);
}

INSTANTIATE_TEST_SUITE_P(Console, DialogueTest, ::testing::ValuesIn(kTranscripts),
                         testing_support::CaseName());

// Random books and keystrokes, held to the plain model of the dialogue byte for byte: commands and
// their answers in any order, cut off anywhere, with names that come twice, defaults and white
// space.
TEST(DialogueModelTest, RandomSessionsShowWhatTheModelShows) {
  // The fixed seed makes a failing round come back on the next run with the same standard library.
  std::mt19937 rng(20261222);
  // Draws one element, returned as a copy. The distribution includes both its ends, hence the size
  // less one; an empty array would wrap that bound around. The generator is captured by reference
  // so that each draw moves it on.
  const auto pick = [&rng](const auto& options) {
    return options[std::uniform_int_distribution<std::size_t>(0, std::size(options) - 1)(rng)];
  };
  // The count is drawn independently of the lines that follow, so it can promise more records than
  // the file holds, or fewer, or be no number at all.
  static const std::string kCounts[] = {"0", "1", "2", "3", "5", "-1", "x", "", "2147483647"};
  // The same pool serves for names and numbers, and is small enough that names often repeat within
  // a book.
  static const std::string kLines[] = {"Ann", "Bob", "Cy", "", "no name", "Ann ", "b", "\xFF", "1"};
  // Pieces are joined with nothing between them, so those without a line feed run into the next:
  // "n" then "s\n" is one next whose thrown-away character is the s, and no search starts.
  static const std::string kKeys[] = {
      "n\n", "s\n", "a\n",   "e\n",   "p\n",   "d\n", "q\n", "x\n", "N\n",     " ",    "\n",
      "n",   "a ",  "Ann\n", "Bob\n", "Dee\n", "Cy",  "9\n", "\t",  "s Bob\n", "\r\n", "\0"s};
  TempDir dir;
  const ScopedChdir inDir(dir.path());
  for (int round = 0; round < 3000; ++round) {
    std::string file = pick(kCounts) + "\n";
    for (int lines = std::uniform_int_distribution<int>(0, 10)(rng); lines > 0; --lines) {
      file += pick(kLines) + "\n";
    }
    // No quit is added at the end: a session stops at a q that is read as a choice, or where the
    // bytes run out, perhaps inside a command.
    std::string typed;
    for (int keys = std::uniform_int_distribution<int>(0, 20)(rng); keys > 0; --keys) {
      typed += pick(kKeys);
    }
    // The directory is shared by all rounds, so this must replace the previous round's book before
    // the new Phonebook is made; the model is handed the same string.
    writeFile("phonebook.txt", file);
    std::istringstream in(typed);
    std::ostringstream out;
    Phonebook book(in, out);
    book.run();
    // An assertion rather than an expectation: the first mismatch ends the test, and its message
    // prints both inputs needed to replay it.
    ASSERT_EQ(out.str(), testing_support::DialogueModel(file, typed).run())
        << "book file " << ::testing::PrintToString(file) << ", typed "
        << ::testing::PrintToString(typed);
  }
}

TEST(HandleChoiceTest, OnlyQuitSetsDone) {
  // Line feeds in plenty, so that commands which ask for a name or number read empty lines instead
  // of reaching the end of the input.
  std::istringstream in(std::string(1024, '\n'));
  std::ostringstream out;
  Phonebook book(in, out);
  // One book serves all the choices in ascending order, so what a (97) adds is there when e (101)
  // and n (110) run.
  for (int c = 0; c < 256; ++c) {
    // Reset for each choice; otherwise the true left by q (113) would carry over to those after
    // it.
    bool done = false;
    book.handleChoice(static_cast<char>(c), done);
    EXPECT_EQ(done, c == 'q') << "choice " << c;
  }
}

// The added entry becomes the current one, so the edit that follows changes Dee's number from 1 to
// 2. Three entries become four in memory, while the file must keep its original bytes.
TEST(HandleChoiceTest, ChangesStayInTheBookAfterQuit) {
  TempDir dir;
  writeFile(dir.file("phonebook.txt"), kThreeBook);
  const ScopedChdir inDir(dir.path());
  std::istringstream in("a\nDee\n1\ne\n2\nq\n");
  std::ostringstream out;
  Phonebook book(in, out);
  book.run();
  ASSERT_EQ(book.entries.size(), 4U);
  EXPECT_EQ(book.entries.at("Dee").number, "2");
  EXPECT_EQ(testing_support::readFile("phonebook.txt"), kThreeBook);
}

TEST(LineReadFailureTest, AReadErrorEndsTheInput) {
  TempDir dir;
  writeFile(dir.file("phonebook.txt"), kThreeBook);
  const ScopedChdir inDir(dir.path());
  // The input breaks off after "De". What was read of the name stands and the number is empty, the
  // same outcome as when the input simply ends there.
  FailingInput typed("a\nDe", throwReadError);
  std::istream in(&typed);
  std::ostringstream out;
  Phonebook book(in, out);
  book.run();
  EXPECT_EQ(out.str(), kAnn + "new name: phone number: \n" + screen("De", "") + "\n" + kQuit);
}

// Standard stream reads turn an exception from their buffer into badbit, which looks much like the
// end of the input. Here std::bad_alloc must come out of run() instead.
TEST(LineReadFailureTest, RunningOutOfMemoryIsNotTakenForTheEndOfTheInput) {
  TempDir dir;
  writeFile(dir.file("phonebook.txt"), kThreeBook);
  const ScopedChdir inDir(dir.path());
  // The failures fall, in turn, inside the name of an add, the number of an add, the name of a
  // search and the number of an edit.
  for (const char* typedBytes : {"a\nDe", "a\nDee\n55", "s\nCy", "e\n1"}) {
    FailingInput typed(typedBytes, [] { throw std::bad_alloc(); });
    std::istream in(&typed);
    std::ostringstream out;
    Phonebook book(in, out);
    EXPECT_THROW(book.run(), std::bad_alloc) << typedBytes;
    // An add cut short must leave no entry behind, even in "a\nDee\n55", where the name was
    // already complete.
    EXPECT_EQ(book.entries.size(), 3U) << typedBytes;
  }
}

}  // namespace
