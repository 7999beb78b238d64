// The records set aside: read back as they were added, in file order, whatever their sizes; their
// chunks given back as they are read for the last time; split by a byte.

#include "record_bucket.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "arena_probe.h"

namespace {

using book_file::RecordBucket;

// A record as the tests write it: name, number and the hash stored with it.
using Written = std::tuple<std::string, std::string, std::uint64_t>;

// Copies each record's texts into strings of their own, so that a whole bucket can be compared
// with a list by ==, which checks the order as well as the contents. The bucket is const and keeps
// its records, so it can be read again afterwards.
std::vector<Written> readBack(const RecordBucket& bucket) {
  std::vector<Written> records;
  bucket.forEach([&records](const char* at, const RecordBucket::Record& r) {
    EXPECT_EQ(RecordBucket::recordAt(at).name, r.name) << "forEach's `at` is where the record lies";
    records.emplace_back(std::string(r.name), std::string(r.number), r.hash);
  });
  return records;
}

// A test's buckets are locals of its body, so they are destroyed before TearDown counts the live
// chunks. The count in SetUp is an ASSERT: chunks left over from elsewhere stop a test before its
// body runs, instead of being blamed on it.
class RecordBucketTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ArenaProbe::live(), 0U); }
  void TearDown() override { EXPECT_EQ(ArenaProbe::live(), 0U) << "a chunk was not given back"; }
};

TEST_F(RecordBucketTest, GivesBackEveryRecordInFileOrderWhateverItsSize) {
  const std::size_t tooBig = RecordBucket::chunkCapacity() + 1;
  // The two oversized texts stand between records that fit, so file order has to hold across both
  // kinds. The number of "after them" is 40 bytes under the capacity and its name takes 10, which
  // leaves 30 bytes for whatever the record stores beside its texts. The last hash has all 64 bits
  // set, so a narrowed one would show.
  const std::vector<Written> written = {
      {"", "", 1},
      {"Al", "+1 555", 2},
      {std::string(300, 'n'), "wide", 3},
      {"number too big", std::string(tooBig, '7'), 4},
      {std::string(tooBig, 'w'), "", 5},
      {"after them", std::string(RecordBucket::chunkCapacity() - 40, '5'), 6},
      {"last", "x", 0xFFFFFFFFFFFFFFFFULL},
  };
  RecordBucket bucket;
  for (const auto& [name, number, hash] : written) {
    bucket.add(name, number, hash);
  }
  EXPECT_EQ(bucket.size(), written.size());
  EXPECT_EQ(readBack(bucket), written);
  EXPECT_EQ(bucket.front().name, "");
  bucket.clear();
  EXPECT_TRUE(bucket.empty());
  EXPECT_EQ(readBack(bucket), std::vector<Written>{});
}

TEST_F(RecordBucketTest, CountsTheHeapOnlyForARecordTooBigForAChunk) {
  const std::size_t room = RecordBucket::chunkCapacity();
  // The limit is inclusive: a record of exactly the capacity still goes in a chunk, and one byte
  // more moves it to the heap.
  EXPECT_EQ(RecordBucket::heapBlock(room), 0U);
  EXPECT_GT(RecordBucket::heapBlock(room + 1), room + 1);
  EXPECT_GT(RecordBucket::recordBytes(3, 4), 7U);
  // A name 27 bytes longer makes the record exactly 27 bytes longer, so sizes are not rounded up
  // for alignment.
  EXPECT_EQ(RecordBucket::recordBytes(30, 4) - RecordBucket::recordBytes(3, 4), 27U);
}

TEST_F(RecordBucketTest, GivesEachChunkBackOnceItsRecordsAreRead) {
  RecordBucket bucket;
  const std::string number(100, '5');
  const int records = 50;  // several chunks
  for (int i = 0; i < records; ++i) {
    std::string name = "name 00";  // every name of seven bytes
    name[5] = static_cast<char>('0' + i / 10);
    name[6] = static_cast<char>('0' + i % 10);
    bucket.add(name, number, static_cast<std::uint64_t>(i));
  }
  const std::size_t before = bookArena.freeChunkBytes();
  // Whole records to a chunk, as a record is not split between two. This holds for the entire
  // bucket only because every record has a 7-byte name and a 100-byte number.
  const std::size_t perChunk = RecordBucket::chunkCapacity() / RecordBucket::recordBytes(7, 100);
  int read = 0;
  std::size_t freedWhileReading = 0;
  bucket.drain([&](const RecordBucket::Record& r) {
    EXPECT_EQ(r.hash, static_cast<std::uint64_t>(read));
    // Counting from zero, this is the second record of the third chunk. If three records fitted in
    // a chunk, the first two chunks would hold 0 to 5 and the sample would be taken at 7. The
    // index must stay below `records`, or the sample is never taken and stays 0.
    if (static_cast<std::size_t>(read) == 2 * perChunk + 1) {
      freedWhileReading = bookArena.freeChunkBytes() - before;
    }
    ++read;
  });
  EXPECT_EQ(read, records);
  EXPECT_EQ(freedWhileReading, 2 * Arena::kChunkSize) << "two chunks read through, two given back";
  EXPECT_TRUE(bucket.empty());
}

TEST_F(RecordBucketTest, MovesEachRecordToThePieceOfItsByte) {
  RecordBucket bucket;
  const std::vector<std::string> names = {"abz", "ab", "ab\xff", "abz", "ab\x01", "ab"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    bucket.add(names[i], std::to_string(i), i);
  }
  std::vector<RecordBucket> pieces(book_file::kPieces);
  // Splits at offset 2, just past the "ab" that all the names share. A name that ends there goes
  // to piece 0, and any other to piece 1 + its byte: 'z' is 122, so "abz" goes to piece 123. The
  // byte counts as unsigned, so 0xff lands in piece 256.
  bucket.moveInto(pieces, 2);
  EXPECT_TRUE(bucket.empty());
  const std::vector<Written> ending = {{"ab", "1", 1}, {"ab", "5", 5}};
  EXPECT_EQ(readBack(pieces[0]), ending) << "names that end at the byte come first";
  const std::vector<Written> z = {{"abz", "0", 0}, {"abz", "3", 3}};
  EXPECT_EQ(readBack(pieces[1 + 'z']), z) << "each piece in file order";
  EXPECT_EQ(readBack(pieces[1 + 0x01]).size(), 1U);
  EXPECT_EQ(readBack(pieces[1 + 0xff]).size(), 1U);
  std::size_t moved = 0;
  for (const RecordBucket& piece : pieces) {
    moved += piece.size();
  }
  EXPECT_EQ(moved, names.size());
}

TEST_F(RecordBucketTest, FindsTheBeginningEveryNameShares) {
  const std::string l(20, 'l');  // a beginning longer than two words of eight bytes
  const struct {
    std::vector<std::string> names;
    // A lower bound that has to be true of every name in the case; the answer may equal it, as for
    // "abq", "abr" and "abqq", or exceed it.
    std::size_t from;  // what every name is known to share when it is added
    // Never more than the shortest name: "abcd" and "abc" share 3, and a single name shares its
    // whole length.
    std::size_t shared;
  } cases[] = {
      {{"abcx", "abcy"}, 0, 3},
      {{"abcd", "abc"}, 0, 3},
      {{"abc", "abcd", "abcde"}, 1, 3},
      {{"same", "same"}, 0, 4},
      {{"x", "y"}, 0, 0},
      {{"abq", "abr", "abqq"}, 2, 2},
      {{"", "a"}, 0, 0},
      {{"only"}, 0, 4},
      {{"01234567", "01234567"}, 0, 8},
      {{"0123456x", "0123456y"}, 0, 7},
      {{"01234567x", "01234567y"}, 0, 8},
      {{l + "a", l + "b", l + "c"}, 0, 20},
      {{l + "ab", l + "ab", l}, 0, 20},
      {{l, l + "ab"}, 4, 20},
      {{l + "xyz", l + "xyz", l.substr(0, 15) + "m" + "xyz"}, 3, 15},
      {{l + "a", l.substr(0, 9) + "b", l + "c"}, 0, 9},
      {{"ab" + l, "ab" + l, "aa" + l}, 1, 1},
  };
  for (const auto& c : cases) {
    RecordBucket bucket;
    for (const std::string& name : c.names) {
      bucket.add(name, "", 0, c.from);
    }
    EXPECT_EQ(bucket.sharedLength(), c.shared) << testing::PrintToString(c.names);
  }
}

TEST_F(RecordBucketTest, EachPieceOfASplitKnowsTheBeginningItsNamesShare) {
  const std::string l(30, 'l');
  // Appended rather than added: g++ 12 at -O3 takes "p" + l for an overlapping copy.
  const auto cat = [](std::string a, const std::string& b, const std::string& c = "") {
    return a.append(b).append(c);
  };
  const std::vector<std::string> names = {cat("p", l, "1"), "q",
                                          cat("p", l, "2"), cat("q", l),
                                          cat("p", l, "3"), cat("p", l.substr(0, 12))};
  RecordBucket bucket;
  for (const std::string& name : names) {
    bucket.add(name, "", 0);
  }
  EXPECT_EQ(bucket.sharedLength(), 0U);
  std::vector<RecordBucket> pieces(book_file::kPieces);
  bucket.moveInto(pieces, 0);
  // The shortest name here is "p" and 12 letters, which makes 13, although the other three agree
  // for 31 bytes.
  EXPECT_EQ(pieces[1 + 'p'].sharedLength(), 13U);
  EXPECT_EQ(pieces[1 + 'q'].sharedLength(), 1U);
  std::vector<RecordBucket> deeper(book_file::kPieces);
  // At offset 13 the shortest name has ended and goes to piece 0. The other three have an 'l'
  // there and part only at their last digit, after 1 + 30 bytes.
  pieces[1 + 'p'].moveInto(deeper, 13);
  EXPECT_EQ(deeper[0].sharedLength(), 13U) << "the names that end at the byte";
  EXPECT_EQ(deeper[1 + 'l'].sharedLength(), 31U);
  for (RecordBucket& piece : pieces) {
    piece.clear();
  }
}

TEST_F(RecordBucketTest, MovedWhole) {
  RecordBucket bucket;
  bucket.add("kept", "1", 7);
  // After the move just one bucket may own the chunk; the fixture's count at the end would show
  // one that neither gave back.
  RecordBucket moved(std::move(bucket));
  EXPECT_EQ(readBack(moved), (std::vector<Written>{{"kept", "1", 7}}));
  EXPECT_TRUE(bucket.empty());  // NOLINT(bugprone-use-after-move): a moved-from bucket is empty
}

}  // namespace
