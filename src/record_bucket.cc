// The record bucket's slow paths: its chunks, taken and given back, its split, and the beginning
// its names share.

#include "record_bucket.h"

#include <algorithm>
#include <new>

namespace book_file {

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
    pieces[pieceOf(r.name, at)].add(r.name, r.number, r.hash);
  });
}

std::size_t RecordBucket::sharedLength(std::size_t from) const {
  assert(!empty());
  const std::string_view first = recordAt(first_->bytes()).name;
  std::size_t shared = first.size();
  for (const Chunk* c = first_; c != nullptr && shared > from; c = c->next) {
    for (const char* at = c->bytes(); at != c->end() && shared > from;) {
      const Record r = recordAt(at);
      const std::size_t end = std::min(shared, r.name.size());
      shared = static_cast<std::size_t>(
          std::mismatch(first.data() + from, first.data() + end, r.name.data() + from).first -
          first.data());
      at = r.end;
    }
  }
  return shared;
}

}  // namespace book_file
