#!/usr/bin/env python3
"""Mutation check of the test suite.

Makes one small change at a time to a copy of the source tree, rebuilds it,
runs the whole suite, and says whether some test noticed (killed) or not
(survived). A mutant whose text is no longer in the tree is reported as
missing: the table below must follow the code.

    python3 tests/mutation_check.py              # every mutant
    python3 tests/mutation_check.py -k count     # those whose name holds "count"
    python3 tests/mutation_check.py -f src/main.cc   # those of one file (-f again for more)
    python3 tests/mutation_check.py --list       # only check that each text is there

The last line reads "mutants: K/N killed"; the exit status is 0 only when
every mutant was killed.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# Each mutant: (file, name, text in the file, what it becomes). The text must
# occur exactly once in its file.
MUTANTS = [
    # The count read: white space, signs, digits, the 32-bit range.
    ("src/book_file_reader.h", "count: blank is not white space", "return c == ' ' || ", "return "),
    ("src/book_file_reader.h", "count: tab is not white space", "c == '\\t' || ", ""),
    ("src/book_file_reader.h", "count: line feed is not white space", "c == '\\n' || c == '\\v'", "c == '\\v'"),
    ("src/book_file_reader.h", "count: vertical tab is not white space", "c == '\\v' || ", ""),
    ("src/book_file_reader.h", "count: form feed is not white space", "c == '\\f' || ", ""),
    ("src/book_file_reader.h", "count: carriage return is not white space", " || c == '\\r';", ";"),
    ("src/book_file_reader.h", "count: byte 0xA0 is white space", "static bool isSpace(int c) {\n    return ",
     "static bool isSpace(int c) {\n    return c == 0xA0 || "),
    ("src/book_file_reader.cc", "count: '+' is no sign", "if (c == '+' || c == '-') {", "if (c == '-') {"),
    ("src/book_file_reader.cc", "count: '-' does not negate", "const bool negative = c == '-';",
     "const bool negative = false;"),
    ("src/book_file_reader.cc", "count: '9' is no digit", "c >= '0' && c <= '9'", "c >= '0' && c < '9'"),
    ("src/book_file_reader.cc", "count: '0' is no digit", "c >= '0' && c <= '9'", "c > '0' && c <= '9'"),
    ("src/book_file_reader.cc", "count: the largest count is out of range",
     "magnitude > (negative ? kLimit : kLimit - 1)", "magnitude > (negative ? kLimit : kLimit - 2)"),
    ("src/book_file_reader.cc", "count: one past the largest count is in range",
     "magnitude > (negative ? kLimit : kLimit - 1)", "magnitude > (negative ? kLimit : kLimit)"),
    ("src/book_file_reader.cc", "count: an overflow keeps the stream good",
     "  if (magnitude > (negative ? kLimit : kLimit - 1)) {\n    failed_ = true;\n",
     "  if (magnitude > (negative ? kLimit : kLimit - 1)) {\n"),
    ("src/book_file_reader.cc", "count: overflow saturates to 0", "return negative ? INT_MIN : INT_MAX;", "return 0;"),
    ("src/book_file_reader.cc", "count: the accumulation caps too low",
     "std::min(kLimit + 1, magnitude * 10", "std::min(kLimit - 1, magnitude * 10"),

    # The separator and the line reads.
    ("src/book_file.h", "separator: not thrown away", "  reader.skipByte();", ""),
    ("src/book_file_reader.cc", "line read: the line feed is kept", "text = std::string_view(start, static_cast<std::size_t>(feed - start));",
     "text = std::string_view(start, static_cast<std::size_t>(feed - start) + 1);"),
    ("src/book_file_reader.cc", "line read: a last line without a line feed is lost",
     "  text = std::string_view(start, end_ - pos_);\n  pos_ = end_;", "  pos_ = end_;"),
    ("src/book_file_reader.cc", "line read: a failed read empties its text nowhere",
     "  if (!good()) {\n    failed_ = true;\n    return;\n  }\n  const char* start",
     "  if (!good()) {\n    failed_ = true;\n    text = {};\n    return;\n  }\n  const char* start"),
    ("src/book_file_reader.h", "whole record: the name keeps its line feed",
     "name = std::string_view(nameStart, nameEnd);", "name = std::string_view(nameStart, nameEnd + 1);"),
    ("src/book_file_reader.h", "whole record: the number keeps its line feed",
     "number = std::string_view(nameEnd + 1, numberEnd);", "number = std::string_view(nameEnd + 1, numberEnd + 1);"),
    ("src/book_file_reader.h", "whole record: only the name is taken",
     "pos_ = static_cast<std::size_t>(numberEnd + 1 - buffer_.data());",
     "pos_ = static_cast<std::size_t>(nameEnd + 1 - buffer_.data());"),
    ("src/book_file_reader.h", "whole record: read when the reader is not good",
     "if (nameEnd != nullptr && good()) {", "if (nameEnd != nullptr) {"),
    ("src/book_file.h", "defaults: a missing name is not 'no name'", 'std::string_view name = "no name";',
     'std::string_view name = "no_name";'),
    ("src/book_file.h", "defaults: a missing number is not 'no number'", 'std::string_view number = "no number";',
     'std::string_view number = "no_number";'),
    ("src/book_file.h", "turns: one record fewer than the count", "for (int turn = 0; turn < count; ++turn)",
     "for (int turn = 1; turn < count; ++turn)"),
    ("src/book_file.h", "turns: one record more than the count", "for (int turn = 0; turn < count; ++turn)",
     "for (int turn = 0; turn <= count; ++turn)"),
    ("src/book_file.h", "turns: the exhausted stream offers nothing",
     "    reader.readRecord(name, number);\n    take(name, number);",
     "    reader.readRecord(name, number);\n    if (!exhausted) take(name, number);"),

    # The block reader's buffer.
    ("src/book_file_reader.cc", "buffer: unread bytes are not kept when it moves",
     "std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);",
     "std::memmove(buffer_.data(), buffer_.data() + pos_, (end_ - pos_) / 2);"),
    ("src/book_file_reader.cc", "buffer: does not grow for a long line",
     "if (end_ == buffer_.size() || buffer_.size() < blockSize_) {", "if (buffer_.size() < blockSize_) {"),
    ("src/book_file_reader.cc", "buffer: a short read ends the file",
     "  end_ += static_cast<std::size_t>(got);\n  return true;",
     "  end_ += static_cast<std::size_t>(got);\n  inputDone_ = static_cast<std::size_t>(got) < room;\n  return true;"),
    ("src/book_file_reader.cc", "buffer: a third line is held per record, read ahead", "holdLines(2);", "holdLines(3);"),

    # A book file that fails part-way, or delivers slowly.
    ("src/book_file_reader.cc", "read error: the bytes held unread are lost",
     "  inputDone_ = true;\n}", "  inputDone_ = true;\n  end_ = pos_;\n}"),
    ("src/book_file_reader.cc", "read error: taken for the end of the file",
     "    error_ = errno != 0 ? errno : EIO;", "    error_ = 0;"),
    ("src/book_file.cc", "read error: not said", "  if (loadError_ == 0) {\n    return;", "  if (true) {\n    return;"),
    ("src/book_file.cc", "read error: said on the dialogue's output", "  err_ << message << std::flush;",
     "  out_ << message << std::flush;"),
    ("src/book_file.cc", "read error: said as a failed open", 'std::string(opened ? "phonebook: read error: " : "phonebook: ")',
     'std::string("phonebook: ")'),
    ("src/book_file.cc", "open error: said as a read error", 'std::string(opened ? "phonebook: read error: " : "phonebook: ")',
     'std::string("phonebook: read error: ")'),
    ("src/book_file.cc", "load: the book file is still open when the message goes out", "  file.close();\n", ""),
    ("src/book_file_source.cc", "open: a failure of the system passes for a missing file",
     "openError_ = describesTheFile(errno) ? 0 : errno;", "openError_ = 0;"),
    ("src/book_file_source.cc", "open: a missing file is said", "openError_ = describesTheFile(errno) ? 0 : errno;",
     "openError_ = errno;"),
    ("src/book_file_source.cc", "open: no read permission is said", "    case EACCES:\n", ""),
    ("src/book_file_source.cc", "open: a dangling or looping link is said", "    case ELOOP:\n", ""),
    ("src/main.cc", "read error: the run does not fail", "  if (bookFailed) {", "  if (false) {"),
    ("src/descriptor_io.cc", "read: an interrupted read is not made again",
     "} while (got < 0 && (errno == EINTR || waitedFor(fd, POLLIN)));", "} while (got < 0 && waitedFor(fd, POLLIN));"),
    ("src/descriptor_io.cc", "read: waits until the buffer is full, as a stream's read does",
     "    got = read(fd, into, size);\n  } while (got < 0 && (errno == EINTR || waitedFor(fd, POLLIN)));\n  return got;",
     "    got = read(fd, into, size);\n  } while (got < 0 && (errno == EINTR || waitedFor(fd, POLLIN)));\n"
     "  for (ssize_t more = got; more > 0 && static_cast<std::size_t>(got) < size; got += more > 0 ? more : 0) {\n"
     "    more = read(fd, into + got, size - static_cast<std::size_t>(got));\n  }\n  return got;"),
    ("src/book_file_source.cc", "load: a directory opens, and its read fails",
     "  if (S_ISDIR(about.st_mode)) {", "  if (false) {"),
    ("src/book_file_reader.cc", "buffer: a record split over two blocks loses its start",
     "from -= kept - pos_;", "from = pos_;"),
    ("src/book_file_reader.cc", "buffer: only one line is held per record", "holdLines(2);", "holdLines(1);"),

    # The descriptors: a signal that interrupts a call, one that is not ready, one closed at start.
    ("src/descriptor_io.cc", "open: an interrupted open is not made again", "} while (fd < 0 && errno == EINTR);",
     "} while (false);"),
    ("src/descriptor_io.cc", "open: the book file takes the place of a closed standard stream",
     "if (fd >= 0 && fd <= STDERR_FILENO) {", "if (false) {"),
    ("src/descriptor_io.cc", "read: a descriptor that is not ready is taken for a failure",
     "} while (got < 0 && (errno == EINTR || waitedFor(fd, POLLIN)));", "} while (got < 0 && errno == EINTR);"),
    ("src/descriptor_io.cc", "write: an interrupted write is not made again",
     "} else if (errno != EINTR && !waitedFor(fd, POLLOUT)) {", "} else if (!waitedFor(fd, POLLOUT)) {"),
    ("src/descriptor_io.cc", "write: a descriptor that is not ready is taken for a failure",
     "} else if (errno != EINTR && !waitedFor(fd, POLLOUT)) {", "} else if (errno != EINTR) {"),
    ("src/descriptor_io.cc", "wait: an interrupted wait is taken for a failure",
     "    got = poll(&ready, 1, -1);\n  } while (got < 0 && errno == EINTR);", "    got = poll(&ready, 1, -1);\n  } while (false);"),
    ("src/descriptor_io.cc", "open: a book with no descriptor free above the standard ones is dropped",
     "    if (above >= 0) {\n      close(fd);\n      fd = above;\n    }", "    close(fd);\n    fd = above;"),
    ("src/descriptor_io.cc", "open: the book stays on a standard descriptor though one above is free",
     "    if (above >= 0) {\n      close(fd);", "    if (above < 0) {\n      close(fd);"),
    ("src/descriptor_io.cc", "write: a write that takes nothing is made again",
     "    if (put == 0) {\n      errno = ENOSPC;\n      return false;\n    }\n", ""),
    ("src/descriptor_io.cc", "write: a write taken in part is taken for the whole", "      size -= static_cast<std::size_t>(put);",
     "      size = 0;"),
    ("src/descriptor_io.cc", "write: a write taken in part begins again", "      from += put;\n", ""),
    ("src/descriptor_io.cc", "message: SIGPIPE is not held back", "sigprocmask(SIG_BLOCK, &pipeSignal, &before) != 0",
     "sigprocmask(SIG_UNBLOCK, &pipeSignal, &before) != 0"),
    ("src/descriptor_io.cc", "message: the SIGPIPE held back is not taken back",
     "    while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {\n    }\n", ""),
    ("src/descriptor_io.cc", "message: SIGPIPE stays held back after it", "  sigprocmask(SIG_SETMASK, &before, nullptr);\n", ""),
    ("src/standard_streams.cc", "error output: a reader that is gone raises SIGPIPE", "errorOutput_(STDERR_FILENO, true)",
     "errorOutput_(STDERR_FILENO, false)"),
    ("src/standard_streams.cc", "output: a reader that is gone raises no SIGPIPE", "output_(STDOUT_FILENO, false)",
     "output_(STDOUT_FILENO, true)"),
    ("src/descriptor_io.cc", "wait: any failure is waited for", "  if (errno != EAGAIN && errno != EWOULDBLOCK) {\n    return false;\n  }\n", ""),
    ("src/standard_streams.cc", "input: the library's buffer reads standard input", "oldInput_(std::cin.rdbuf(&input_)),",
     "oldInput_(std::cin.rdbuf()),"),
    ("src/standard_streams.cc", "output: the library's buffer writes standard output", "oldOutput_(std::cout.rdbuf(&output_)),",
     "oldOutput_(std::cout.rdbuf()),"),
    ("src/standard_streams.cc", "error output: the library's buffer writes standard error",
     "oldError_(std::cerr.rdbuf(&errorOutput_)) {}", "oldError_(std::cerr.rdbuf()) {}"),
    ("src/standard_streams.cc", "input: a read error passes for the end of the input",
     "    throw std::ios_base::failure(\"read error\", std::error_code(error_, std::generic_category()));",
     "    return traits_type::eof();"),
    ("src/standard_streams.cc", "output: a failed write passes for success", "  return written ? 0 : -1;", "  return 0;"),
    ("src/standard_streams.cc", "output: a full buffer loses the character that overflowed it",
     "  *pptr() = traits_type::to_char_type(c);\n  pbump(1);\n", ""),

    # The first record of a name wins.
    ("src/book_file_builder.h", "first wins: a repeat of the latest name replaces it",
     "    if (order == 0) {\n      return;  // a repeat of the largest name so far\n    }\n",
     "    if (order == 0) {\n      book_.rbegin()->second.number = Text(number);\n      return;\n    }\n"),
    ("src/sort_keys.h", "first wins: the later of two set-aside records wins",
     "for (; to != run && less(key, to[-1]); --to) {", "for (; to != run && !less(to[-1], key); --to) {"),
    ("src/sort_keys.h", "first wins: the later of many set-aside records wins", "      std::stable_sort(run, end, less);",
     "      std::sort(run, end, [&less](const SortKey& a, const SortKey& b) { return less(a, b) || (!less(b, a) && a.record > b.record); });"),
    ("src/sort_keys.cc", "sort: the last byte of the keys is not sorted", "for (int b = 0; b < kBytes && n > 1; ++b) {",
     "for (int b = 1; b < kBytes && n > 1; ++b) {"),
    ("src/sort_keys.cc", "sort: the first byte of the keys is not sorted", "for (int b = 0; b < kBytes && n > 1; ++b) {",
     "for (int b = 0; b < kBytes - 1 && n > 1; ++b) {"),
    ("src/sort_keys.cc", "sort: a byte that all keys but one share is skipped", "if (count[byteOf(from.front(), b)] == n) {",
     "if (count[byteOf(from.front(), b)] + 1 >= n) {"),
    ("src/sort_keys.cc", "sort: the keys left in the scratch", "  if (inScratch) {\n    keys.swap(scratch);", "  if (false) {\n    keys.swap(scratch);"),
    ("src/sort_keys.h", "sort: runs of equal numbers are not ordered by name", "    while (end != keys.end() && (oneRun || end->eight == run->eight)) {",
     "    while (end != keys.end() && oneRun) {"),
    ("src/sort_keys.h", "sort: few keys are not sorted", "  const bool oneRun = keys.size() <= kFewKeys;\n  if (!oneRun) {",
     "  const bool oneRun = false;\n  if (keys.size() > kFewKeys) {"),
    ("src/sort_keys.h", "sort: long runs are not sorted", "      std::stable_sort(run, end, less);", "      (void)less;"),
    ("src/book_file_builder.cc", "small books: searched once records wait", "  if (book_.size() < searchedBook_) {",
     "  if (book_.size() < searchedBook_ || waiting_ > 0) {"),
    ("src/record_bucket.h", "set aside: a record's number loses its last byte",
     "return {{at, sizes[0]}, {at + sizes[0], sizes[1]}, header.hash, at + sizes[0] + sizes[1]};",
     "return {{at, sizes[0]}, {at + sizes[0], sizes[1] - (sizes[1] > 0)}, header.hash, at + sizes[0] + sizes[1]};"),
    ("src/record_bucket.cc", "set aside: a record too big for a chunk is cut",
     "  const bool fromArena = need <= chunkCapacity();", "  const bool fromArena = true;"),
    ("src/record_bucket.h", "set aside: a chunk's room is overrun",
     "    const std::size_t need = recordBytes(name.size(), number.size());\n    if (last_ == nullptr || last_->capacity - last_->used < need) {",
     "    const std::size_t need = recordBytes(name.size(), number.size());\n    if (last_ == nullptr) {"),
    ("src/record_bucket.cc", "set aside: records spread over buckets are lost",
     "    pieces[pieceOf(r.name, at)].add(r.name, r.number, r.hash, std::min(at + 1, r.name.size()));\n", ""),
    ("src/book_file_builder.cc", "set aside: the records that spread the buckets are lost",
     "  grown.moveInto(buckets_, 0);\n  budget_.readHeap();", "  budget_.readHeap();"),
    ("src/record_bucket.cc", "set aside: chunks never go back", "    bookArena.giveChunk(chunk);\n", ""),
    ("src/record_bucket.h", "set aside: chunks read by a split never go back",
     "      }\n      giveBack(std::exchange(first_, first_->next));", "      }\n      first_ = first_->next;"),
    ("src/aside_adder.cc", "set aside: only the first bucket of the first bytes is added",
     "    addPieces(buckets, 1);", "    addBucket(buckets.front(), 0);"),
    ("src/book_file_builder.cc", "aside: never added to the book before the end",
     "bool Builder::mayWait(std::size_t recordBytes) {\n  if (budget_.fits(withRecord(recordBytes).total())) {",
     "bool Builder::mayWait(std::size_t recordBytes) {\n  if (true) {"),
    ("src/book_file_builder.cc", "aside: a record too big to wait is lost",
     "    AsideAdder(book_, budget_, sortScratch_).insertSearched(name, number);\n    seen_.add(hash);", "    seen_.add(hash);"),
    # The budget: what the load holds, counted as it really goes, against the straightforward
    # program's heap. Each fault lets records wait past the promise.
    ("src/book_file_builder.cc", "budget: what an entry takes beyond its record is not counted",
     "  budget_.promiseEntry(record.nameSize, record.numberSize, entry - std::min(entry, need),",
     "  budget_.promiseEntry(record.nameSize, record.numberSize, 0,"),
    ("src/load_budget.h", "budget: a new name's entry is promised twice",
     "    promised_ += plainEntryBytes(nameSize, numberSize);", "    promised_ += 2 * plainEntryBytes(nameSize, numberSize);"),
    ("src/book_file_builder.cc", "budget: the records on the heap are not counted",
     "      budget_.tookFromHeap(heapBlock);\n", ""),
    ("src/book_file_builder.cc", "budget: the sort's scratch is not reserved",
     "budget_.heapOnceAdded(heapBlock, sort + splits * AsideAdder::splitHeapBytes()),",
     "budget_.heapOnceAdded(heapBlock, splits * AsideAdder::splitHeapBytes()),"),
    ("src/book_file_builder.cc", "budget: the splits' pieces on the heap are not reserved",
     "budget_.heapOnceAdded(heapBlock, sort + splits * AsideAdder::splitHeapBytes()),",
     "budget_.heapOnceAdded(heapBlock, sort),"),
    ("src/book_file_builder.cc", "budget: the splits' chunks are not reserved",
     "          splits * AsideAdder::splitArenaBytes(),\n", "          0,\n"),
    ("src/load_budget.h", "budget: the entries' texts on the heap are not reserved",
     "    return heap_.heldWith(size, beyondOnHeap_ + chunks);", "    return heap_.heldWith(size, chunks);"),
    ("src/book_file_builder.cc", "budget: the arena's rise is not reserved",
     "  with.rise = riseFor(budget_.toAdd() + Arena::kChunkSize + with.splits);\n", ""),
    ("src/book_file_builder.cc", "budget: the one record's heap block is not counted",
     "  Holding with = holdingWith(waiting_ + 1, RecordBucket::heapBlock(recordBytes),", "  Holding with = holdingWith(waiting_ + 1, 0,"),
    ("src/book_file_builder.cc", "budget: the splits counted from one record later",
     "  Holding with = holdingWith(waiting_ + 1,", "  Holding with = holdingWith(waiting_,"),
    ("src/book_file_builder.cc", "budget: a sorted bucket's own chunks are not counted",
     "  const std::size_t sorted = std::min(records, kSortable) * std::max(largestShare_, share);",
     "  const std::size_t sorted = 0;"),
    ("src/book_file_builder.cc", "budget: a sorted bucket's chunks counted by the last record only",
     "    largestShare_ = std::max(largestShare_, RecordBucket::chunkShare(recordBytes));\n", ""),
    ("src/book_file_builder.cc", "budget: the filter is not counted",
     "  budget_.tookFromHeap(NameFilter::bytesFor(names));\n", ""),
    ("src/book_file_builder.cc", "budget: a larger filter taken to fit without its words",
     "!budget_.fits(holding().total() + HeapGauge::chunk(NameFilter::bytesFor(names)) +",
     "!budget_.fits(holding().total() +"),
    ("src/book_file.cc", "budget: the reader's buffer is not counted",
     "        builder.grewOnHeap(reader.bufferBytes());\n", ""),
    ("src/book_file.cc", "budget: the reader's first buffer is not counted",
     "  Builder builder(book, slack, buffer, searchesSmallBooks", "  Builder builder(book, slack, 0, searchesSmallBooks"),
    ("src/book_file_builder.cc", "budget: no reading of the heap after the records are copied",
     "  grown.moveInto(buckets_, 0);\n  budget_.readHeap();", "  grown.moveInto(buckets_, 0);"),
    ("src/heap_gauge.cc", "heap: the mapped blocks are not read", "reading_ = figures.arena + figures.hblkhd;", "reading_ = figures.arena;"),
    ("src/heap_gauge.cc", "heap: the free top at start taken as held before",
     "    start_ = reading_ - std::min(topFree_, untouchedTop());", "    start_ = reading_;"),
    ("src/heap_gauge.cc", "heap: what was held before is not counted", "  return heldBefore_ + (reading_", "  return (reading_"),
    ("src/heap_gauge.cc", "heap: the pad of a growth not counted", "  const std::size_t grown = heap > topFree_ ? heap - topFree_ + untouchedTop() : 0;", "  const std::size_t grown = heap > topFree_ ? heap - topFree_ : 0;"),
    ("src/heap_gauge.cc", "heap: takings served from twice the free top", "  const std::size_t grown = heap > topFree_ ?", "  const std::size_t grown = heap > 2 * topFree_ ?"),
    ("src/heap_gauge.cc", "heap: a mapped block counted as a chunk", "    sinceMapped_ += mappedBytes(size);", "    sinceHeap_ += bytes;"),
    ("src/heap_gauge.cc", "heap: a block taken is not counted till the next reading",
     "    sinceHeap_ += bytes >= kFirstMappingThreshold ? mappedBytes(size) : bytes;", "    static_cast<void>(bytes);"),
    ("src/heap_gauge.cc", "heap: one more block is not counted",
     "  return bound(sinceHeap_ + chunks + (bytes >= kFirstMappingThreshold ? mappedBytes(size) : bytes),",
     "  return bound(sinceHeap_ + chunks + 0 * (bytes >= kFirstMappingThreshold ? mappedBytes(size) : bytes),"),
    ("src/heap_gauge.cc", "heap: the mapping threshold not fixed",
     "               mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappingThreshold)) == 1 &&\n", ""),
    ("src/aside_adder.cc", "budget: a flush splits beyond its allowance",
     "if (splits == kMaxSplits || splitAllowance_ < splitBytes()) {", "if (splits == kMaxSplits) {"),
    ("src/load_budget.h", "budget: the records not promised take nothing as entries", "    mayTake_ += beyond;\n", ""),
    ("src/load_budget.h", "budget: the records not promised take nothing of the heap as entries",
     "    mayTake_ += beyond;\n    beyondOnHeap_ += onHeap;", "    mayTake_ += beyond;"),
    ("src/book_file_builder.h", "filter: names appended are not remembered", "      if (seen_.active()) {\n        addToFilter(name);\n      }\n", ""),
    ("src/book_file_builder.cc", "budget: the huge page ahead taken as nothing",
     "  const std::size_t rise = Arena::kResidentStep - Arena::kSmallStep;", "  const std::size_t rise = 0;"),
    ("src/load_policy.h", "policy: buckets of four times as many records sorted", "inline constexpr std::size_t kSortable = 2048;",
     "inline constexpr std::size_t kSortable = 8192;"),
    ("src/book_file_builder.cc", "budget: a flush's splits allowed twice what is kept",
     "  return budget_.limit() - std::min(budget_.limit(), beforeAdding().total()) + keptForSplits();",
     "  return budget_.limit() - std::min(budget_.limit(), beforeAdding().total()) + 2 * keptForSplits();"),
    ("src/heap_gauge.h", "heap: a buffer grown by realloc counted as one block", "  void grewTo(std::size_t size) { sinceHeap_ += mappedBytes(size); }",
     "  void grewTo(std::size_t size) { took(size); }"),
    ("src/heap_gauge.cc", "heap: a block past the first threshold counted as a chunk",
     "    sinceHeap_ += bytes >= kFirstMappingThreshold ? mappedBytes(size) : bytes;", "    sinceHeap_ += bytes;"),
    ("src/aside_adder.cc", "budget: the sort's keys grown by doubling", "  keys.reserve(kSortable);\n", ""),
    ("src/book_file_builder.cc", "budget: an entry taken to grow into a record the heap holds",
     "  const std::size_t need = RecordBucket::heapBlock(recordBytes) == 0 ? recordBytes : 0;",
     "  const std::size_t need = recordBytes;"),
    ("src/heap_gauge.h", "heap: no reading is ever stale", "return available_ && (sinceHeap_ != 0 || sinceMapped_ != 0);", "return false;"),
    ("src/book_file_builder.cc", "budget: a promised entry's number on the heap is not counted",
     "                       heapEntryBytes(record.nameSize, record.numberSize));\n}", "                       0);\n}"),
    ("src/entry_cost.h", "budget: the book's numbers on the heap are not counted",
     "    budget.tookFromHeap(numberSize + 1);\n", ""),
    ("src/entry_cost.h", "budget: the book's names on the heap counted once",
     "    budget.tookFromHeap(nameSize + 1);\n    budget.tookFromHeap(nameSize + 1);", "    budget.tookFromHeap(nameSize + 1);"),
    ("src/arena.cc", "budget: the next block's huge page counted as a small step",
     "  return (huge ? kResidentStep : kSmallStep) + sizeof(BlockHeader);", "  return kSmallStep + sizeof(BlockHeader);"),
    ("src/book_file_builder.h", "budget: the chunks given back taken for room they lack",
     "return bookArena.freeChunkBytes() >= need + need / 4 ? 0 : bookArena.largestRise();",
     "return bookArena.freeChunkBytes() >= 0 ? 0 : bookArena.largestRise();"),
    ("src/arena.cc", "budget: a huge page counted as a small one",
     "  r.step = block->huge ? kResidentStep : kSmallStep;", "  r.step = kSmallStep;"),
    ("src/load_budget.h", "budget: the straightforward program's entry counted twice",
     "    book_ += plainEntryBytes(nameSize, numberSize);", "    book_ += 2 * plainEntryBytes(nameSize, numberSize);"),
    ("src/heap_gauge.h", "budget: a chunk rounded up past the allocator's",
     "(size + kWord + kAlign - 1) & ~(kAlign - 1);", "(size + kWord + 2 * kAlign - 1) & ~(2 * kAlign - 1);"),
    ("src/aside_adder.cc", "aside: sparse records are lost", "      searchAndAdd(bucket);\n    }\n  } else if",
     "    }\n  } else if"),
    ("src/book_file_builder.cc", "filter: made larger without the waiting names",
     "      bucket.forEach([&add](const char*, const RecordBucket::Record& r) { add(r.hash); });\n", ""),
    ("src/name_filter.h", "filter: every name is taken as new", "    return maybe;\n", "    return false;\n"),
    ("src/name_filter.h", "filter: a name's bits are never set", "    word |= bits;\n", ""),
    ("src/name_filter.h", "filter: one bit a name", " | (std::uint64_t{1} << ((h >> 6) & 63));", ";"),
    ("src/name_filter.h", "filter: counts the names it took as met", "    names_ += maybe ? 0 : 1;", "    names_ += 1;"),
    ("src/name_filter.h", "filter: full one name early", "return names_ > words_.size() * kNamesPerWord;", "return names_ >= words_.size() * kNamesPerWord;"),
    ("src/book_file_builder.cc", "filter: made without the book's names",
     "    for (const auto& [key, entry] : book_) {\n      add(NameFilter::hash(key));\n    }\n", ""),
    ("src/name_filter.h", "filter: a bulk add drops its last hash", "i < passed; ++i) {\n      add(ahead", "i + 1 < passed; ++i) {\n      add(ahead"),
    ("src/name_filter.h", "filter: a bulk add adds a slot before it is filled", "      if (passed > kAhead) {\n", "      if (passed >= kAhead) {\n"),
    ("src/name_filter.h", "filter: a bulk add of few hashes adds none", "i = passed > kAhead ? passed - kAhead : 0;", "i = passed;"),
    ("src/book_file_builder.cc", "heap names: the way in chosen by the number", "  if (name.size() >= Arena::kLargestArenaText) {\n    // A name that the heap", "  if (number.size() >= Arena::kLargestArenaText) {\n    // A name that the heap"),
    ("src/aside_adder.cc", "split: records past the last split are lost",
     "    searchAndAdd(bucket);\n    return;", "    bucket.clear();\n    return;"),
    ("src/book_file_reader.cc", "buffer: growth keeps none of the bytes",
     "std::realloc(bytes_.get(), size)", "std::malloc(size)"),
    ("src/aside_adder.cc", "split: the name all the others begin with is lost",
     "    insertFromHint(first.name, first.number);\n    pieces.front().clear();", "    pieces.front().clear();"),
    ("src/aside_adder.cc", "split: the bucket of byte 0 is not added",
     "for (auto piece = std::next(pieces.begin());", "for (auto piece = std::next(pieces.begin(), 2);"),
    ("src/aside_adder.cc", "split: the bucket of byte 255 is not added",
     "piece != pieces.end(); ++piece", "piece != std::prev(pieces.end()); ++piece"),
    ("src/record_bucket.h", "split: byte 0 goes with the names that end",
     "return name.size() == at ? 0 : 1 + static_cast<unsigned char>(name[at]);",
     "return name.size() == at ? 0 : static_cast<unsigned char>(name[at]);"),
    ("src/record_bucket.h", "split: a shorter name is read past its end",
     "sharedUpTo(firstName_, at, from, std::min(shared_, name.size()))", "sharedUpTo(firstName_, at, from, shared_)"),
    ("src/record_bucket.h", "split: one byte more than the names share",
     "    return shared_;\n  }", "    return shared_ + 1;\n  }"),
    ("src/record_bucket.h", "split: the shared length stops at the first difference but one",
     "    while (i < limit && a[i] == b[i]) {", "    while (i + 1 < limit && a[i] == b[i]) {"),
    ("src/record_bucket.h", "split: eight bytes that differ read from their wrong end",
     "std::endian::native == std::endian::little ? std::countr_zero(differ)",
     "std::endian::native != std::endian::little ? std::countr_zero(differ)"),
    ("src/record_bucket.h", "split: a record added after the first is not compared",
     "    } else if (from < shared_) {", "    } else if (false) {"),
    ("src/record_bucket.cc", "split: a piece's names taken to share a byte more than the split's",
     "std::min(at + 1, r.name.size())", "std::min(at + 2, r.name.size())"),

    # The arena.
    ("src/arena.h", "arena: aligned objects are not aligned",
     "return (memory_tools::withRedZone(size) + kAlign - 1) & ~(kAlign - 1);", "return memory_tools::withRedZone(size) + 1;"),
    ("src/arena.h", "arena: a piece handed out twice", "    r.next += size;\n    return result;", "    return result;"),
    ("src/arena.h", "arena: nothing is reused", "    push(freeBytes_[size], p);\n", ""),
    ("src/arena.h", "arena: reuse ignores the size", "    if (freeBytes_[size] != nullptr) {",
     "    if (freeBytes_[32] != nullptr) {\n      size = 32;"),
    ("src/arena.h", "arena: never gives its blocks back", "    if (--live_ == 0) {\n      returnBlocks();\n    }",
     "    --live_;"),
    ("src/arena.h", "arena: nodes given back are not counted",
     "    memory_tools::takeBack(this, p, alignedSize(size));\n    releaseObject();", "    memory_tools::takeBack(this, p, alignedSize(size));"),
    ("src/arena.h", "arena: the largest small object goes to operator new",
     "    if (size > kLargestArenaText) {\n      void* p = ::operator new(size);",
     "    if (size >= kLargestArenaText) {\n      void* p = ::operator new(size);"),
    ("src/arena.h", "give back: whole with a text on the heap", "return heapTexts_ == 0 && !memory_tools", "return !memory_tools"),
    ("src/arena.h", "give back: a text on the heap is not counted", "      ++heapTexts_;\n", ""),
    ("src/arena.cc", "give back: the blocks stay", "  live_ = 0;\n  returnBlocks();\n", "  live_ = 0;\n"),
    ("src/phonebook.cc", "give back: the cursor is left on a gone entry", "  current = entries.end();\n}", "}"),
    ("src/arena.cc", "arena: a chunk given back is not reused", "  if (freeChunks_ == nullptr) {\n    return false;", "  if (true) {\n    return false;"),
    ("src/arena.cc", "arena: a new block is too small for a large object", "std::max({r.nextBlockSize, kFirstBlockSize, size + sizeof(BlockHeader)})",
     "std::max({r.nextBlockSize, kFirstBlockSize})"),
    ("src/arena.cc", "arena: blocks are not counted", "  ++blockCount_;\n", ""),
    ("src/arena.cc", "arena: a failed mapping is taken for a block", "  if (p == MAP_FAILED) {", "  if (p == nullptr) {"),
    ("src/arena.cc", "arena: no block when the system will not map one",
     "    memory = ::operator new(size);  // throws", "    memory = nullptr;  // throws"),
    ("src/arena.cc", "arena: a spare block is never used", "    if ((*link)->size >= size) {", "    if (false) {"),

    # What the memory tools are told (memcheck in this build; see SANITIZED for the rest).
    ("src/arena.h", "tools: a text given back stays usable",
     "    memory_tools::takeBack(this, p, memory_tools::withRedZone(size));\n", ""),
    ("src/arena.h", "tools: a text handed out stays hidden",
     "    void* p = carve(bytes_, memory_tools::withRedZone(size));\n    memory_tools::lend(this, p, size);",
     "    void* p = carve(bytes_, memory_tools::withRedZone(size));"),
    ("src/arena.h", "tools: a free list's link is written hidden",
     "    memory_tools::reveal(p, sizeof list);\n    std::memcpy(p, &list, sizeof list);",
     "    std::memcpy(p, &list, sizeof list);"),
    ("src/arena.h", "tools: a free list's link stays usable",
     "    std::memcpy(p, &list, sizeof list);\n    memory_tools::hide(p, sizeof list);",
     "    std::memcpy(p, &list, sizeof list);"),
    ("src/arena.cc", "tools: a new block is usable", "  memory_tools::hide(r.next, static_cast<std::size_t>(r.blockEnd - r.next));\n", ""),
    ("src/arena.cc", "tools: a chunk given back stays usable", "  memory_tools::takeBack(this, chunk, kChunkSize);\n", ""),
    ("src/arena.cc", "tools: the pool is never made", "    memory_tools::openPool(this);\n", ""),
    ("src/memory_tools.cc", "tools: valgrind is never noticed", "return RUNNING_ON_VALGRIND != 0;", "return false;"),
    ("src/memory_tools.cc", "tools: memcheck is not told of objects handed out", "{ VALGRIND_MEMPOOL_ALLOC(pool, p, size); }", "{}"),
    ("src/arena.cc", "arena: room made resident is not used",
     "    if (size <= r.room()) {\n      return carve(r, size);\n    }\n    // A new block", "    // A new block"),
    ("src/arena.cc", "arena: the block is not taken up again after the chunks",
     "  if (!r.onChunk) {\n    return;\n  }\n  r.onChunk = false;", "  if (true) {\n    return;\n  }\n  r.onChunk = false;"),
    ("src/arena.cc", "arena: a chunk's rest is taken for the block's",
     "  if (!r.onChunk) {\n    r.onChunk = true;", "  {\n    r.onChunk = true;"),
    ("src/arena.cc", "arena: a step made resident is not counted",
     "  countResident(static_cast<std::size_t>(to - r.residentEnd));\n", ""),
    ("src/arena.h", "arena: the high-water mark is not raised",
     "    highWater_ = std::max(highWater_, resident_);\n", ""),
    ("src/arena.cc", "arena: the blocks kept are not counted after a release",
     "    resident_ += spare->size;\n", ""),
    ("src/arena_probe.h", "arena: the high-water mark is not reset", "static void resetHighWater() { bookArena.highWater_ = bookArena.resident_; }",
     "static void resetHighWater() {}"),

    # load.
    ("src/book_file.cc", "load: the cursor stays at the end", "  current = entries.begin();\n", ""),
    ("src/book_file.cc", "load: the cursor goes to the last entry", "  current = entries.begin();\n",
     "  current = entries.empty() ? entries.end() : std::prev(entries.end());\n"),
    ("src/book_file.cc", "save: another message", '"Saving not yet implemented\\n"', '"Saving not implemented\\n"'),
    ("src/book_file.cc", "save: no line feed", '"Saving not yet implemented\\n"', '"Saving not yet implemented"'),

    # The screen and the loop.
    ("src/console.cc", "screen: a long rule of 49", 'kLongRule = "--------------------------------------------------"',
     'kLongRule = "-------------------------------------------------"'),
    ("src/console.cc", "screen: a short rule of 9", 'kShortRule = "--------"', 'kShortRule = "---------"'),
    ("src/console.cc", "screen: the menu's first line", '"  next      search  edit    quit\\n"',
     '"  next      search  edit   quit\\n"'),
    ("src/console.cc", "screen: the menu's second line", '"  previous  add     delete\\n"',
     '"  previous  add     delete \\n"'),
    ("src/console.cc", "screen: the choice prompt", 'out_ << "choice: ";', 'out_ << "choice:";'),
    ("src/console.cc", "screen: the entry's number is not shown", "    out_ << current->second.number << std::endl;\n",
     ""),
    ("src/console.cc", "screen: the entry's name is not shown", "    out_ << current->second.name << std::endl;\n", ""),
    ("src/console.cc", "loop: no line end after a command", "    handleChoice(choice, done);\n    out_ << std::endl;",
     "    handleChoice(choice, done);"),
    ("src/console.cc", "loop: the character after the choice is kept", "      in_.get();  // normally", "      // normally"),
    ("src/console.cc", "loop: two characters after the choice are thrown away", "      in_.get();  // normally",
     "      in_.get(); in_.get();  // normally"),
    ("src/console.cc", "loop: the end of the input does not close the prompt's line",
     "      out_ << std::endl;\n      choice = 'q';", "      choice = 'q';"),
    ("src/console.cc", "loop: the end of the input does not quit", "      choice = 'q';", "      choice = 'n';"),
    ("src/console.cc", "loop: a failed output goes on reading", "    if (!promptReached(in_, out_)) {", "    if (false) {"),
    ("src/console.cc", "loop: the choice is waited for after its prompt failed", "    if (!promptReached(in_, out_)) {",
     "    if (!out_) {"),
    ("src/console.cc", "prompt: a typed line is waited for after its prompt failed",
     "  if (!promptReached(in, out)) {\n    return line;", "  if (false) {\n    return line;"),
    ("src/console.cc", "prompt: not flushed before the output is looked at",
     "  if (in.good() && in.tie() != nullptr) {\n    in.tie()->flush();\n  }\n", ""),
    ("src/console.cc", "line read: a read error escapes",
     "  } catch (const std::ios::failure&) {", "  } catch (const std::bad_alloc&) {"),
    ("src/console.cc", "line read: out of memory passes for the end of the input",
     "    in.exceptions(std::ios::badbit);  // throws", "    in.exceptions(std::ios::goodbit);  // throws"),

    # The commands.
    ("src/console.cc", "next: 'n' is not next", "    case 'n':", "    case 'm':"),
    ("src/console.cc", "next: 'N' is next too", "    case 'n':", "    case 'N':\n    case 'n':"),
    ("src/console.cc", "next: does not wrap", "        current = entries.begin();\n", "        --current;\n"),
    ("src/console.cc", "next: runs on an empty book",
     "    case 'n':\n      if (entries.empty()) {\n        return;\n      }", "    case 'n':"),
    ("src/console.cc", "search: 's' is not search", "    case 's': {", "    case 't': {"),
    ("src/console.cc", "search: 'S' is search too", "    case 's': {", "    case 'S':\n    case 's': {"),
    ("src/console.cc", "search: the prompt", 'out_ << "name: ";', 'out_ << "name:";'),
    ("src/console.cc", "search: a missing name moves the cursor to the end",
     "      if (found != entries.end()) {\n        current = found;\n      }",
     "      current = found == entries.end() ? entries.begin() : found;"),
    ("src/console.cc", "search: finds the first name not before it",
     "const auto found = entries.find(readTypedText(in_, out_));",
     "const auto found = entries.lower_bound(readTypedText(in_, out_));"),
    ("src/console.cc", "search: finding does not move the cursor", "        current = found;\n", ""),
    ("src/console.cc", "add: 'a' is not add", "    case 'a': {", "    case 'b': {"),
    ("src/console.cc", "add: 'A' is add too", "    case 'a': {", "    case 'A':\n    case 'a': {"),
    ("src/console.cc", "add: the name prompt", 'out_ << "new name: ";', 'out_ << "name: ";'),
    ("src/console.cc", "add: the number prompt", 'out_ << "phone number: ";', 'out_ << "number: ";'),
    ("src/console.cc", "add: an existing name takes the new number",
     "current = entries.try_emplace(name, Entry{name, std::move(number)}).first;",
     "current = entries.insert_or_assign(name, Entry{name, std::move(number)}).first;"),
    ("src/console.cc", "add: the cursor stays",
     "current = entries.try_emplace(name, Entry{name, std::move(number)}).first;",
     "entries.try_emplace(name, Entry{name, std::move(number)});"),
    ("src/console.cc", "edit: 'e' is not edit", "    case 'e':", "    case 'f':"),
    ("src/console.cc", "edit: 'E' is edit too", "    case 'e':", "    case 'E':\n    case 'e':"),
    ("src/console.cc", "edit: the prompt", 'out_ << "new number: ";', 'out_ << "number: ";'),
    ("src/console.cc", "edit: runs on an empty book",
     "    case 'e':\n      if (entries.empty()) {\n        return;\n      }", "    case 'e':"),
    ("src/console.cc", "edit: the number is not replaced", "      current->second.number = readTypedText(in_, out_);",
     "      readTypedText(in_, out_);"),
    ("src/console.cc", "previous: 'p' is not previous", "    case 'p':\n", "    case 'o':\n"),
    ("src/console.cc", "previous: 'P' is previous too", "    case 'p':\n", "    case 'P':\n    case 'p':\n"),
    ("src/console.cc", "delete: 'd' is not delete", "    case 'd':\n", "    case 'c':\n"),
    ("src/console.cc", "delete: 'D' is delete too", "    case 'd':\n", "    case 'D':\n    case 'd':\n"),
    ("src/console.cc", "previous and delete: the message", '"Not yet implemented\\n"', '"Not implemented\\n"'),
    ("src/console.cc", "quit: 'q' is not quit", "    case 'q':", "    case 'r':"),
    ("src/console.cc", "quit: 'Q' is quit too", "    case 'q':", "    case 'Q':\n    case 'q':"),
    ("src/console.cc", "quit: does not say that saving is missing", "      save(kBookFile);\n", ""),
    ("src/console.cc", "quit: does not end the loop", "      done = true;\n", ""),
    ("src/console.cc", "unknown: a character that is no command quits",
     "    default:\n      return;", "    default:\n      done = true;\n      return;"),
    ("src/console.cc", "book file: another name", 'kBookFile = "phonebook.txt";', 'kBookFile = "phonebook.text";'),

    # The program entry and its failures.
    ("src/main.cc", "exit: status 0 after a failed output", "  if (!std::cout) {", "  if (false) {"),
    ("src/main.cc", "exit: status 1 on success", "  return 0;\n}", "  return 1;\n}"),
    ("src/main.cc", "failure: status 2", "  }\n  return 1;\n}", "  }\n  return 2;\n}"),
    ("src/main.cc", "failure: no line feed", '"phonebook: %s: %s\\n"', '"phonebook: %s: %s"'),
    ("src/main.cc", "failure: no cause", '"phonebook: %s: %s\\n"', '"phonebook: %s\\n"'),
    ("src/main.cc", "failure: the message's last byte is lost",
     "std::min(static_cast<std::size_t>(length), line.size() - 1)", "static_cast<std::size_t>(length) - 1"),
    ("src/main.cc", "out of memory: a standard error with no reader ends the program",
     "  descriptor_io::writeAllWithoutSigpipe(STDERR_FILENO, kMessage.data(), kMessage.size());",
     "  descriptor_io::writeAll(STDERR_FILENO, kMessage.data(), kMessage.size());"),
    ("src/main.cc", "failure: a write error gives the input's cause", 'fail("write error", streams.outputError())',
     'fail("write error", streams.inputError())'),
    ("src/main.cc", "failure: a read error gives the output's cause", 'fail("read error", streams.inputError())',
     'fail("read error", streams.outputError())'),
    ("src/main.cc", "out of memory: no handler when the exception cannot be made",
     "  defaultTerminate = std::set_terminate(terminateOnExhaustion);\n", ""),
    ("src/main.cc", "out of memory: the handler gives status 0", "  _exit(1);", "  _exit(0);"),
    ("src/main.cc", "read error: passes for the end of the input", "  if (std::cin.bad()) {", "  if (false) {"),
    ("src/main.cc", "read error: another message", '"read error"', '"input error"'),
    ("src/main.cc", "out of memory: another message", '"out of memory"', '"memory exhausted"'),
    ("src/main.cc", "write error: another message", '"write error"', '"output error"'),
    ("src/book_file_reader.cc", "count: digits end the file only at its end",
     "  if (c < 0) {\n    metEnd_ = true;\n  }\n", ""),
    ("src/console.cc", "screen: the short rule is not flushed", "  out_ << kShortRule << std::endl;",
     "  out_ << kShortRule << '\\n';"),
    ("src/console.cc", "screen: the long rule is not flushed", "  out_ << kLongRule << std::endl;",
     "  out_ << kLongRule << '\\n';"),
    ("src/console.cc", "screen: the number is not flushed", "    out_ << current->second.number << std::endl;",
     "    out_ << current->second.number << '\\n';"),
    ("src/memory_tools.h", "tools: no red zone under memcheck",
     "  return underValgrind ? size + kRedZone : size;", "  return size;"),
    ("src/arena.cc", "tools: a reused text stays given back",
     "  void* p = pop(freeBytes_[size]);\n  memory_tools::lend(this, p, size);",
     "  void* p = pop(freeBytes_[size]);"),
    ("src/arena.cc", "arena: the slack past a block is given back a page too far",
     "munmap(aligned + size, static_cast<std::size_t>(start + slack - aligned));",
     "munmap(aligned + size, static_cast<std::size_t>(start + slack - aligned) + 4096);"),
    ("src/arena.cc", "arena: the slack past a block stays mapped",
     "    munmap(aligned + size, static_cast<std::size_t>(start + slack - aligned));\n", ""),
    ("src/arena.cc", "arena: the slack before a block is given back a page too far",
     "      munmap(start, static_cast<std::size_t>(aligned - start));",
     "      munmap(start, static_cast<std::size_t>(aligned - start) + 4096);"),
    ("src/arena.cc", "arena: the slack before a block stays mapped",
     "      munmap(start, static_cast<std::size_t>(aligned - start));\n", ""),
    ("src/console.cc", "add: the number prompt comes before the name is read",
     '      Text name = readTypedText(in_, out_);\n      out_ << "phone number: ";',
     '      out_ << "phone number: ";\n      Text name = readTypedText(in_, out_);'),
    # The adding of records set aside: a name already in the book is neither added nor counted.
    ("src/aside_adder.cc", "insert: a name already in the book is offered again",
     "  if (at != book_.end() && at->first == name) {\n    return;  // the name came earlier",
     "  if (false) {\n    return;  // the name came earlier"),
    ("src/aside_adder.cc", "first wins: set-aside repeats are not skipped",
     "if (i > 0 && r.name == previous) {", "if (false) {"),
]

# Mutants that only a build with AddressSanitizer can tell apart: they run against one.
SANITIZED = [
    ("src/memory_tools.h", "asan: no red zone between objects", "inline constexpr std::size_t kRedZone = 8;",
     "inline constexpr std::size_t kRedZone = 0;"),
    ("src/memory_tools.h", "asan: objects given back are not poisoned", "  ASAN_POISON_MEMORY_REGION(p, taken);\n", ""),
    ("src/memory_tools.h", "asan: hidden memory is not poisoned", "  ASAN_POISON_MEMORY_REGION(p, size);\n", ""),
    ("src/arena.cc", "asan: blocks are mapped, not taken from its heap",
     "#if __has_include(<sys/mman.h>) && !PHONEBOOK_ASAN", "#if __has_include(<sys/mman.h>)"),
]

# Changes that alter only speed or memory, not what the program does: listed
# with the reason, and not counted.
EQUIVALENT = [
    ("src/load_policy.h", "policy: room kept for one split within the first", "inline constexpr std::size_t kMostWaitingParted = std::size_t{100'000'000};",
     "inline constexpr std::size_t kMostWaitingParted = std::size_t{1'000'000};",
     "the room a flush gives its splits is what the budget has left with the room kept for them counted back, so it does not depend on how much is kept: keeping less lets records wait a little longer and leaves the flush fewer splits, more searches, within the same limit: only slower"),
    ("src/load_policy.h", "policy: splits forty deep", "inline constexpr int kMaxSplits = 12;", "inline constexpr int kMaxSplits = 40;",
     "every split in progress takes its part of the allowance the budget gives the flush, so the depth bounds only the passes over names that split off one at a time: only slower"),
    ("src/book_file_builder.cc", "budget: a flush's splits allowed what is kept for them only",
     "  return budget_.limit() - std::min(budget_.limit(), beforeAdding().total()) + keptForSplits();", "  return keptForSplits();",
     "a smaller allowance only sends more buckets to searches, which hold less than splits: only slower"),
    ("src/book_file_builder.cc", "budget: no reading of the heap before a flush",
     "  if (budget_.refreshHeap() && budget_.fits(withRecord(recordBytes).total())) {", "  if (false && budget_.fits(withRecord(recordBytes).total())) {",
     "a record that the heap's reading would let wait flushes the records instead, which holds less: only slower"),
    ("src/load_budget.h", "budget: no reading of the heap once the records are added",
     "    promised_ = beyond_ = beyondOnHeap_ = mayTake_ = 0;\n    heap_.read();", "    promised_ = beyond_ = beyondOnHeap_ = mayTake_ = 0;",
     "without the reading the bound goes on from the last one, which it never falls short of; a reading only lowers it, so records wait less: only slower"),
    ("src/aside_adder.cc", "split: the sort skips a byte more than the bucket's names share",
     "keys.push_back({eightBytesAt(r.name, depth), at});",
     "keys.push_back({eightBytesAt(r.name, depth + 1), at});",
     "any order that is a function of the name keeps records of one name together and in file order; the map fixes the rest"),
    ("src/aside_adder.cc", "split: every split at the first byte",
     "const std::size_t at = bucket.sharedLength();", "const std::size_t at = 0;",
     "below the first split every name shares its first byte: each split then makes one bucket, until the splits run out and its records are searched for one by one: only slower"),
    ("src/book_file_builder.cc", "filter: not made larger when a name appended fills it",
     "  seen_.add(NameFilter::hash(name));\n  if (seen_.full()) {\n    refillFilter();\n  }",
     "  seen_.add(NameFilter::hash(name));",
     "a full filter takes more names as met, which are promised no entry, so added to the book more often"),
    ("src/book_file_builder.cc", "filter: not made larger when full", "  if (seen_.full()) {\n    refillFilter();\n  }\n}\n\nbool Builder::mayWait(",
     "}\n\nbool Builder::mayWait(", "a full filter takes more names as met, which are promised no entry, so added to the book more often"),
    ("src/book_file_builder.cc", "settle: a refill reads the record before it is settled", "void Builder::refillFilter() {\n  // Before the buckets' names go in, so that the last record's own is not taken as met.\n  promiseIfNew();", "void Builder::refillFilter() {\n  // Before the buckets' names go in, so that the last record's own is not taken as met.",
     "the record's name is then in the filter when it is settled, so it is promised no entry, as a repeat: added to the book sooner, in the same order"),
    ("src/book_file_builder.cc", "settle: a flush leaves the last name out of the filter", "  promiseIfNew();  // so that seen_ holds", "  // so that seen_ holds",
     "that one name is taken as new once more, and a later record of it promised an entry the flush already made: one entry's worth of the budget, in the same order"),
    ("src/book_file_builder.cc", "heap names: set aside as the others are", "  if (name.size() >= Arena::kLargestArenaText) {\n    // A name that the heap", "  if (false) {\n    // A name that the heap",
     "the records then wait in buckets and reach the book in name order: the same entries, only later"),
    ("src/book_file_builder.cc", "heap names: names of the largest arena text searched too", "  if (name.size() >= Arena::kLargestArenaText) {\n    // A name that the heap", "  if (name.size() + 1 >= Arena::kLargestArenaText) {\n    // A name that the heap",
     "a search at once adds the same entry as the buckets would, only sooner"),
    ("src/book_file_builder.cc", "settle: the word is not asked for ahead", "  seen_.prefetch(hash);\n", "",
     "only the wait on memory changes"),
    ("src/load_policy.h", "small books: set aside as any other", "inline constexpr std::size_t kSearchedBook = 64;",
     "inline constexpr std::size_t kSearchedBook = 0;", "each record then waits and joins the book in name order, the first of each name winning as before: only slower"),
    ("src/main.cc", "give back: the book destroyed entry by entry", "    book.giveBack();\n", "",
     "the book's memory goes back entry by entry as the book is destroyed: only slower"),
    ("src/sort_keys.cc", "sort: the scratch not made as large as the keys may grow", "  scratch.reserve(keys.capacity());\n", "",
     "the scratch may take a little more than the budget counts for a while, within its slack"),
    ("src/aside_adder.cc", "split: buckets are sorted, never split", "if (!mustSplit(bucket.size())) {",
     "if (true) {", "the sort alone gives the same order; the splits only keep it small"),
    ("src/aside_adder.cc", "insert: the hint never moves on",
     "    ++hint_;\n  }\n  // The new entry", "  }\n  // The new entry",
     "insert then searches for each name past the hint: a search finds the same place"),
    ("src/aside_adder.cc", "aside: sparse records are sorted too", "if (waiting * kMostSteps < book_.size()) {",
     "if (false) {", "sorted records reach the book in name order, each found by steps or a search: only slower"),
    ("src/book_file_builder.h", "first wins: a repeat of the latest name is set aside",
     "    if (order == 0) {\n      return;  // a repeat", "    if (false) {\n      return;  // a repeat",
     "the set-aside repeat meets its name already in the book, and try_emplace keeps the first"),
    ("src/sort_keys.h", "set aside: names equal in eight bytes sort as one",
     "    return nameOf(a.record).substr(depth) < nameOf(b.record).substr(depth);", "    return false;",
     "records of one name still reach try_emplace in file order, so the first is kept; the order of others only costs hints"),
    ("src/sort_keys.h", "set aside: a short name's eight bytes are padded with ones",
     "(i < name.size() ? static_cast<unsigned char>(name[i]) : 0U)", "(i < name.size() ? static_cast<unsigned char>(name[i]) : 0xFFU)",
     "any order that is a function of the name keeps records of one name together and in file order; the map fixes the rest"),
    ("src/arena.cc", "arena: no huge pages", "madvise(start, size, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);",
     "madvise(start, size, MADV_NOHUGEPAGE);", "a hint to the kernel about page size only: fewer pages resident, never more"),
    ("src/aside_adder.cc", "split: no limit on splits within splits", "if (splits == kMaxSplits || splitAllowance_", "if (splitAllowance_",
     "the budget's room bounds the splits in progress, so only the passes over names that split off one at a time grow: only slower"),
    ("src/aside_adder.cc", "split: splits go four times deeper", "if (splits == kMaxSplits || splitAllowance_",
     "if (splits == 4 * kMaxSplits || splitAllowance_",
     "the budget's room bounds the splits in progress, so only the passes over names that split off one at a time grow: only slower"),
    ("src/entry_cost.h", "aside: texts on the heap are spared as if in the arena",
     "return inArenaText(size) ? memory_tools::withRedZone(size + 1) : 0;", "return size > kInlineText ? memory_tools::withRedZone(size + 1) : 0;",
     "an entry's number on the heap is then counted twice in what it takes beyond its record, so records wait less: only slower"),
    ("src/book_file_builder.cc", "budget: huge pages before the book pays for them",
     "  if (!bookArena.hugePagesAllowed() &&\n      budget_.fits(holding().total() + bookArena.largestRise() + rise)) {",
     "  if (!bookArena.hugePagesAllowed()) {",
     "the budget counts each huge page whole as it is reached, so records wait less and memory stays within it: a region's huge page ahead is less than the slack, and two come only with a book that saves more than the rest"),
    ("src/arena.cc", "arena: small blocks not kept off huge pages", "madvise(start, size, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);",
     "if (huge) {\n    madvise(start, size, MADV_HUGEPAGE);\n  }",
     "more memory only where the kernel gives huge pages to every mapping not asked to go without: CI's promise test under that mode shows it"),
    ("src/console.cc", "screen: the key is shown for the name", "out_ << current->second.name << std::endl;",
     "out_ << current->first << std::endl;", "every key is a copy of its entry's name, and names never change"),
    ("src/book_file_reader.cc", "count: white space at the end does not end the file",
     "  if (c < 0) {\n    metEnd_ = failed_ = true;\n    return 0;\n  }\n  const bool",
     "  if (c < 0) {\n    failed_ = true;\n    return 0;\n  }\n  const bool",
     "with no count no record is read, so which of the two flags marks the end does not show"),
    ("src/book_file_reader.cc", "count: '-' is no sign", "if (c == '+' || c == '-') {", "if (c == '+') {",
     "'-5' then reads as no digits, count 0: a negative count and a zero count both load nothing"),
    ("src/book_file_reader.cc", "count: the smallest count is out of range",
     "magnitude > (negative ? kLimit : kLimit - 1)", "magnitude > (negative ? kLimit - 1 : kLimit - 1)",
     "-2147483648 then reads as INT_MIN anyway, and any negative count loads nothing"),
    ("src/book_file_reader.cc", "count: no digits keep the stream good",
     "  if (!anyDigit) {\n    failed_ = true;\n", "  if (!anyDigit) {\n",
     "no digits give the count 0, and a count of 0 reads no record whatever the stream's state"),
    ("src/book_file_reader.cc", "line read: a read at the very end does not fail", "failed_ = pos_ == end_;",
     "failed_ = false;",
     "the end of the file already stops every later read; failed or only at its end, the stream is no longer good"),
    ("src/book_file_builder.h", "records in name order are set aside too", "if (order > 0) {",
     "if (book_.empty()) {",
     "the set-aside path sorts and adds the same records; the map fixes the order anyway"),
    ("src/book_file_builder.cc", "one bucket for every count of set-aside records",
     "if (!mustSplit(buckets_.front().size() + 1)) {",
     "if (true) {", "finish then splits the one bucket itself, at the same bytes"),
    ("src/sort_keys.h", "sorting on the whole name only", "  const bool oneRun = keys.size() <= kFewKeys;",
     "  const bool oneRun = true;", "the keys are then one run, sorted by their names: the eight bytes order exactly as the names' first bytes; they only spare comparisons"),
    ("src/arena.cc", "arena: a spare block too small is used", "    if ((*link)->size >= size) {", "    if (true) {",
     "the slow path takes blocks until one has room, so a spare too small only wastes itself until the release"),
    ("src/main.cc", "out of memory: not caught", "  } catch (const std::bad_alloc&) {\n    // What",
     "  } catch (const std::length_error&) {\n    // What",
     "the terminate handler then says the same and exits 1; every allocation comes after a read "
     "has flushed what was shown, so nothing is lost by its _exit"),
    ("src/main.cc", "out of memory: every terminate is exhaustion", "      exhausted = false;\n", "",
     "no exception but std::bad_alloc can leave the program's code; the branch keeps a future one from "
     "being reported as memory"),
    ("src/arena.cc", "arena: a block the system will not unmap is lost",
     "      block->previous = spareBlocks_;\n      spareBlocks_ = block;\n", "",
     "in the program only the first block is given back before the end (a command on an empty book "
     "holds one text at a time), and that one is kept anyway"),
    ("src/arena.cc", "arena: any first block is kept, however large",
     "block->size == kFirstBlockSize &&", "true &&",
     "one block held past the last book, whose memory the program's exit gives back anyway"),
    ("src/arena.cc", "arena: the first block is not kept for the next book",
     "    if (keep || munmap(block, block->size) != 0) {", "    if (munmap(block, block->size) != 0) {",
     "the next book then maps a block of its own: only slower"),
    ("src/book_file_reader.cc", "the buffer starts at the block size", "buffer_(std::min(blockSize_, kFirstBufferSize))",
     "buffer_(blockSize_)", "a smaller first buffer only spares memory for a small book"),
]

ROOT = Path(__file__).resolve().parent.parent


def copy_tree(dest):
    """Copies the tracked files (or, outside git, everything but builds)."""
    try:
        files = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, check=True,
                               capture_output=True).stdout.decode().split("\0")
        files = [f for f in files if f]
    except (OSError, subprocess.CalledProcessError):
        files = [str(p.relative_to(ROOT)) for p in ROOT.rglob("*")
                 if p.is_file() and p.relative_to(ROOT).parts[0] not in ("build", ".git")]
    for f in files:
        if not (ROOT / f).is_file():
            continue  # deleted in the work tree, not yet in git
        (dest / f).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(ROOT / f, dest / f)


def locate(tree, path, text):
    """The file's contents if `text` occurs exactly once in it, else a reason."""
    file = tree / path
    if not file.is_file():
        return None, "missing: no file " + path
    source = file.read_text(encoding="utf-8")
    found = source.count(text)
    if found != 1:
        return None, ("missing: text not in " if found == 0 else "ambiguous: text %d times in " % found) + path
    return source, None


# What the asan preset sets for its tests.
SANITIZER_ENV = {"ASAN_OPTIONS": "detect_leaks=1:abort_on_error=1",
                 "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1"}


def run(cmd, cwd, timeout=None, env=None):
    return subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=timeout, env=env).returncode


def configure(tree, build, sanitized):
    flags = ["-DCMAKE_BUILD_TYPE=Debug", "-DPHONEBOOK_SANITIZE=ON"] if sanitized else \
            ["-DCMAKE_BUILD_TYPE=RelWithDebInfo"]
    return run(["cmake", "-S", str(tree), "-B", str(build), "-G", "Ninja", "-DPHONEBOOK_BENCH=OFF"] + flags,
               build.parent) == 0


def build_and_test(build, jobs, sanitized=False):
    if run(["cmake", "--build", str(build)], build) != 0:
        return "does not build"
    # The tests' scratch files go under the build, and go with each run: a test that a mutant makes
    # time out leaves its own behind.
    scratch = build / "test-scratch"
    shutil.rmtree(scratch, ignore_errors=True)
    scratch.mkdir()
    env = dict(os.environ, TMPDIR=str(scratch), **(SANITIZER_ENV if sanitized else {}))
    try:
        status = run(["ctest", "--test-dir", str(build), "-j", str(jobs), "--timeout", "120",
                      "--stop-on-failure"], build, timeout=900, env=env)
    except subprocess.TimeoutExpired:
        return "killed"
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return "killed" if status != 0 else "survived"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-k", metavar="TEXT", default="", help="only mutants whose name holds TEXT")
    parser.add_argument("-f", metavar="FILE", action="append", default=[],
                        help="only mutants of FILE (as src/console.cc); may be given again")
    parser.add_argument("--list", action="store_true", help="only check that every text is in the tree")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2, help="parallel tests")
    parser.add_argument("--keep", action="store_true", help="keep the scratch tree")
    parser.add_argument("--start", type=int, default=1, metavar="K",
                        help="begin with the K-th mutant selected, as a run that stopped early left off")
    args = parser.parse_args()

    # (mutant, whether it runs against the sanitizer build)
    def selected(m):
        return args.k in m[1] and (not args.f or m[0] in args.f)

    mutants = ([(m, False) for m in MUTANTS if selected(m)] +
               [(m, True) for m in SANITIZED if selected(m)])[args.start - 1:]
    problems = 0
    for path, name, text, _, reason in EQUIVALENT:
        _, missing = locate(ROOT, path, text)
        if missing:
            problems += 1
            print("%-9s %s (%s)" % ("missing", name, missing))
        else:
            print("%-9s %s: %s" % ("excluded", name, reason))

    if args.list:
        for (path, name, text, _), _ in mutants:
            _, missing = locate(ROOT, path, text)
            problems += bool(missing)
            print("%-9s %s%s" % ("missing" if missing else "present", name, " (%s)" % missing if missing else ""))
        print("mutants: %d/%d present" % (len(mutants) - problems, len(mutants)))
        return 1 if problems else 0

    scratch = Path(tempfile.mkdtemp(prefix="phonebook-mutants-", dir=os.environ.get("TMPDIR")))
    tree = scratch / "src-tree"
    builds = {False: scratch / "build", True: scratch / "build-asan"}
    try:
        copy_tree(tree)
        for sanitized in sorted({s for _, s in mutants}):
            if not configure(tree, builds[sanitized], sanitized):
                print("the unchanged tree does not configure", file=sys.stderr)
                return 2
            if build_and_test(builds[sanitized], args.jobs, sanitized) != "survived":
                print("the unchanged tree does not build or pass its tests", file=sys.stderr)
                return 2

        killed = 0
        for (path, name, text, replacement), sanitized in mutants:
            source, missing = locate(tree, path, text)
            if missing:
                print("%-9s %s (%s)" % ("missing", name, missing), flush=True)
                continue
            started = time.monotonic()
            (tree / path).write_text(source.replace(text, replacement), encoding="utf-8")
            try:
                outcome = build_and_test(builds[sanitized], args.jobs, sanitized)
            finally:
                (tree / path).write_text(source, encoding="utf-8")
            killed += outcome == "killed"
            print("%-9s %s (%.0f s)" % (outcome, name, time.monotonic() - started), flush=True)
        print("mutants: %d/%d killed" % (killed, len(mutants)))
        return 0 if killed == len(mutants) and not problems else 1
    finally:
        if args.keep:
            print("scratch tree kept in", scratch)
        else:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
