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

// Write past a text that was given back and handed out again, with another after it: the reused
// text is the program's to use, all of it, and its red zone is still there.
void overrunOfReused() {
  const Text keep(kLong);
  auto first = std::make_unique<Text>(47, 'f');
  const char* bytes = first->data();
  first.reset();
  Text text(47, 'o');
  const Text next(kLong);
  if (text.data() != bytes) {
    std::puts("not reused");
    return;
  }
  for (char& c : text) {
    c = 'r';
  }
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
  const struct {
    std::string_view name;
    void (*make)();
  } kMistakes[] = {
      {"overrun", [] { overrun(false); }},
      {"overrun-into-next", [] { overrun(true); }},
      {"overrun-of-reused", overrunOfReused},
      {"text-given-back", textGivenBack},
      {"node-after-book", [] { afterTheBook(true); }},
      {"text-after-book", [] { afterTheBook(false); }},
      {"chunk-given-back", chunkGivenBack},
      {"uninitialised", uninitialised},
  };
  const std::string_view asked = argc > 1 ? argv[1] : "";
  for (const auto& mistake : kMistakes) {
    if (mistake.name == asked) {
      mistake.make();
      return 0;
    }
  }
  std::fputs("usage: memory_probe MISTAKE, one of:", stderr);
  for (const auto& mistake : kMistakes) {
    std::fprintf(stderr, " %.*s", static_cast<int>(mistake.name.size()), mistake.name.data());
  }
  std::fputs("\n", stderr);
  return 2;
}
