// The program entry: arguments are ignored, and the dialogue runs on the
// standard streams.

#include "phonebook.h"

int main() {
  Phonebook book;
  book.run();
  return 0;
}
