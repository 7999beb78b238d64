// The sort of the records set aside within a bucket: each record's key is eight bytes of its name
// as a number, sorted by a radix sort, and the keys that those do not part ordered by their whole
// names.

#ifndef PHONEBOOK_SORT_KEYS_H_
#define PHONEBOOK_SORT_KEYS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace book_file {

// A record's place in a sort: eight of its name's bytes, and the record.
// The eight bytes spare most reads of the records (ledger: sort-key-eight-bytes).
struct SortKey {
  std::uint64_t eight;  // the name's bytes from those that its bucket fixes on (eightBytesAt)
  const char* record;   // the record, where it lies
};

// Eight bytes of `name` from `from` on, as a number that orders like them.
// A smaller number means a smaller name, and only equal numbers need the whole names. Bytes past
// the name's end count as 0.
inline std::uint64_t eightBytesAt(std::string_view name, std::size_t from) {
  // A byte at a time, whatever the machine's byte order and however short the name.
  std::uint64_t bytes = 0;
  for (std::size_t i = from; i < from + 8; ++i) {
    bytes = (bytes << 8) | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0U);
  }
  return bytes;
}

// Orders `keys` by their numbers, keeping the order of keys with equal ones.
// `scratch` is room for a copy, and at least as large as keys' capacity once called.
void radixSort(std::vector<SortKey>& keys, std::vector<SortKey>& scratch);

// The longest run of keys that an insertion sort orders.
inline constexpr std::ptrdiff_t kInsertionRun = 16;
// The most keys that are sorted by comparisons alone.
inline constexpr std::size_t kFewKeys = 64;

// Orders `keys` by the names that `nameOf(record)` gives from byte `depth` on.
// Keys of one name stay in the order they came. They are ordered by their numbers first, then each
// run that the numbers do not part by its names.
// REQUIRES: each key's number is eightBytesAt(its name, depth); `scratch` as above.
template <typename NameOf>
void sortKeys(std::vector<SortKey>& keys, std::vector<SortKey>& scratch, std::size_t depth,
              NameOf nameOf) {
  // A radix sort rather than comparisons (ledger: radix-sorted-keys); its passes cost a table of
  // counts each, which few keys do not pay for: those are one run.
  const bool oneRun = keys.size() <= kFewKeys;
  if (!oneRun) {
    radixSort(keys, scratch);
  }
  // The keys of equal numbers are ordered by their names, which the sorts here keep in the order
  // they came where equal.
  const auto less = [depth, nameOf](const SortKey& a, const SortKey& b) {
    if (a.eight != b.eight) {
      return a.eight < b.eight;
    }
    return nameOf(a.record).substr(depth) < nameOf(b.record).substr(depth);
  };
  for (auto run = keys.begin(); run != keys.end();) {
    auto end = run + 1;
    while (end != keys.end() && (oneRun || end->eight == run->eight)) {
      ++end;
    }
    if (end - run <= kInsertionRun) {
      // An insertion sort, stable too, and without stable_sort's buffer.
      for (auto at = run + 1; at < end; ++at) {
        const SortKey key = *at;
        auto to = at;
        for (; to != run && less(key, to[-1]); --to) {
          *to = to[-1];
        }
        *to = key;
      }
    } else {
      std::stable_sort(run, end, less);
    }
    run = end;
  }
}

}  // namespace book_file

#endif  // PHONEBOOK_SORT_KEYS_H_
