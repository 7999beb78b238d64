// Writes a book file of synthetic entries for the benchmarks.
//
//   make_book N sorted|shuffled SEED FILE
//
// The same arguments always give the same bytes.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "synthetic_book.h"

int main(int argc, char** argv) {
  if (argc != 5 || (std::strcmp(argv[2], "sorted") != 0 && std::strcmp(argv[2], "shuffled") != 0)) {
    std::cerr << "usage: make_book N sorted|shuffled SEED FILE\n";
    return 2;
  }
  const std::string book = syntheticBook(std::atol(argv[1]), std::strcmp(argv[2], "shuffled") == 0,
                                         std::strtoull(argv[3], nullptr, 10));
  std::ofstream out(argv[4], std::ios::binary);
  out.write(book.data(), static_cast<std::streamsize>(book.size()));
  return out.flush() ? 0 : 1;
}
