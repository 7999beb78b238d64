// Fuzzes the whole dialogue: the input is split into a book file and the
// keystrokes typed at the program. The program's output must be, byte for
// byte, what a plain model of the dialogue writes (a sorted vector searched
// linearly, reading the keystrokes by hand); the book must keep its
// invariants; and the run must end within one screen per keystroke plus one.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "book_invariants.h"
#include "reference_load.h"

namespace {

constexpr std::string_view kMenu =
    "--------------------------------------------------\n"
    "  next      search  edit    quit\n"
    "  previous  add     delete\n"
    "--------\n"
    "choice: ";

// The dialogue written out the slow, obvious way.
class Model {
 public:
  Model(const Phonebook::Book& loaded, std::string_view keys) : keys_(keys) {
    for (const auto& [name, entry] : loaded) {
      book_.emplace_back(name, entry.number);
    }
  }

  std::string run() {
    for (bool done = false; !done;) {
      if (!book_.empty()) {
        out_ += book_[cur_].first + "\n" + book_[cur_].second + "\n";
      }
      out_ += kMenu;
      char choice = 'q';
      if (!readChoice(choice)) {
        out_ += "\n";
      }
      done = handle(choice);
      out_ += "\n";
    }
    return out_;
  }

 private:
  static bool isSpace(char c) { return c != '\0' && std::strchr(" \t\n\v\f\r", c) != nullptr; }
  bool good() const { return !ended_ && !failed_; }

  bool readChoice(char& choice) {
    if (!good()) {
      failed_ = true;
      return false;
    }
    while (pos_ < keys_.size() && isSpace(keys_[pos_])) {
      ++pos_;
    }
    if (pos_ == keys_.size()) {
      ended_ = failed_ = true;
      return false;
    }
    choice = keys_[pos_++];
    if (pos_ == keys_.size()) {
      ended_ = failed_ = true;  // the thrown-away character is missing
    } else {
      ++pos_;
    }
    return true;
  }

  std::string readLine() {
    if (!good()) {
      failed_ = true;
      return "";
    }
    const std::size_t feed = keys_.find('\n', pos_);
    if (feed == std::string_view::npos) {
      ended_ = true;
      failed_ = pos_ == keys_.size();
      std::string line(keys_.substr(pos_));
      pos_ = keys_.size();
      return line;
    }
    std::string line(keys_.substr(pos_, feed - pos_));
    pos_ = feed + 1;
    return line;
  }

  std::size_t lowerBound(const std::string& name) const {
    return static_cast<std::size_t>(
        std::lower_bound(book_.begin(), book_.end(), name,
                         [](const auto& entry, const std::string& n) { return entry.first < n; }) -
        book_.begin());
  }

  bool handle(char choice) {
    switch (choice) {
      case 'n':
        if (!book_.empty()) cur_ = (cur_ + 1) % book_.size();
        return false;
      case 's': {
        out_ += "name: ";
        const std::string name = readLine();
        for (std::size_t i = 0; i < book_.size(); ++i) {
          if (book_[i].first == name) cur_ = i;
        }
        return false;
      }
      case 'a': {
        out_ += "new name: ";
        std::string name = readLine();
        out_ += "phone number: ";
        std::string number = readLine();
        const std::size_t at = lowerBound(name);
        if (at == book_.size() || book_[at].first != name) {
          book_.insert(book_.begin() + static_cast<std::ptrdiff_t>(at), {name, number});
        }
        cur_ = at;
        return false;
      }
      case 'e':
        if (!book_.empty()) {
          out_ += "new number: ";
          book_[cur_].second = readLine();
        }
        return false;
      case 'p':
      case 'd':
        out_ += "Not yet implemented\n";
        return false;
      case 'q':
        out_ += "Saving not yet implemented\n";
        return true;
      default:
        return false;
    }
  }

  std::vector<std::pair<std::string, std::string>> book_;  // in name order
  std::size_t cur_ = 0;                                    // index of the current entry
  std::string_view keys_;                                  // everything typed
  std::size_t pos_ = 0;                                    // next keystroke
  bool ended_ = false;   // a read has met the end of the keystrokes
  bool failed_ = false;  // a read has failed
  std::string out_;      // what the dialogue wrote
};

std::size_t count(std::string_view text, std::string_view piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string_view::npos;
       at = text.find(piece, at + 1)) {
    ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The dialogue reads phonebook.txt from the working directory.
  char dir[] = "/tmp/phonebook-fuzz-XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) {
    std::abort();
  }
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
  if (count(shown, kMenu) > keys.size() + 1) {
    std::abort();  // more screens than keystrokes can pay for
  }

  std::istringstream file(bookFile);
  Phonebook::Book loaded;
  referenceLoad(file, loaded);
  if (shown != Model(loaded, keys).run()) {
    std::abort();
  }
  return 0;
}
