// The phone book written the straightforward way, as the baseline the benchmarks hold phonebook's
// memory and time to: the book file read record by record with the standard stream reads into a
// std::map of std::string with the standard allocator, and the same dialogue on the standard
// streams, whose menu it takes from the tests. It gives the same output as phonebook for any book
// and any input.

#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <string_view>

#include "expected_dialogue.h"
#include "reference_load.h"

namespace {

struct PlainEntry {
  std::string name;
  std::string number;
};

using PlainBook = std::map<std::string, PlainEntry>;

std::string readLine() {
  std::string line;
  std::getline(std::cin, line);
  return line;
}

void showScreen(const PlainBook& book, PlainBook::iterator current) {
  if (!book.empty()) {
    std::cout << current->second.name << std::endl << current->second.number << std::endl;
  }
  // The screen's own flushes: at the end of the line of each rule.
  const std::string_view menu = testing_support::kMenu;
  const std::size_t afterLongRule = menu.find('\n') + 1;
  const std::size_t afterShortRule = menu.rfind('\n') + 1;
  std::cout << menu.substr(0, afterLongRule) << std::flush
            << menu.substr(afterLongRule, afterShortRule - afterLongRule) << std::flush
            << menu.substr(afterShortRule);
}

// Carries out one command; true for quit.
bool handle(char choice, PlainBook& book, PlainBook::iterator& current) {
  switch (choice) {
    case 'n':
      if (!book.empty() && ++current == book.end()) {
        current = book.begin();
      }
      return false;
    case 's': {
      std::cout << "name: ";
      const auto found = book.find(readLine());
      if (found != book.end()) {
        current = found;
      }
      return false;
    }
    case 'a': {
      std::cout << "new name: ";
      std::string name = readLine();
      std::cout << "phone number: ";
      std::string number = readLine();
      current = book.try_emplace(name, PlainEntry{name, number}).first;
      return false;
    }
    case 'e':
      if (!book.empty()) {
        std::cout << "new number: ";
        current->second.number = readLine();
      }
      return false;
    case 'p':
    case 'd':
      std::cout << "Not yet implemented\n";
      return false;
    case 'q':
      std::cout << "Saving not yet implemented\n";
      return true;
    default:
      return false;
  }
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  PlainBook book;
  if (std::ifstream file("phonebook.txt"); file.is_open()) {
    referenceLoad(file, book);
  }
  auto current = book.begin();
  for (bool done = false; !done;) {
    showScreen(book, current);
    char choice = 0;
    if (std::cin >> choice) {
      std::cin.get();
    } else {
      std::cout << std::endl;
      choice = 'q';
    }
    done = handle(choice, book, current);
    std::cout << std::endl;
  }
  return 0;
}
