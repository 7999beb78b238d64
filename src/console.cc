// The console dialogue: one screen and one command per turn.

#include <iostream>
#include <string>
#include <string_view>

#include "phonebook.h"

namespace {

constexpr const char* kBookFile = "phonebook.txt";
constexpr std::string_view kLongRule = "--------------------------------------------------";
constexpr std::string_view kShortRule = "--------";
// The menu lines carry their own line feeds, so they are not flushed.
constexpr std::string_view kMenu =
    "  next      search  edit    quit\n"
    "  previous  add     delete\n";

// Whether a read of `in` may wait for the answer to the prompt just written to `out`: the prompt
// has reached the output. A read would flush `in`'s tie first, while `in` is good; this does it
// here, so that a flush that fails is seen before the read, which would wait for an answer to a
// prompt nobody saw.
bool promptReached(std::istream& in, const std::ostream& out) {
  if (in.good() && in.tie() != nullptr) {
    in.tie()->flush();
  }
  return !out.fail();
}

// Reads the text typed after the prompt just written to `out` (a name or a number), up to its line
// feed, into a fresh text; an exhausted input, or output that failed, gives empty text. A stream
// swallows what its reads throw and only sets badbit, so a line too long for memory would pass for
// the end of the input: asking the stream to rethrow lets std::bad_alloc reach the program entry,
// while a read error (std::ios::failure) still only ends the input.
Text readTypedText(std::istream& in, const std::ostream& out) {
  Text line;
  if (!promptReached(in, out)) {
    return line;  // the loop ends at the next screen
  }
  try {
    in.exceptions(std::ios::badbit);  // throws at once if the stream is bad
    std::getline(in, line);
  } catch (const std::ios::failure&) {
    in.exceptions(std::ios::goodbit);
    in.setstate(std::ios::failbit);
  }
  in.exceptions(std::ios::goodbit);
  return line;
}

}  // namespace

void Phonebook::run() {
  load(kBookFile);
  bool done = false;
  while (!done) {
    showScreen();
    if (!promptReached(in_, out_)) {
      // The output has failed (a full disk, a closed pipe): nobody can see the dialogue any more,
      // and going on would only eat the input.
      return;
    }
    char choice = 0;
    if (in_ >> choice) {
      in_.get();  // normally the line feed that ended the choice line
    } else {
      // The input has ended or failed, so no choice will ever come: rather than show the screen
      // forever, close the prompt's line and quit.
      out_ << std::endl;
      choice = 'q';
    }
    handleChoice(choice, done);
    out_ << std::endl;
  }
}

void Phonebook::showScreen() {
  if (!entries.empty()) {
    out_ << current->second.name << std::endl;
    out_ << current->second.number << std::endl;
  }
  out_ << kLongRule << std::endl;
  out_ << kMenu;
  out_ << kShortRule << std::endl;
  out_ << "choice: ";
}

void Phonebook::handleChoice(char choice, bool& done) {
  switch (choice) {
    case 'n':
      if (entries.empty()) {
        return;
      }
      if (++current == entries.end()) {
        current = entries.begin();
      }
      return;
    case 's': {
      out_ << "name: ";
      const auto found = entries.find(readTypedText(in_, out_));
      if (found != entries.end()) {
        current = found;
      }
      return;
    }
    case 'a': {
      out_ << "new name: ";
      Text name = readTypedText(in_, out_);
      out_ << "phone number: ";
      Text number = readTypedText(in_, out_);
      // An existing name keeps its entry and number; the cursor goes to it.
      current = entries.try_emplace(name, Entry{name, std::move(number)}).first;
      return;
    }
    case 'e':
      if (entries.empty()) {
        return;
      }
      out_ << "new number: ";
      current->second.number = readTypedText(in_, out_);
      return;
    case 'p':
    case 'd':
      out_ << "Not yet implemented\n";
      return;
    case 'q':
      save(kBookFile);
      done = true;
      return;
    default:
      return;
  }
}
