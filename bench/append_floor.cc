// The design floor of a load: the book file read by the program's own reader and record loop
// (book_file::readRecords) into the program's own book type, on its arena, but every record
// appended in file order under a comparator that puts each new name last, so that no ordering work
// is done at all. Repeats are kept as entries of their own. What a load costs beyond this is the
// price of its ordering. Reads one line of standard input afterwards, as phonebook does for its
// "q".

#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "book_file.h"
#include "book_file_reader.h"
#include "give_back_whole.h"
#include "phonebook.h"

namespace {

// The last name of the book is less than any other, and nothing else is less than anything: so
// an insert hinted at the end puts the new node to the right of the last, as a true append does,
// and the tree takes the shape a load in name order gives it. (A comparator that is always true
// would make each node the left child of the last, a cheaper shape to rebalance.)
struct LastIsLess {
  const Text* const* last;  // the key of the book's last entry, or null
  bool operator()(const Text& a, const Text& /*b*/) const { return &a == *last; }
};

using FloorBook = std::map<Text, Entry, LastIsLess, ArenaAllocator<std::pair<const Text, Entry>>>;

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  {
    // Huge pages from the start: phonebook allows them once its budget has room, which a book of
    // any size the floor is measured on has within its first megabytes.
    bookArena.allowHugePages();
    const Text* last = nullptr;
    FloorBook book(LastIsLess{&last});
    book_file::FileSource file("phonebook.txt");
    if (!file.isOpen()) {
      return 1;
    }
    book_file::Reader reader(file, book_file::kBlockSize);
    book_file::readRecords(reader, [&](std::string_view name, std::string_view number) {
      last = book.empty() ? nullptr : &std::prev(book.end())->first;
      book.emplace_hint(book.end(), name, Entry{Text(name), Text(number)});
    });
    giveBackWhole(book);  // as phonebook gives its book back
  }
  std::string line;
  std::getline(std::cin, line);
  return 0;
}
