// Fuzzes the whole dialogue: the input is split into a book file and the keystrokes typed at the
// program. The program's output must be, byte for byte, what the plain model of the dialogue writes
// (tests/dialogue_model.h); the book must keep its invariants; and the run must end within one
// screen per keystroke plus one.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

#include "book_invariants.h"
#include "dialogue_model.h"
#include "expected_dialogue.h"

namespace {

std::size_t count(std::string_view text, std::string_view piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string_view::npos;
       at = text.find(piece, at + 1)) {
    ++n;
  }
  return n;
}

// The scratch working directory, removed when the fuzzer exits.
std::string scratch;

void removeScratch() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The dialogue reads phonebook.txt from the working directory.
  std::string dir = (std::filesystem::temp_directory_path() / "phonebook-fuzz-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr || chdir(dir.c_str()) != 0) {
    std::abort();
  }
  scratch = dir;
  std::atexit(removeScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte says how much of the rest is the book file.
  if (size == 0) {
    return 0;
  }
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t bookSize = std::min<std::size_t>(rest.size(), data[0] * 4U);
  const std::string bookFile(rest.substr(0, bookSize));
  const std::string_view keys = rest.substr(bookSize);

  if (FILE* f = std::fopen("phonebook.txt", "wb")) {
    std::fwrite(bookFile.data(), 1, bookFile.size(), f);
    std::fclose(f);
  } else {
    std::abort();
  }

  std::istringstream in{std::string(keys)};
  std::ostringstream out;
  Phonebook phonebook(in, out);
  phonebook.run();

  checkBook(phonebook.entries);
  checkCursor(phonebook);
  const std::string shown = out.str();
  if (count(shown, testing_support::kMenu) > keys.size() + 1) {
    std::abort();  // more screens than keystrokes can pay for
  }

  if (shown != testing_support::DialogueModel(bookFile, keys).run()) {
    std::abort();
  }
  return 0;
}
