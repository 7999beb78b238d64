// Makes one mistake with the book's memory, named by its argument, so that a test can check that
// AddressSanitizer or memcheck reports it. Each mistake is one the arena's own bookkeeping could
// hide from the tools: its memory never goes through malloc object by object.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "arena.h"
#include "phonebook.h"

namespace {

// Accesses through volatile pointers, so that the compiler keeps them.
void writeByte(char* p) { *static_cast<volatile char*>(p) = 'X'; }
char readByte(const char* p) { return *static_cast<const volatile char*>(p); }

const std::string_view kLong = "a name too long to be kept inside the string";

// Write the byte just past a text's terminating NUL: past the newest text, or past one that
// another follows. Its 47 bytes and the NUL fill whole 8-byte granules, so that nothing but a red
// zone can lie between it and the next.
void overrun(bool followed) {
  Text text(47, 'o');
  const Text next(followed ? kLong : "");
  writeByte(text.data() + text.size() + 1);
}

// Read a text that waits for reuse, while another keeps its block alive: past its first bytes,
// which hold the free list's link.
void textGivenBack() {
  const Text keep(kLong);
  auto text = std::make_unique<Text>(kLong);
  const char* bytes = text->data();
  text.reset();
  std::printf("%c\n", readByte(bytes + 20));
}

// Read a book's node, or one of its texts, after the book, the last one, has gone.
void afterTheBook(bool node) {
  auto book = std::make_unique<Phonebook::Book>();
  const auto at = book->try_emplace(Text(kLong), Entry{Text(kLong), Text(kLong)}).first;
  const char* bytes = node ? reinterpret_cast<const char*>(&*at) : at->second.name.data();
  book.reset();
  std::printf("%c\n", readByte(bytes));
}

// Write into a scratch chunk once it has been handed back.
void chunkGivenBack() {
  const Text keep(kLong);
  auto* chunk = static_cast<char*>(bookArena.takeChunk());
  bookArena.giveChunk(chunk);
  writeByte(chunk + 100);
}

// Decide on a byte of a text that was never written.
void uninitialised() {
  Text text;
  text.reserve(kLong.size());
  if (readByte(text.data() + 20) == 'x') {
    std::puts("x");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mistake = argc > 1 ? argv[1] : "";
  if (mistake == "overrun") {
    overrun(false);
  } else if (mistake == "overrun-into-next") {
    overrun(true);
  } else if (mistake == "text-given-back") {
    textGivenBack();
  } else if (mistake == "node-after-book") {
    afterTheBook(true);
  } else if (mistake == "text-after-book") {
    afterTheBook(false);
  } else if (mistake == "chunk-given-back") {
    chunkGivenBack();
  } else if (mistake == "uninitialised") {
    uninitialised();
  } else {
    std::fprintf(stderr,
                 "usage: memory_probe overrun|overrun-into-next|text-given-back|node-after-book|"
                 "text-after-book|chunk-given-back|uninitialised\n");
    return 2;
  }
  return 0;
}
