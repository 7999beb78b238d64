// Fuzzes the whole dialogue: the input is split into a book file and the keystrokes typed at the
// program, and says where its streams fail. The program's output must be, byte for byte, what the
// plain model of the dialogue writes (testing/dialogue_model.h); the book must keep its invariants;
// and the run must end within one screen per keystroke plus one.
//
// The input's first byte is a quarter of the book file's size (255: no book file); the second says
// where the streams fail: its two low bits choose the input (1), the output (2), both (3) or
// neither (0), and the rest the place, a keystroke of the input or a 16th of the output. A read
// that fails ends the dialogue as the end of the input does; output that cannot be written is lost
// from there on.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>

#include "book_invariants.h"
#include "dialogue_model.h"
#include "expected_dialogue.h"
#include "failing_input.h"

namespace {

std::size_t count(std::string_view text, std::string_view piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string_view::npos;
       at = text.find(piece, at + 1)) {
    ++n;
  }
  return n;
}

// Output that takes `room` bytes and refuses the rest, as a full disk does.
class FailingOutput : public std::streambuf {
 public:
  explicit FailingOutput(std::size_t room) : room_(room) {}
  const std::string& written() const { return written_; }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const auto take = std::min<std::size_t>(static_cast<std::size_t>(n), room_ - written_.size());
    written_.append(s, take);
    return static_cast<std::streamsize>(take);
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      return traits_type::not_eof(c);
    }
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }

 private:
  std::size_t room_;     // bytes the output takes in all
  std::string written_;  // what it took
};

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
  if (size < 2) {
    return 0;
  }
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t bookSize = std::min<std::size_t>(rest.size(), data[0] * 4U);
  const bool inputFails = (data[1] & 1) != 0;
  const bool outputFails = (data[1] & 2) != 0;
  const std::size_t place = data[1] >> 2;
  const std::string bookFile(rest.substr(0, bookSize));
  const std::string_view keys = rest.substr(bookSize);

  // A first byte of 255 leaves the book file out, which loads as an empty one would.
  const bool noFile = data[0] == 255;
  if (noFile) {
    std::remove("phonebook.txt");
  } else if (FILE* f = std::fopen("phonebook.txt", "wb")) {
    std::fwrite(bookFile.data(), 1, bookFile.size(), f);
    std::fclose(f);
  } else {
    std::abort();
  }

  const std::size_t readable = inputFails ? place : std::string_view::npos;
  const std::size_t room = outputFails ? 16 * place : std::string::npos;
  // A place within the keys, or just after the last, has the read there fail; past them the input
  // ends.
  void (*const fail)() = readable <= keys.size() ? testing_support::throwReadError : nullptr;
  testing_support::FailingInput inBuffer(std::string(keys.substr(0, readable)), fail);
  FailingOutput outBuffer(room);
  std::istream in(&inBuffer);
  std::ostream out(&outBuffer);
  Phonebook phonebook(in, out);
  phonebook.run();

  checkBook(phonebook.entries);
  checkCursor(phonebook);
  const std::string& shown = outBuffer.written();
  if (count(shown, testing_support::kMenu) > keys.size() + 1) {
    std::abort();  // more screens than keystrokes can pay for
  }

  const std::string expected =
      testing_support::DialogueModel(noFile ? "" : bookFile,
                                     keys.substr(0, std::min(readable, keys.size())))
          .run();
  if (shown != expected.substr(0, std::min(room, expected.size()))) {
    std::abort();
  }
  return 0;
}
