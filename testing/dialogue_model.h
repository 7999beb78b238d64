// The dialogue written out the slow, obvious way: the book file read record by record, the book a
// sorted vector searched linearly, the keystrokes read by hand. The tests and the fuzzer hold the
// program to it byte for byte.

#ifndef PHONEBOOK_TESTING_DIALOGUE_MODEL_H_
#define PHONEBOOK_TESTING_DIALOGUE_MODEL_H_

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "expected_dialogue.h"
#include "phonebook.h"
#include "reference_load.h"
#include "test_types.h"

namespace testing_support {

class DialogueModel {
 public:
  // A run on the book file `bookFile` with `keys` typed.
  DialogueModel(const std::string& bookFile, std::string_view keys) : keys_(keys) {
    std::istringstream file(bookFile);
    Phonebook::Book loaded;
    referenceLoad(file, loaded);
    for (const auto& [name, entry] : loaded) {
      book_.emplace_back(name, entry.number);
    }
  }

  // Everything the run writes.
  std::string run() {
    for (bool done = false; !done;) {
      out_ += book_.empty() ? screen() : screen(book_[cur_].first, book_[cur_].second);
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

  Pairs book_;             // in name order
  std::size_t cur_ = 0;    // index of the current entry
  std::string_view keys_;  // everything typed
  std::size_t pos_ = 0;    // next keystroke
  bool ended_ = false;     // a read has met the end of the keystrokes
  bool failed_ = false;    // a read has failed
  std::string out_;        // what the dialogue wrote
};

}  // namespace testing_support

#endif  // PHONEBOOK_TESTING_DIALOGUE_MODEL_H_
