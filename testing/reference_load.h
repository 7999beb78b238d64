// The book file read record by record with the standard stream reads: a formatted read of the
// count, one character thrown away, then two line reads per record. It is slow but plainly right,
// and the tests hold the program's own loader to the books it gives. It fills any map from a text
// to an entry of two texts, so that the benchmarks' straightforward program reads books the same
// way into standard strings.

#ifndef PHONEBOOK_TESTING_REFERENCE_LOAD_H_
#define PHONEBOOK_TESTING_REFERENCE_LOAD_H_

#include <istream>
#include <string>

template <typename Book>
void referenceLoad(std::istream& file, Book& book) {
  using Text = typename Book::key_type;
  int count = 0;
  file >> count;
  file.get();
  for (int turn = 0; turn < count; ++turn) {
    // Past a failure or the end of the file every turn offers the same default record, so one such
    // turn is enough.
    const bool exhausted = !file.good();
    Text name = "no name";
    Text number = "no number";
    std::getline(file, name);
    std::getline(file, number);
    book.try_emplace(book.end(), name, typename Book::mapped_type{name, number});
    if (exhausted) {
      break;
    }
  }
}

#endif  // PHONEBOOK_TESTING_REFERENCE_LOAD_H_
