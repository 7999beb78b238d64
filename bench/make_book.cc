// Writes a book file of synthetic entries for the benchmarks.
//
//   make_book N sorted|shuffled|reversed SEED FILE [SPREAD]
//
// The same arguments always give the same bytes. The names spread as SPREAD says, one of the
// names of synthetic_book.h's spreads; "names" if it is left out.

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "synthetic_book.h"

int main(int argc, char** argv) {
  const std::string order = argc > 2 ? argv[2] : "";
  Spread spread = Spread::kNames;
  if ((argc != 5 && argc != 6) ||
      (order != "sorted" && order != "shuffled" && order != "reversed") ||
      (argc == 6 && !spreadNamed(argv[5], spread))) {
    std::cerr << "usage: make_book N sorted|shuffled|reversed SEED FILE "
                 "[SPREAD]\n";
    return 2;
  }
  const Order o = order == "sorted"     ? Order::kSorted
                  : order == "shuffled" ? Order::kShuffled
                                        : Order::kReversed;
  const std::string book =
      syntheticBook(std::atol(argv[1]), o, spread, std::strtoull(argv[3], nullptr, 10));
  std::ofstream out(argv[4], std::ios::binary);
  out.write(book.data(), static_cast<std::streamsize>(book.size()));
  return out.flush() ? 0 : 1;
}
