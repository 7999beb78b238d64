// What the C library's heap holds of the process during a load, from the library's own figures.

#ifndef PHONEBOOK_HEAP_GAUGE_H_
#define PHONEBOOK_HEAP_GAUGE_H_

#include <cstddef>

namespace book_file {

// What a load holds of the heap: what it held before the gauge was made, and how far the heap's
// footprint rose since then. The footprint is the bytes the C library holds from the system, the
// blocks it maps on their own and the holes it keeps after frees included; what it held before the
// load is the process's, as the straightforward program has its own.
// A reading walks the allocator's free lists, which costs as much as a search of a large book where
// the heap has many holes, so it is taken only when a decision needs it; in between, what the load
// took from the heap since bounds how far the footprint may have risen. Where the library gives no
// figures (another allocator, or a memory tool in its place), every byte the load takes counts and
// none given back does.
class HeapGauge {
 public:
  // The mapping threshold and top pad that the gauge sets, which the bound between readings relies
  // on. The threshold is the highest that the library's own rises to, so that a text of up to it is
  // a chunk of the heap rather than whole pages of a mapping of its own, as it is in a program
  // whose threshold has risen once it freed a mapped block; the pad is the library's.
  static constexpr std::size_t kMappingThreshold =
      sizeof(long) == 4 ? std::size_t{512} << 10 : (std::size_t{4} << 20) * sizeof(long);
  static constexpr std::size_t kTopPad = std::size_t{128} << 10;
  // The library's own first mapping threshold.
  static constexpr std::size_t kFirstMappingThreshold = std::size_t{128} << 10;
  static_assert(kFirstMappingThreshold <= kMappingThreshold);

  // A gauge read now, with the library set to the threshold and pad above where it gives figures.
  // `heldBefore` is what the load holds of the heap already.
  explicit HeapGauge(std::size_t heldBefore = 0);

  // The most of the heap's free top that a growth leaves untouched: its pad, a least chunk and a
  // page of rounding. The rest of a free top is memory given back to it.
  static std::size_t untouchedTop();

  // Whether the library gives its figures, in this process, with the settings above.
  bool available() const { return available_; }

  // Reads the footprint afresh, if the library gives it.
  void read();

  // The load took `size` bytes from the heap (an operator new or malloc of that many).
  void took(std::size_t size);
  // The load grew a block by realloc to `size` bytes, doubling it on the way: it may have passed
  // through the heap's chunks to a mapping of its own, and left the heap grown by its top pad.
  void grewTo(std::size_t size) { sinceHeap_ += mappedBytes(size); }

  // Whether the load took anything since the last reading, so that a reading may say less.
  bool stale() const { return available_ && (sinceHeap_ != 0 || sinceMapped_ != 0); }

  // The most the heap may hold now: the last reading, and what the takings since may have added.
  std::size_t held() const { return bound(sinceHeap_, sinceMapped_); }
  // The same, with one more block of `size` bytes taken, and `chunks` bytes of the heap's chunks.
  std::size_t heldWith(std::size_t size, std::size_t chunks = 0) const;

  // What the library takes for a chunk of `size` bytes in its heap: a word of header, rounded to
  // its alignment, at least four words.
  static constexpr std::size_t chunk(std::size_t size) {
    constexpr std::size_t kWord = sizeof(std::size_t);
    constexpr std::size_t kAlign =
        2 * kWord > alignof(std::max_align_t) ? 2 * kWord : alignof(std::max_align_t);
    constexpr std::size_t kLeast = (4 * kWord + kAlign - 1) & ~(kAlign - 1);
    const std::size_t rounded = (size + kWord + kAlign - 1) & ~(kAlign - 1);
    return rounded > kLeast ? rounded : kLeast;
  }

 private:
  // The most the heap may hold with `heap` bytes of chunks and `mapped` of mappings taken since the
  // last reading.
  std::size_t bound(std::size_t heap, std::size_t mapped) const;

  // The bytes of a mapping of its own for a block of `size` bytes.
  static std::size_t mappedBytes(std::size_t size);

  bool available_ = false;       // see available()
  std::size_t heldBefore_;       // what the load held of the heap before the first reading
  std::size_t start_ = 0;        // the footprint at the first reading, but for the part of its
                                 // free top that may be untouched
  std::size_t reading_ = 0;      // the footprint at the last reading
  std::size_t topFree_ = 0;      // the free top of the heap then, which takings use before it grows
  std::size_t sinceHeap_ = 0;    // chunks taken since, of the heap
  std::size_t sinceMapped_ = 0;  // blocks taken since, each mapped on its own, whole pages
};

}  // namespace book_file

#endif  // PHONEBOOK_HEAP_GAUGE_H_
