// The floor for loading a book: open phonebook.txt in the working directory and read every line
// with std::getline, keeping nothing. Reads one line of standard input afterwards, as phonebook
// does for its "q".

#include <fstream>
#include <iostream>
#include <string>

int main() {
  std::ifstream file("phonebook.txt");
  std::string line;
  std::size_t lines = 0;
  while (std::getline(file, line)) {
    ++lines;
  }
  std::getline(std::cin, line);
  return lines == 0 ? 1 : 0;
}
