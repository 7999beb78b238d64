// The radix sort of the keys' numbers, least significant byte first, a pass for each byte but for
// those that every key shares, as the low bytes of short names do.

#include "sort_keys.h"

#include <array>
#include <utility>

namespace book_file {

void radixSort(std::vector<SortKey>& keys, std::vector<SortKey>& scratch) {
  constexpr int kBytes = 8;
  const std::size_t n = keys.size();
  const auto byteOf = [](const SortKey& k, int b) {
    return static_cast<std::size_t>((k.eight >> (8 * b)) & 0xFF);
  };
  std::array<std::array<std::uint32_t, 256>, kBytes> counts{};
  for (const SortKey& k : keys) {
    for (int b = 0; b < kBytes; ++b) {
      ++counts[b][byteOf(k, b)];
    }
  }
  // As large as keys may grow, so that the copy never takes more than its first use counted.
  scratch.reserve(keys.capacity());
  scratch.resize(n);
  bool inScratch = false;
  for (int b = 0; b < kBytes && n > 1; ++b) {
    std::array<std::uint32_t, 256>& count = counts[b];
    const std::vector<SortKey>& from = inScratch ? scratch : keys;
    if (count[byteOf(from.front(), b)] == n) {
      continue;  // every key shares this byte
    }
    std::uint32_t start = 0;
    for (std::uint32_t& c : count) {
      start += std::exchange(c, start);
    }
    std::vector<SortKey>& to = inScratch ? keys : scratch;
    for (const SortKey& k : from) {
      to[count[byteOf(k, b)]++] = k;
    }
    inScratch = !inScratch;
  }
  if (inScratch) {
    keys.swap(scratch);
  }
}

}  // namespace book_file
