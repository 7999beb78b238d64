// What the dialogue is expected to show, written out once for the tests and the fuzzer: the menu
// and its screens, the quit text, and a small book and its screens. Nothing here needs GoogleTest,
// so that the fuzzer can include it.

#ifndef PHONEBOOK_TESTING_EXPECTED_DIALOGUE_H_
#define PHONEBOOK_TESTING_EXPECTED_DIALOGUE_H_

#include <string>
#include <string_view>

namespace testing_support {

// The menu under every screen, and the prompt for the choice.
inline constexpr std::string_view kMenu =
    "--------------------------------------------------\n"
    "  next      search  edit    quit\n"
    "  previous  add     delete\n"
    "--------\n"
    "choice: ";

// The screen of an empty book.
inline std::string screen() { return std::string(kMenu); }

// The screen with an entry on show.
inline std::string screen(std::string_view name, std::string_view number) {
  return std::string(name) + "\n" + std::string(number) + "\n" + std::string(kMenu);
}

// The output of a quit turn after the screen: message, then an empty line.
inline const std::string kQuit = "Saving not yet implemented\n\n";

// A book file of three entries out of name order, and its screens.
inline const std::string kThreeBook = "3\nBob\n555 0199\nCy\n555 0142\nAnn\n555 0100\n";
inline const std::string kAnn = screen("Ann", "555 0100");
inline const std::string kBob = screen("Bob", "555 0199");
inline const std::string kCy = screen("Cy", "555 0142");
inline const std::string kEmpty = screen();

}  // namespace testing_support

#endif  // PHONEBOOK_TESTING_EXPECTED_DIALOGUE_H_
