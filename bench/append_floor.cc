// The design floor of a load: the book file read by the program's own reader into the program's
// own book type, on its arena, but every record appended in file order under a comparator that
// puts each new name last, so that no ordering work is done at all. Repeats are kept as entries of
// their own. What a load costs beyond this is the price of its ordering. Reads one line of standard
// input afterwards, as phonebook does for its "q".

#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <string_view>

#include "book_file.h"
#include "book_file_reader.h"
#include "phonebook.h"

namespace {

// Every name is less than every other, so that an insert hinted at the end always appends.
struct AlwaysLess {
  bool operator()(const Text& /*a*/, const Text& /*b*/) const { return true; }
};

using FloorBook = std::map<Text, Entry, AlwaysLess, ArenaAllocator<std::pair<const Text, Entry>>>;

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  {
    FloorBook book;
    std::ifstream file("phonebook.txt");
    book_file::Reader reader(file, book_file::kBlockSize);
    const int count = reader.readCount();
    reader.skipByte();
    for (int turn = 0; turn < count; ++turn) {
      const bool exhausted = !reader.good();
      std::string_view name = "no name";
      std::string_view number = "no number";
      reader.readRecord(name, number);
      book.emplace_hint(book.end(), name, Entry{Text(name), Text(number)});
      if (exhausted) {
        break;
      }
    }
    const Arena::NoReuse going(bookArena);
    book.clear();
  }
  std::string line;
  std::getline(std::cin, line);
  return 0;
}
