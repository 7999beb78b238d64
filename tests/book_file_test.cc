// Layer: loading a book file into a book in process (fill and load), reader and builder together.
//
// Counts, the separator after the count, short files and their defaults, duplicates, bytes that are
// not plain text, and the memory a load takes.

#include "book_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "arena_probe.h"
#include "block_sizes.h"
#include "book_cost.h"
#include "built_paths.h"
#include "bytes_source.h"
#include "phonebook.h"
#include "reference_load.h"
#include "synthetic_book.h"
#include "test_support.h"

namespace {

using testing_support::BytesSource;
using testing_support::contents;
using testing_support::kBlockSizes;
using testing_support::Pairs;
using testing_support::PrintTo;
using testing_support::TempDir;
using testing_support::writeFile;
using namespace std::string_literals;

struct LoadCase {
  const char* what;
  std::string file;
  Pairs book;                     // in name order
  std::optional<std::string> at;  // the name under the cursor; none when empty
};

const LoadCase kLoadCases[] = {
    {"two records out of order",
     "2\nBob\n555 0199\nAnn\n555 0100\n",
     {{"Ann", "555 0100"}, {"Bob", "555 0199"}},
     "Ann"},
    {"records in order", "3\nA\n1\nB\n2\nC\n3\n", {{"A", "1"}, {"B", "2"}, {"C", "3"}}, "A"},
    {"empty lines are entries", "2\n\n\nx\n\n", {{"", ""}, {"x", ""}}, ""},

    // Counts that load nothing.
    {"empty file", "", {}, std::nullopt},
    {"only white space", " \n\t\n\v\f\r", {}, std::nullopt},
    {"zero", "0\nA\n1\n", {}, std::nullopt},
    {"negative", "-5\nA\n1\n", {}, std::nullopt},
    {"letters", "abc\nA\n1\n", {}, std::nullopt},
    {"a sign alone", "+\nA\n1\n", {}, std::nullopt},
    {"a sign before a blank", "- 2\nA\n1\n", {}, std::nullopt},
    {"a sign at the end", "-", {}, std::nullopt},
    {"two signs", "+-2\nA\n1\n", {}, std::nullopt},
    {"byte 0xA0 is not white space",
     "\xA0"
     "2\nA\n1\n",
     {},
     std::nullopt},
    {"below the 32-bit range", "-2147483649\nA\n1\n", {}, std::nullopt},
    {"far below the 32-bit range", "-99999999999999999999999\nA\n1\n", {}, std::nullopt},
    {"the smallest count", "-2147483648\nA\n1\n", {}, std::nullopt},

    // How the count itself may be written.
    {"plus sign", "+2\nA\n1\nB\n2\n", {{"A", "1"}, {"B", "2"}}, "A"},
    {"leading zeros", "0002\nA\n1\nB\n2\n", {{"A", "1"}, {"B", "2"}}, "A"},
    {"white space and empty lines first",
     " \n\n\t\v\f\r 2\nA\n1\nB\n2\n",
     {{"A", "1"}, {"B", "2"}},
     "A"},
    {"not hexadecimal", "0x2\nA\n1\n", {}, std::nullopt},

    // The one character after the count is thrown away, whatever it is.
    {"blank after the count", "1 \nBob\n555\n", {{"", "Bob"}}, ""},
    {"letter after the count", "2x\nA\n1\n", {{"", "A"}, {"1", ""}}, ""},
    {"name on the count line", "1 Bob\n555\n", {{"Bob", "555"}}, "Bob"},
    {"CR LF after the count", "1\r\nBob\r\n555\r\n", {{"", "Bob\r"}}, ""},

    // Files shorter than their count.
    {"ends with a line feed",
     "3\nA\n1\n",
     {{"", "no number"}, {"A", "1"}, {"no name", "no number"}},
     ""},
    {"ends without a line feed", "3\nA\n1", {{"A", "1"}, {"no name", "no number"}}, "A"},
    {"ends inside a name line", "2\nA\n1\nB", {{"A", "1"}, {"B", "no number"}}, "A"},
    {"only the count", "2", {{"no name", "no number"}}, "no name"},
    {"only the count and its line feed", "2\n", {{"", "no number"}, {"no name", "no number"}}, ""},
    {"a name and no number", "1\nBob\n", {{"Bob", ""}}, "Bob"},
    {"huge count, short file",
     "2147483647\nA\n1\n",
     {{"", "no number"}, {"A", "1"}, {"no name", "no number"}},
     ""},
    {"count beyond 32 bits", "99999999999\nA\n1\n", {{"no name", "no number"}}, "no name"},
    {"one past the largest count", "2147483648\nA\n1\n", {{"no name", "no number"}}, "no name"},
    {"count far beyond 64 bits",
     "123456789012345678901234567890\nA\n1\n",
     {{"no name", "no number"}},
     "no name"},
    {"defaults are ordinary names",
     "4\nno name\nmine\n",
     {{"", "no number"}, {"no name", "mine"}},
     ""},

    // More records than the count, and repeated names.
    {"records past the count", "1\nAnn\n1\nBob\n2\n", {{"Ann", "1"}}, "Ann"},
    {"the first of a name wins", "2\nBob\n1\nBob\n2\n", {{"Bob", "1"}}, "Bob"},
    {"first wins out of order",
     "4\nCy\n1\nAl\n2\nCy\n3\nAl\n4\n",
     {{"Al", "2"}, {"Cy", "1"}},
     "Al"},

    // Bytes are kept as they are.
    {"CR LF line ends",
     "2\nBob\r\n1\r\nAnn\r\n2\r\n",
     {{"Ann\r", "2\r"}, {"Bob\r", "1\r"}},
     "Ann\r"},
    {"NUL and high bytes",
     "2\nA\0B\n\xFF\xFE\n\x80\n\0\n"s,
     {{"A\0B"s, "\xFF\xFE"}, {"\x80", "\0"s}},
     "A\0B"s},
    {"blanks kept", "1\n  Ann  \n\t555 \n", {{"  Ann  ", "\t555 "}}, "  Ann  "},
};

class LoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadTest, GivesTheBookAndCursor) {
  const LoadCase& c = GetParam();
  TempDir dir;
  writeFile(dir.file("phonebook.txt"), c.file);
  std::istringstream in;
  std::ostringstream out;
  Phonebook book(in, out);
  book.load(dir.file("phonebook.txt"));

  EXPECT_EQ(contents(book), c.book);
  if (c.at.has_value()) {
    ASSERT_NE(book.current, book.entries.end());
    EXPECT_EQ(std::string_view(book.current->second.name), *c.at);
  } else {
    EXPECT_EQ(book.current, book.entries.end());
  }
  EXPECT_EQ(out.str(), "") << "loading reports nothing";
}

// The reader works a block at a time; the same file cut into tiny blocks puts a block's end inside
// every count, line and line end.
TEST_P(LoadTest, GivesTheSameBookWhateverTheBlockSize) {
  const LoadCase& c = GetParam();
  for (const std::size_t blockSize : kBlockSizes) {
    BytesSource file(c.file);
    Phonebook::Book book;
    EXPECT_EQ(book_file::fill(file, book, blockSize), 0);
    EXPECT_EQ(contents(book), c.book) << "block size " << blockSize;
  }
}

TEST_P(LoadTest, AgreesWithTheRecordByRecordRead) {
  const LoadCase& c = GetParam();
  std::istringstream file(c.file);
  Phonebook::Book book;
  referenceLoad(file, book);
  EXPECT_EQ(contents(book), c.book);
}

INSTANTIATE_TEST_SUITE_P(BookFile, LoadTest, ::testing::ValuesIn(kLoadCases),
                         testing_support::CaseName());

// Books that the reader builds apart from file order: out-of-order records and repeats that land on
// either side of the in-order ones, names that share long beginnings or are beginnings of each
// other.
const LoadCase kOrderCases[] = {
    {"a later out-of-order repeat loses",
     "4\nB\n1\nC\n2\nA\n3\nB\n4\n",
     {{"A", "3"}, {"B", "1"}, {"C", "2"}},
     "A"},
    {"out-of-order repeats keep the first",
     "5\nZ\n0\nM\n1\nA\n2\nM\n3\nA\n4\n",
     {{"A", "2"}, {"M", "1"}, {"Z", "0"}},
     "A"},
    {"an in-order name after its out-of-order twin",
     "3\nM\n1\nA\n2\nZ\n3\n",
     {{"A", "2"}, {"M", "1"}, {"Z", "3"}},
     "A"},
    {"names sharing sixteen bytes and more",
     "4\nSmith-Jones, Alexandra 2\n2\nSmith-Jones, Alexandra 1\n1\n"
     "Smith-Jones, Alexandra\n0\nSmith-Jones, Alexandra 1\nlater\n",
     {{"Smith-Jones, Alexandra", "0"},
      {"Smith-Jones, Alexandra 1", "1"},
      {"Smith-Jones, Alexandra 2", "2"}},
     "Smith-Jones, Alexandra"},
    {"a name and itself with NUL bytes after it",
     "4\nB\n0\nA\0\0\n2\nA\n1\nA\0\n3\n"s,
     {{"A", "1"}, {"A\0"s, "3"}, {"A\0\0"s, "2"}, {"B", "0"}},
     "A"},
    {"high bytes after low ones",
     "3\n\xFF\n1\n\x7F\n2\n\x80\n3\n",
     {{"\x7F", "2"}, {"\x80", "3"}, {"\xFF", "1"}},
     "\x7F"},
    {"the defaults out of order",
     "5\nzz\n1\nno name\nmine\n",
     {{"", "no number"}, {"no name", "mine"}, {"zz", "1"}},
     ""},
    {"a short file ends out of order",
     "3\nB\n1\nA",
     {{"A", "no number"}, {"B", "1"}, {"no name", "no number"}},
     "A"},
};

INSTANTIATE_TEST_SUITE_P(OutOfOrder, LoadTest, ::testing::ValuesIn(kOrderCases),
                         testing_support::CaseName());

// A book file put together from pieces that the rules treat specially: counts of every form,
// separators, empty and repeated lines, defaults, CR, NUL and high bytes, long shared beginnings,
// and endings anywhere.
std::string randomBookFile(std::mt19937& rng) {
  const auto pick = [&rng](const auto& options) {
    return options[std::uniform_int_distribution<std::size_t>(0, std::size(options) - 1)(rng)];
  };
  static const std::string kLead[] = {"", "", " ", "\n", "\t\v\f\r ", "\xA0"};
  static const std::string kCount[] = {
      "0",   "1", "2", "3", "5", "8",          "13",          "+4",          "-3",
      "007", "x", "",  "+", "-", "2147483647", "99999999999", "-2147483648", "2147483648"};
  static const std::string kSeparator[] = {"\n", "\n", "\n", " ", "\r\n", "x", ""};
  static const std::string kLine[] = {"",
                                      "A",
                                      "B",
                                      "a",
                                      "Ab",
                                      "A ",
                                      " A",
                                      "A\r",
                                      "A\0"s,
                                      "\0"s,
                                      "\xFF",
                                      "\x80z",
                                      "no name",
                                      "no number",
                                      "Lastname, Firstname 00000001",
                                      "Lastname, Firstname 00000002",
                                      "Lastname, Firstname",
                                      "Lastname, Firstname 0000000",
                                      "555 0100"};
  std::string file = pick(kLead) + pick(kCount) + pick(kSeparator);
  const int lines = std::uniform_int_distribution<int>(0, 30)(rng);
  for (int i = 0; i < lines; ++i) {
    file += pick(kLine);
    file += '\n';
  }
  if (!file.empty() && rng() % 4 == 0) {
    file.resize(std::uniform_int_distribution<std::size_t>(0, file.size() - 1)(rng));
  }
  return file;
}

TEST(LoadEquivalenceTest, RandomFilesGiveTheRecordByRecordBook) {
  std::mt19937 rng(20261221);
  for (int round = 0; round < 20000; ++round) {
    const std::string bytes = randomBookFile(rng);
    std::istringstream referenceFile(bytes);
    Phonebook::Book expected;
    referenceLoad(referenceFile, expected);

    const std::size_t blockSize = std::uniform_int_distribution<std::size_t>(1, 40)(rng);
    BytesSource file(bytes);
    Phonebook::Book book;
    book_file::fill(file, book, blockSize);
    ASSERT_EQ(contents(book), contents(expected))
        << "file \"" << ::testing::PrintToString(bytes) << "\", block size " << blockSize;
  }
}

// Enough records out of order that the reader spreads them over buckets by their first bytes: names
// from a small pool, so that most come many times, with every kind of first byte and long shared
// beginnings.
TEST(LoadEquivalenceTest, ABigShuffledFileGivesTheRecordByRecordBook) {
  std::mt19937 rng(7);
  std::vector<std::string> pool;
  for (int i = 0; i < 3000; ++i) {
    std::string name(1, static_cast<char>(rng()));  // any first byte, NUL and 0xFF too
    name += std::to_string(rng() % 50);
    if (i % 3 == 0) {
      name += ", a long shared middle part " + std::to_string(i % 7);
    }
    pool.push_back(i % 500 == 0 ? std::string() : name);
  }
  std::string file = "60000\n";
  for (int i = 0; i < 60000; ++i) {
    file += pool[rng() % pool.size()] + "\n" + std::to_string(i) + "\n";
  }
  file.resize(file.size() - 3);  // end inside the last record

  std::istringstream referenceFile(file);
  Phonebook::Book expected;
  referenceLoad(referenceFile, expected);
  for (const std::size_t blockSize : {std::size_t{7}, book_file::kBlockSize}) {
    BytesSource in(file);
    Phonebook::Book book;
    book_file::fill(in, book, blockSize);
    EXPECT_EQ(contents(book), contents(expected)) << "block size " << blockSize;
  }
}

// --- A file that fails part-way or delivers slowly ---------------------------

// What was read before a read error stays: the book is the one the file cut there gives, whatever
// each read delivers and whatever the block size, and the error is told.
TEST(ReadErrorTest, KeepsEveryRecordReadBeforeTheFailure) {
  const std::string& file = testing_support::longBook();
  for (const testing_support::Cut& cut : testing_support::longBookCuts()) {
    std::istringstream cutFile(file.substr(0, cut.at));
    Phonebook::Book expected;
    referenceLoad(cutFile, expected);
    for (const std::size_t piece : {BytesSource::kNever, std::size_t{1000}}) {
      for (const std::size_t blockSize : {std::size_t{7}, book_file::kBlockSize}) {
        BytesSource in(file, piece, cut.at);
        Phonebook::Book book;
        EXPECT_EQ(book_file::fill(in, book, blockSize), cut.fails ? EIO : 0)
            << cut.what << ", bytes a read " << piece << ", block size " << blockSize;
        EXPECT_EQ(contents(book), contents(expected))
            << cut.what << ", bytes a read " << piece << ", block size " << blockSize;
      }
    }
  }
}

// A pipe whose writer stays open after the last record, or a terminal, gives what it has and then
// waits: the load must be done by then, whatever each read delivers.
TEST(SlowFileTest, ReadsNoFurtherThanTheRecordsTheCountAsksFor) {
  const std::string kFiles[] = {
      "2\nBob\n1\nAnn\n2\n",
      "1\nA\n\n",
      "0\n",
      "-1\n",
      "3\n\n\n\n\n\n\n",
      "1 Bob\n555\n",
      "2\r\nA\r\n1\r\nB\r\n2\r\n",
      "1\n" + std::string(5000, 'n') + "\n5\n",
      testing_support::longBook(),
  };
  for (const std::string& file : kFiles) {
    std::istringstream referenceFile(file);
    Phonebook::Book expected;
    referenceLoad(referenceFile, expected);
    for (const std::size_t piece : {1, 2, 3, 5, 4096}) {
      for (const std::size_t blockSize : kBlockSizes) {
        BytesSource in(file, piece, BytesSource::kNever, /*stillOpen=*/true);
        Phonebook::Book book;
        book_file::fill(in, book, blockSize);
        const std::string what = ::testing::PrintToString(file.substr(0, 20)) + ", bytes a read " +
                                 std::to_string(piece) + ", block size " +
                                 std::to_string(blockSize);
        EXPECT_FALSE(in.waited()) << what;
        EXPECT_EQ(contents(book), contents(expected)) << what;
      }
    }
  }
}

TEST(LoadFileTest, MissingOrUnreadableFilesGiveAnEmptyBookSilently) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("a directory"));
  for (const std::string& path : {dir.file("absent.txt"), dir.file("a directory")}) {
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    Phonebook book(in, out, err);
    book.load(path);
    EXPECT_TRUE(book.entries.empty()) << path;
    EXPECT_EQ(book.current, book.entries.end()) << path;
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "") << path;
    EXPECT_EQ(book.loadError(), 0) << path;
  }
}

// A file that opens but fails at its first read: the system's own memory file, whose first bytes
// are no memory of the process.
TEST(LoadFileTest, AFileThatCannotBeReadIsSaid) {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  Phonebook book(in, out, err);
  book.load("/proc/self/mem");
  EXPECT_TRUE(book.entries.empty());
  EXPECT_EQ(book.current, book.entries.end());
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "phonebook: read error: /proc/self/mem: Input/output error\n");
  EXPECT_EQ(book.loadError(), EIO);
}

TEST(LoadFileTest, KeepsVeryLongLinesWhole) {
  TempDir dir;
  const std::string name(3 << 20, 'n');
  const std::string number(1 << 20, '5');
  writeFile(dir.file("book"), "1\n" + name + "\n" + number + "\n");
  std::istringstream in;
  std::ostringstream out;
  Phonebook book(in, out);
  book.load(dir.file("book"));
  EXPECT_EQ(contents(book), (Pairs{{name, number}}));
}

TEST(LoadFileTest, ManyShuffledRecordsLoadInNameOrderFirstOneWinning) {
  // Every name appears twice; the first copy carries the number "first".
  TempDir dir;
  const int kNames = 5000;
  std::vector<int> order;
  for (int i = 0; i < kNames; ++i) {
    order.push_back((i * 7919) % kNames);
  }
  std::string file = std::to_string(2 * kNames) + "\n";
  for (const char* copy : {"first", "second"}) {
    for (const int i : order) {
      file += "name " + std::to_string(i) + "\n" + copy + "\n";
    }
  }
  writeFile(dir.file("book"), file);
  std::istringstream in;
  std::ostringstream out;
  Phonebook book(in, out);
  book.load(dir.file("book"));

  ASSERT_EQ(book.entries.size(), static_cast<size_t>(kNames));
  for (const auto& [name, entry] : book.entries) {
    EXPECT_EQ(entry.number, "first") << name;
  }
  EXPECT_EQ(book.current, book.entries.begin());
}

// The arena's memory while a book is loaded, over its memory before: within what the
// straightforward program holds for the book and the budget's slack, with records waiting only
// within the budget, for books of every spread of names in every order, repeats and huge texts
// included, and for a shuffled book no more than for the same book in name order, but for a step
// of what is counted resident ahead of use.
struct MemoryCase {
  const char* spread;
  std::vector<std::size_t> sizes;
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.spread; }

class LoadMemoryTest : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(LoadMemoryTest, FollowsTheBook) {
  Spread spread{};
  ASSERT_TRUE(spreadNamed(GetParam().spread, spread));
  for (const std::size_t records : GetParam().sizes) {
    std::size_t inNameOrder = 0;
    for (const Order order : {Order::kSorted, Order::kShuffled, Order::kReversed}) {
      const std::string file = syntheticBook(static_cast<long>(records), order, spread, 1);
      BytesSource in(file);
      ArenaProbe::resetHighWater();
      const std::size_t before = bookArena.resident();
      Phonebook::Book book;
      std::size_t overrun = 1;
      book_file::fill(in, book, book_file::kBlockSize, book_file::LoadBudget::kSlack, &overrun);
      const std::size_t peak = ArenaProbe::highWater() - before;
      const std::string what =
          std::to_string(records) + " records, order " + std::to_string(static_cast<int>(order));
      EXPECT_EQ(overrun, 0U) << what;
      if (arenaCostsAsItDoesOutsideTheTools()) {
        EXPECT_LE(peak, plainCost(book) + book_file::LoadBudget::kSlack) << what;
      }
      if (order == Order::kSorted) {
        inNameOrder = peak;
      } else {
        EXPECT_LE(peak, inNameOrder + (std::size_t{2} << 20)) << what;
      }
    }
  }
}

const std::vector<std::size_t> kSizes = {1'000, 10'000, 100'000};

const MemoryCase kMemoryCases[] = {
    {"names", kSizes},  {"even", kSizes},   {"surnames", kSizes},      {"pairs", kSizes},
    {"prefix", kSizes}, {"digits", kSizes}, {"bytes", kSizes},         {"few", kSizes},
    {"nested", kSizes}, {"chain", {1'000}}, {"long", {1'000, 10'000}}, {"mega", {32}},
    {"huge", {1'000}},
};

INSTANTIATE_TEST_SUITE_P(BookFile, LoadMemoryTest, ::testing::ValuesIn(kMemoryCases),
                         [](const ::testing::TestParamInfo<MemoryCase>& info) {
                           return std::string(info.param.spread);
                         });

TEST(LoadFileTest, LoadsTheExampleBook) {
  std::istringstream in;
  std::ostringstream out;
  Phonebook book(in, out);
  book.load(PHONEBOOK_EXAMPLE_BOOK);
  ASSERT_EQ(book.entries.size(), 12U);
  EXPECT_EQ(book.current->first, "Abbott, Grace");
  // Lower case after every upper case letter, UTF-8 after all of ASCII.
  EXPECT_EQ(std::next(book.entries.find("Zhang, Wei"))->first, "de Vries, Anna");
  EXPECT_EQ(book.entries.rbegin()->first,
            "\xC3\x85"
            "berg, Lars");
}

TEST(SaveTest, OnlyReportsAndWritesNoFile) {
  TempDir dir;
  std::istringstream in;
  std::ostringstream out;
  Phonebook book(in, out);
  book.save(dir.file("phonebook.txt"));
  EXPECT_EQ(out.str(), "Saving not yet implemented\n");
  EXPECT_TRUE(dir.list().empty());
}

}  // namespace
