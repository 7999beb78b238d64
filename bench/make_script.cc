// Writes the command script that times the dialogue's turns on a book file.
//
//   make_script TURNS BOOK_FILE SCRIPT_FILE

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "synthetic_book.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: make_script TURNS BOOK_FILE SCRIPT_FILE\n";
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::ostringstream book;
  if (!(book << in.rdbuf())) {
    std::cerr << "make_script: cannot read " << argv[2] << "\n";
    return 1;
  }
  const std::string script = commandScript(book.str(), std::atol(argv[1]));
  std::ofstream out(argv[3], std::ios::binary);
  out.write(script.data(), static_cast<std::streamsize>(script.size()));
  return out.flush() ? 0 : 1;
}
