// The book file's reader: the rules of the standard stream reads that the file is defined by (a
// formatted read of the count, one character thrown away, then line reads), kept over blocks of the
// file instead of a character at a time through a stream.

#ifndef PHONEBOOK_BOOK_FILE_READER_H_
#define PHONEBOOK_BOOK_FILE_READER_H_

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "book_file_source.h"

namespace book_file {

// The book file's bytes, read a block at a time, with the state of a stream over them.
// It is good until a read fails or meets the end of the input. Each read gives what the same read
// on the stream would, and leaves the reader in the state it would leave the stream in. A read of
// the file that fails ends the input at the last byte it delivered, as if the file ended there.
class Reader {
 public:
  // Reads `in` up to `blockSize` bytes at a time.
  // It reads only when a read needs more bytes than the buffer holds. The buffer starts small and
  // grows to `blockSize` as the file proves long, so that a small book costs little, and past it
  // only for a record that does not fit.
  // REQUIRES: blockSize >= 1; `in` outlives the reader.
  Reader(Source& in, std::size_t blockSize);

  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The bytes of the buffer, which the heap holds.
  std::size_t bufferBytes() const { return buffer_.size(); }

  // Whether the reads so far have neither failed nor met the end of the input.
  bool good() const { return !failed_ && !metEnd_; }

  // The system's reason (an errno value) why a read of the file failed, or 0 while none has.
  // The read that failed ended the input.
  int error() const { return error_; }

  // The first read: white space skipped, an optional sign, then decimal digits.
  // No digits read as 0, and a count beyond 32 bits as the nearest limit, both with the reader
  // failed. Input with no count at all gives 0.
  // REQUIRES: the first read of the reader.
  int readCount();

  // The second read: takes the byte after the count, whatever it is.
  // REQUIRES: readCount() was the read before.
  void skipByte();

  // Two line reads: each replaces its text with the bytes up to the next line feed, which it takes.
  // A read that finds nothing at all fails and leaves its text empty; a read while the reader is
  // not good leaves its text alone. The texts stay valid until the next call.
  void readRecord(std::string_view& name, std::string_view& number) {
    // Nearly every record lies whole in the buffer, and then each byte is looked at once.
    const char* nameStart = buffer_.data() + pos_;
    const char* end = buffer_.data() + end_;
    const char* nameEnd = findFeed(nameStart, end);
    if (nameEnd != nullptr && good()) {
      const char* numberEnd = findFeed(nameEnd + 1, end);
      if (numberEnd != nullptr) {
        name = std::string_view(nameStart, nameEnd);
        number = std::string_view(nameEnd + 1, numberEnd);
        pos_ = static_cast<std::size_t>(numberEnd + 1 - buffer_.data());
        return;
      }
    }
    readRecordSlow(name, number);
  }

 private:
  // Bytes whose growth leaves the new part unwritten.
  class Buffer {
   public:
    explicit Buffer(std::size_t size) { resize(size); }
    char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    // Keeps the first bytes, up to the new size; throws std::bad_alloc if there is no memory.
    void resize(std::size_t size);

   private:
    struct Free {
      void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char, Free> bytes_;  // from malloc, for realloc
    std::size_t size_ = 0;               // bytes in bytes_
  };

  // The white space that a formatted read skips in the "C" locale.
  static bool isSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  }

  // The first line feed in [from, end), or nullptr.
  static const char* findFeed(const char* from, const char* end) {
    return static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(end - from)));
  }

  // The next byte, or -1 at the end of the input.
  int peek() {
    if (pos_ == end_ && !refill()) {
      return -1;
    }
    return static_cast<unsigned char>(buffer_.data()[pos_]);
  }

  // readRecord for a record that the buffer does not hold whole, or a reader that is not good.
  void readRecordSlow(std::string_view& name, std::string_view& number);

  // Makes the buffer hold, from pos_ on, `lines` line feeds or all that is left of the input.
  // Keeps the unread bytes and reads more after them.
  void holdLines(int lines);

  // Reads what the input has at hand, up to a block, after the unread bytes; false if no more.
  // The unread bytes stay, though they may move to the front of the buffer.
  bool refill();

  // Once every byte held is read, the next read goes to the front of the buffer.
  void restartIfAllRead();

  // Whether the buffer has grown past a block, and what is left unread is less than a block.
  bool overgrown() const;

  // Moves the unread bytes to the front of the buffer.
  void moveUnreadToFront();

  // Gives the room past a block back to the system, once the records are short again.
  // It keeps the room while the record that readRecordSlow read last was longer than a block.
  // REQUIRES: overgrown(), and the unread bytes at the front.
  void shrinkToBlock();

  // Doubles a buffer that was full, if it is smaller than a block or its unread bytes fill it.
  // Past a block, unread bytes that fill the buffer are a record longer than the buffer.
  // REQUIRES: the buffer was full, and its unread bytes are now at the front.
  void growFullBuffer();

  // One read of the source, up to a block, into the room after end_; false if it gives no bytes.
  // The input has then ended: at the end of the file, or with a read error.
  bool readBlock();

  // Ends the input after the bytes read so far; for a read that failed, keeps its errno.
  void endInput(bool readFailed);

  // One of readRecord's line reads, its text a view into the buffer.
  // REQUIRES: the buffer holds a line feed from pos_ on, or all that is left of the input (see
  // holdLines).
  void viewNextLine(std::string_view& text);

  // The buffer's first size, all that a small book costs.
  static constexpr std::size_t kFirstBufferSize = 4096;

  Source& in_;                      // the book file
  std::size_t blockSize_;           // how far the buffer grows for reading ahead
  Buffer buffer_;                   // a window on the file; grows for longer records
  std::size_t pos_ = 0;             // first unread byte in buffer_
  std::size_t end_ = 0;             // end of the bytes read into buffer_
  std::size_t lastSlowRecord_ = 0;  // bytes of the record that readRecordSlow read last
  bool inputDone_ = false;          // the input has ended: no bytes past end_
  int error_ = 0;                   // errno of the read that failed, or 0
  bool metEnd_ = false;             // a read has met the end of the file
  bool failed_ = false;             // a read has failed
};

}  // namespace book_file

#endif  // PHONEBOOK_BOOK_FILE_READER_H_
