// The phone book: names with one number each, kept in name order, with a cursor on the entry on
// show. One Phonebook holds the whole program's state; its operations live in two units: the book
// file (load, save) and the console (run, handleChoice).

#ifndef PHONEBOOK_PHONEBOOK_H_
#define PHONEBOOK_PHONEBOOK_H_

#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>

#include "arena_allocator.h"

// A name or a number: raw bytes, never trimmed, folded or parsed, and possibly empty.
// A standard string whose bytes come from the book's arena.
using Text = std::basic_string<char, std::char_traits<char>, ArenaAllocator<char>>;

// One person's record.
struct Entry {
  Text name;
  Text number;
};

class Phonebook {
 public:
  // The book keyed by name.
  // Text compares through char_traits<char>, that is as unsigned bytes: "Zoe" < "adam",
  // "Al" < "Alice", "" first. Its nodes come from the same arena as its texts (see
  // arena_allocator.h).
  using Book = std::map<Text, Entry, std::less<>, ArenaAllocator<std::pair<const Text, Entry>>>;

  // An empty book whose dialogue runs on standard input and output.
  // It reports a book file it could not read on standard error.
  Phonebook();

  // An empty book whose dialogue reads `in` and writes `out`.
  // It reports a book file it could not read on `err` (standard error, when not given). Prompts are
  // flushed only if `in` is tied to `out`.
  // REQUIRES: the streams outlive the Phonebook.
  Phonebook(std::istream& in, std::ostream& out);
  Phonebook(std::istream& in, std::ostream& out, std::ostream& err);

  // `current` points into this object's own `entries`; a copy would point into the original.
  Phonebook(const Phonebook&) = delete;
  Phonebook& operator=(const Phonebook&) = delete;

  // Fills the book from the book file `fileName` and puts the cursor on the first entry.
  // A file that is missing, or is no file the user may read, leaves the book empty, and says
  // nothing. An open that fails for a reason of the system (no descriptor or memory to spare, a
  // device error) leaves it empty too, and a read of the file that fails ends it there, the book
  // keeping what was read: each is said in one line on the error stream, and loadError() tells it.
  // Never writes the file.
  // REQUIRES: the book is empty.
  void load(const std::string& fileName);

  // The system's reason (an errno value) why load() could not open the book file that may be there,
  // or read it to its end; 0 if it did, or if there is no book file to read.
  int loadError() const { return loadError_; }

  // Writes only "Saving not yet implemented" and a line feed.
  // The book file is never written, so changes last for this run alone.
  void save(const std::string& fileName);

  // Loads "phonebook.txt" from the working directory, then runs the dialogue.
  // It shows the screen and carries out one command per turn until quit, until the input ends
  // (which quits too), or until the output fails.
  // REQUIRES: the book is empty, as for load().
  void run();

  // Empties the book and gives its memory back, whole where the arena may.
  // For the end of a run.
  // REQUIRES: the arena holds nothing but this book's entries.
  void giveBack();

  // Carries out the command for `choice`; sets `done` for quit only.
  // Characters that are not commands are ignored.
  void handleChoice(char choice, bool& done);

  // Every entry, by name; the key and the entry's name are always equal.
  Book entries;

  // The entry on show: an entry whenever the book is non-empty, end() only while it is empty.
  // Entries are never removed, so it never dangles.
  Book::iterator current = entries.end();

 private:
  // Writes the current entry, if any, the menu and the choice prompt.
  void showScreen();

  std::istream& in_;   // where choices and typed lines come from
  std::ostream& out_;  // where screens, prompts and messages go
  std::ostream& err_;  // where a book file that could not be read is reported
  int loadError_ = 0;  // see loadError()
};

#endif  // PHONEBOOK_PHONEBOOK_H_
