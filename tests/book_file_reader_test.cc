// Layer: the book file's reader alone, held to the standard stream reads it stands in for.
//
// The same count, the same texts and the same state after every read, whatever the block size.

#include "book_file_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "block_sizes.h"
#include "book_file.h"
#include "bytes_source.h"
#include "test_support.h"

namespace {

using testing_support::BytesSource;
using testing_support::kBlockSizes;
using testing_support::PrintTo;
using namespace std::string_literals;

// Everything the reads of a count, a separator and `records` records give on a file.
struct Reads {
  int count = -1;
  std::vector<bool> good;        // after each read
  testing_support::Pairs texts;  // each record's name and number

  bool operator==(const Reads&) const = default;
};

void PrintTo(const Reads& r, std::ostream* os) {
  *os << "count " << r.count << ", good";
  for (const bool g : r.good) {
    *os << ' ' << g;
  }
  for (const auto& [name, number] : r.texts) {
    *os << ", " << ::testing::PrintToString(name) << " " << ::testing::PrintToString(number);
  }
}

constexpr int kRecords = 4;

Reads streamReads(const std::string& bytes) {
  std::istringstream in(bytes);
  Reads r;
  r.count = 0;  // as the loader starts it: input with no count leaves it alone
  in >> r.count;
  r.good.push_back(in.good());
  in.get();
  r.good.push_back(in.good());
  for (int i = 0; i < kRecords; ++i) {
    std::string name = "no name";
    std::string number = "no number";
    std::getline(in, name);
    std::getline(in, number);
    r.texts.emplace_back(name, number);
    r.good.push_back(in.good());
  }
  return r;
}

// The reads on the file as a source that gives at most `piece` bytes a read, as a pipe may.
Reads readerReads(const std::string& bytes, std::size_t blockSize,
                  std::size_t piece = BytesSource::kNever) {
  BytesSource in(bytes, piece);
  book_file::Reader reader(in, blockSize);
  Reads r;
  r.count = reader.readCount();
  r.good.push_back(reader.good());
  reader.skipByte();
  r.good.push_back(reader.good());
  for (int i = 0; i < kRecords; ++i) {
    std::string_view name = "no name";
    std::string_view number = "no number";
    reader.readRecord(name, number);
    r.texts.emplace_back(name, number);
    r.good.push_back(reader.good());
  }
  return r;
}

struct ReadCase {
  const char* what;
  std::string bytes;
};

const ReadCase kReadCases[] = {
    {"an ordinary file", "2\nBob\n555 0199\nAnn\n555 0100\n"},
    {"nothing at all", ""},
    {"only white space", " \n\t\v\f\r"},
    {"white space, a sign and leading zeros", " \n\t+0002\nA\n1\nB\n2\n"},
    {"a negative count", "-3\nA\n1\n"},
    {"a sign alone at the end", "-"},
    {"a sign before a blank", "+ 2\nA\n1\n"},
    {"no digits", "x\nA\n1\n"},
    {"byte 0xA0 before the count",
     "\xA0"
     "1\nA\n1\n"},
    {"the largest count", "2147483647\nA\n1\n"},
    {"one past the largest count", "2147483648\nA\n1\n"},
    {"the smallest count", "-2147483648\nA\n1\n"},
    {"one below the smallest count", "-2147483649\nA\n1\n"},
    {"far beyond 64 bits", "123456789012345678901234567890\nA\n1\n"},
    {"the count at the very end", "7"},
    {"the count and its separator only", "7\n"},
    {"a name on the count line", "1 Bob\n555\n"},
    {"CR LF lines", "2\r\nA\r\n1\r\nB\r\n2\r\n"},
    {"empty lines", "3\n\n\n\n\n"},
    {"ends inside a name", "2\nA\n1\nB"},
    {"ends after a name", "2\nA\n1\nB\n"},
    {"NUL and high bytes", "2\nA\0B\n\xFF\n\0\n\x80\n"s},
    {"lines longer than any block", "2\n" + std::string(5000, 'n') + "\n" + std::string(300, '5') +
                                        "\nB\n" + std::string(70000, '2')},
};

class ReaderTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReaderTest, ReadsAsTheStreamDoesWhateverTheBlockSize) {
  const Reads expected = streamReads(GetParam().bytes);
  for (const std::size_t blockSize : kBlockSizes) {
    EXPECT_EQ(readerReads(GetParam().bytes, blockSize), expected) << "block size " << blockSize;
  }
}

// A read that gives less than it was asked for is no end of the file.
TEST_P(ReaderTest, ReadsAsTheStreamDoesWhateverEachReadGives) {
  const Reads expected = streamReads(GetParam().bytes);
  for (const std::size_t piece : {1, 2, 3, 4095, 4097}) {
    EXPECT_EQ(readerReads(GetParam().bytes, book_file::kBlockSize, piece), expected)
        << "bytes a read " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(BookFileReader, ReaderTest, ::testing::ValuesIn(kReadCases),
                         testing_support::CaseName());

TEST(ReaderRandomTest, ReadsAsTheStreamDoes) {
  std::mt19937 rng(20261222);
  const std::string kPieces[] = {"1",  "2",  "-",  "+", "9", "0",   " ",    "\n",   "\n",
                                 "\n", "\r", "\t", "x", "A", "\0"s, "\xFF", "\xA0", "2147483648"};
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    const int pieces = std::uniform_int_distribution<int>(0, 24)(rng);
    for (int i = 0; i < pieces; ++i) {
      bytes += kPieces[rng() % std::size(kPieces)];
    }
    const std::size_t blockSize = std::uniform_int_distribution<std::size_t>(1, 9)(rng);
    const std::size_t piece = std::uniform_int_distribution<std::size_t>(1, 9)(rng);
    ASSERT_EQ(readerReads(bytes, blockSize, piece), streamReads(bytes))
        << "file " << ::testing::PrintToString(bytes) << ", block size " << blockSize
        << ", bytes a read " << piece;
  }
}

}  // namespace
