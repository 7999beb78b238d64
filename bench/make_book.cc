// Writes a book file of synthetic entries for the benchmarks.
//
//   make_book N sorted|shuffled|reversed|repeated SEED FILE [SPREAD]
//
// The same arguments always give the same bytes. The names spread as SPREAD says, one of the
// names of synthetic_book.h's spreads; "names" if it is left out. "repeated" writes N / 2 records
// in name order, then the same again, shuffled.

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "synthetic_book.h"

int main(int argc, char** argv) {
  Order order = Order::kSorted;
  Spread spread = Spread::kNames;
  if ((argc != 5 && argc != 6) || !orderNamed(argv[2], order) ||
      (argc == 6 && !spreadNamed(argv[5], spread))) {
    std::cerr << "usage: make_book N";
    const char* separator = " ";
    for (const std::string& name : orderNames()) {
      std::cerr << separator << name;
      separator = "|";
    }
    std::cerr << " SEED FILE [SPREAD]\nspreads:";
    for (const std::string& name : spreadNames()) {
      std::cerr << ' ' << name;
    }
    std::cerr << '\n';
    return 2;
  }
  const std::string book =
      syntheticBook(std::atol(argv[1]), order, spread, std::strtoull(argv[3], nullptr, 10));
  std::ofstream out(argv[4], std::ios::binary);
  out.write(book.data(), static_cast<std::streamsize>(book.size()));
  return out.flush() ? 0 : 1;
}
