// The book file: a count, one separator character, then `count` records of
// a name line and a number line. It is read once at start and never written.

#include <fstream>
#include <ostream>
#include <string>

#include "phonebook.h"

void Phonebook::load(const std::string& fileName) {
  std::ifstream file(fileName);
  if (!file.is_open()) {
    return;
  }

  // A file with no count at all leaves this 0, which gives an empty book.
  // A count with no digits also reads as 0; one out of range reads as the
  // nearest 32-bit limit, with the stream failed.
  int count = 0;
  file >> count;
  file.get();  // the separator, whatever it is; normally the count's line feed

  for (int turn = 0; turn < count; ++turn) {
    // Once the stream has failed or met the end of the file, every line read
    // leaves its text alone, so this turn and all later ones offer the same
    // default record. Stopping after the first of them gives the same book
    // and spares up to 2^31 useless turns.
    const bool exhausted = !file.good();
    std::string name = "no name";
    std::string number = "no number";
    std::getline(file, name);
    std::getline(file, number);
    // The end hint makes a file in name order load by appending.
    entries.try_emplace(entries.end(), name, Entry{name, std::move(number)});
    if (exhausted) {
      break;
    }
  }
  current = entries.begin();
}

void Phonebook::save(const std::string& /*fileName*/) {
  out_ << "Saving not yet implemented\n";
}
