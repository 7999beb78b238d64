#include "synthetic_book.h"

#include <algorithm>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

namespace {

// A small generator with a fixed definition, so that books are the same whichever standard library
// builds this.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::uint64_t below(std::uint64_t n) { return next() % n; }

 private:
  std::uint64_t state_;  // advances by a fixed odd step per draw
};

std::string word(SplitMix64& rng, int syllables) {
  static const char* const kOnsets[] = {"b", "br", "c", "d", "f", "g",  "h", "j", "k", "l",
                                        "m", "n",  "p", "r", "s", "st", "t", "v", "w", "z"};
  static const char* const kVowels[] = {"a", "e", "i", "o", "u", "ai", "ea", "ou"};
  std::string w;
  for (int i = 0; i < syllables; ++i) {
    w += kOnsets[rng.below(std::size(kOnsets))];
    w += kVowels[rng.below(std::size(kVowels))];
  }
  w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

std::string digits(SplitMix64& rng, int n) {
  std::string d;
  for (int i = 0; i < n; ++i) {
    d += static_cast<char>('0' + rng.below(10));
  }
  return d;
}

std::string alphanumerics(SplitMix64& rng, int n) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += kChars[rng.below(sizeof kChars - 1)];
  }
  return s;
}

// A byte drawn evenly from every value but the line feed.
char anyByte(SplitMix64& rng) {
  const auto b = static_cast<unsigned char>(rng.below(255));
  return static_cast<char>(b >= '\n' ? b + 1 : b);
}

constexpr const char* kSpreadNames[] = {"names", "even", "surnames", "pairs", "prefix", "digits",
                                        "bytes", "few",  "nested",   "chain", "long",   "mega",
                                        "huge",  "wide", "step",     "tails", "widest"};
static_assert(std::size(kSpreadNames) == static_cast<std::size_t>(Spread::kWidest) + 1);

constexpr const char* kOrderNames[] = {"sorted", "shuffled", "reversed", "repeated"};
static_assert(std::size(kOrderNames) == static_cast<std::size_t>(Order::kRepeated) + 1);

// The size of every name and number of a spread that fixes it, else 0.
constexpr std::size_t fixedTextSize(Spread spread) {
  switch (spread) {
    case Spread::kWide:
      return 247;
    case Spread::kStep:
      return 39;
    case Spread::kWidest:
      return 256;
    default:
      return 0;
  }
}

// kTails' names: this beginning, then the 6 digits of a number below a million. Stepping by a
// number prime to a million from a random start gives a million distinct names, out of name order.
constexpr char kTailsBeginning[] = "Department of Names, Numbers and Their Records, Section 07, ";
static_assert(sizeof kTailsBeginning - 1 == 60);
constexpr std::uint64_t kTailNumbers = 1'000'000;
constexpr std::uint64_t kTailsStep = 387'149;
static_assert(std::gcd(kTailsStep, kTailNumbers) == 1);

std::string tailsName(std::uint64_t start, long made) {
  const std::string tail =
      std::to_string((start + static_cast<std::uint64_t>(made) * kTailsStep) % kTailNumbers);
  return kTailsBeginning + std::string(6 - tail.size(), '0') + tail;
}

// A name of kNested: at each of these ends, a segment of filler closed by one of two bytes, so
// that names first differ at one of the ends and share everything before it.
std::string nestedName(SplitMix64& rng) {
  static constexpr std::size_t kEnds[] = {7, 15, 30, 60, 100, 150, 200, 250, 300};
  std::string name;
  for (const std::size_t end : kEnds) {
    name.append(end - 1 - name.size(), 'n');
    name += rng.below(2) == 0 ? 'a' : 'b';
  }
  return name + digits(rng, 2);
}

// Names as an enumeration's, and back.
template <typename E, std::size_t N>
bool named(const char* const (&names)[N], const std::string& name, E& e) {
  for (std::size_t i = 0; i < N; ++i) {
    if (name == names[i]) {
      e = static_cast<E>(i);
      return true;
    }
  }
  return false;
}

}  // namespace

const char* spreadName(Spread spread) { return kSpreadNames[static_cast<int>(spread)]; }

bool spreadNamed(const std::string& name, Spread& spread) {
  return named(kSpreadNames, name, spread);
}

std::vector<std::string> spreadNames() {
  return {std::begin(kSpreadNames), std::end(kSpreadNames)};
}

const char* orderName(Order order) { return kOrderNames[static_cast<int>(order)]; }

bool orderNamed(const std::string& name, Order& order) { return named(kOrderNames, name, order); }

std::vector<std::string> orderNames() { return {std::begin(kOrderNames), std::end(kOrderNames)}; }

std::string syntheticBook(long entries, Order order, Spread spread, std::uint64_t seed) {
  SplitMix64 rng(seed);

  // Surnames and given names, so that many names share their first bytes, as in a real directory.
  std::vector<std::string> last(spread == Spread::kSurnames ? 40 : 4000), first(1000);
  for (auto& w : last) w = word(rng, 2 + static_cast<int>(rng.below(2)));
  for (auto& w : first) w = word(rng, 2);
  std::vector<std::string> few(spread == Spread::kFew ? 10 : 0);
  // "Lastname, Firstname", its two draws in a fixed order (the one g++ gives the sum of both), so
  // that every compiler makes the same books.
  const auto person = [&]() {
    const std::size_t given = rng.below(first.size());
    return last[rng.below(last.size())] + ", " + first[given];
  };
  // The same, then a blank and eight digits, drawn first.
  const auto numberedPerson = [&]() {
    const std::string number = digits(rng, 8);
    return person() + " " + number;
  };
  for (auto& w : few) w = person();
  const std::size_t megaText =
      (std::size_t{32} << 20) / static_cast<std::size_t>(std::max(1L, entries));
  // Drawn for these spreads alone, so that the books of the others stay the same for a seed.
  const std::uint64_t tailsStart = spread == Spread::kTails ? rng.below(kTailNumbers) : 0;
  const std::size_t fixedSize = fixedTextSize(spread);
  long made = 0;

  const auto name = [&]() -> std::string {
    switch (spread) {
      case Spread::kNames:
      case Spread::kSurnames:
        return numberedPerson();
      case Spread::kEven:
        return alphanumerics(rng, 16);
      case Spread::kPairs: {
        std::string pair{anyByte(rng), anyByte(rng)};
        return pair + alphanumerics(rng, 6);
      }
      case Spread::kPrefix:
        return "Department of Names " + digits(rng, 8);
      case Spread::kDigits:
        return digits(rng, 10);
      case Spread::kBytes: {
        std::string bytes(4 + rng.below(27), '\0');
        for (char& c : bytes) {
          c = anyByte(rng);
        }
        return bytes;
      }
      case Spread::kFew:
        return few[rng.below(few.size())];
      case Spread::kNested:
        return nestedName(rng);
      case Spread::kChain:
        return std::string(1 + static_cast<std::size_t>(made % 10000), 'a');
      case Spread::kLong:
        return alphanumerics(rng, 200 + static_cast<int>(rng.below(1801)));
      case Spread::kMega:
        return alphanumerics(rng, 8) + std::string(megaText, 'm');
      case Spread::kHuge:
        if (made == 0) {
          return std::string(std::size_t{32} << 20, 'h');
        }
        return numberedPerson();
      case Spread::kWide:
      case Spread::kWidest:
        return alphanumerics(rng, static_cast<int>(fixedSize));
      case Spread::kStep: {
        // At most 23 bytes (three syllables of four, two, two of four, one) before the digits,
        // which keep the names apart.
        const std::string n = person() + " ";
        return n + digits(rng, static_cast<int>(fixedSize - n.size()));
      }
      case Spread::kTails:
        return tailsName(tailsStart, made);
    }
    return {};
  };

  struct Record {
    std::string name, number;
  };
  std::vector<Record> book(static_cast<size_t>(order == Order::kRepeated ? entries / 2 : entries));
  for (auto& r : book) {
    r.name = name();
    r.number = "+1 555 " + digits(rng, 7);
    if (spread == Spread::kMega) {
      r.number.append(megaText, '5');
    }
    if (fixedSize > r.number.size()) {
      r.number += digits(rng, static_cast<int>(fixedSize - r.number.size()));
    }
    ++made;
  }
  switch (order) {
    case Order::kShuffled:
      for (size_t i = book.size(); i > 1; --i) {  // Fisher-Yates
        std::swap(book[i - 1], book[rng.below(i)]);
      }
      break;
    case Order::kSorted:
    case Order::kReversed:
    case Order::kRepeated: {
      // std::string compares through char_traits<char>, as unsigned bytes, like the book.
      std::stable_sort(book.begin(), book.end(),
                       [](const Record& a, const Record& b) { return a.name < b.name; });
      if (order == Order::kReversed) {
        std::reverse(book.begin(), book.end());
      }
      if (order == Order::kRepeated) {
        std::vector<Record> again = book;
        for (size_t i = again.size(); i > 1; --i) {  // Fisher-Yates
          std::swap(again[i - 1], again[rng.below(i)]);
        }
        book.insert(book.end(), std::make_move_iterator(again.begin()),
                    std::make_move_iterator(again.end()));
      }
      break;
    }
  }

  std::string file = std::to_string(book.size()) + "\n";
  for (const auto& r : book) {
    file += r.name;
    file += '\n';
    file += r.number;
    file += '\n';
  }
  return file;
}

std::string commandScript(const std::string& book, long turns) {
  const std::size_t nameStart = book.find('\n') + 1;
  const std::string firstName = book.substr(nameStart, book.find('\n', nameStart) - nameStart);
  const std::string commands[] = {"n\n", "s\n" + firstName + "\n", "s\nNobody\n", "x\n"};
  std::string script;
  for (long i = 0; i < turns; ++i) {
    script += commands[i % 4];
  }
  return script + "q\n";
}
