// The record bucket's slow paths: its chunks, taken and given back, and its split.

#include "record_bucket.h"

#include <algorithm>
#include <new>

namespace book_file {

// Adds chunks at the list's tail for add, an oversized record getting a heap chunk of exactly its
// size, and splits a bucket by draining it into its pieces.
void RecordBucket::newChunk(std::size_t need) {
  const bool fromArena = need <= chunkCapacity();
  void* memory = fromArena ? bookArena.takeChunk() : ::operator new(sizeof(Chunk) + need);
  auto* chunk = static_cast<Chunk*>(memory);
  *chunk = Chunk{nullptr, 0, fromArena ? chunkCapacity() : need, fromArena};
  (last_ != nullptr ? last_->next : first_) = chunk;
  last_ = chunk;
}

void RecordBucket::giveBack(Chunk* chunk) noexcept {
  if (chunk->fromArena) {
    bookArena.giveChunk(chunk);
  } else {
    ::operator delete(chunk);
  }
}

void RecordBucket::moveInto(std::vector<RecordBucket>& pieces, std::size_t at) {
  assert(pieces.size() == kPieces);
  drain([&pieces, at](const Record& r) {
    // Names in one piece share byte `at` too, so add compares from the byte after it. A name that
    // ends there has no such byte: with `at` 3, "Bob" passes 3 and "Bobby" 4.
    pieces[pieceOf(r.name, at)].add(r.name, r.number, r.hash, std::min(at + 1, r.name.size()));
  });
}

}  // namespace book_file
