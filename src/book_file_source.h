// Where the book file's bytes come from. Each read takes what the input has at hand, so that a pipe
// or a terminal gives its records as they arrive and the load never waits for bytes it does not
// need, and a read that fails keeps every byte delivered before it.

#ifndef PHONEBOOK_BOOK_FILE_SOURCE_H_
#define PHONEBOOK_BOOK_FILE_SOURCE_H_

#include <cstddef>
#include <string>

namespace book_file {

class Source {
 public:
  // Copies into `into` what the input has at hand, at most `size` bytes.
  // It waits only while the input has none. Returns how many it copied, 0 at the end of the input,
  // or -1 with errno set if the read failed.
  // REQUIRES: size >= 1.
  virtual std::ptrdiff_t read(char* into, std::size_t size) = 0;

 protected:
  Source() = default;
  Source(const Source&) = default;
  Source& operator=(const Source&) = default;
  ~Source() = default;
};

// A file opened for reading by its path, and read through its descriptor.
class FileSource final : public Source {
 public:
  // Opens `path` for reading, above the standard descriptors where one is free.
  // The open is made again if a signal interrupts it. A directory stays shut: it holds no book, and
  // every read of it would fail.
  explicit FileSource(const std::string& path);
  ~FileSource();

  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // Whether the file could be opened.
  bool isOpen() const { return fd_ >= 0; }

  // Why the system could not open the file (an errno value), or 0: 0 also when the open failed for
  // what the file is (missing, a directory, not the user's to read), which is no book to read.
  int openError() const { return openError_; }

  // Closes the file now rather than at the end of the object.
  void close();

  // One system read, made again when a signal interrupts it before any byte came.
  // It is also made again after a wait when the file is not ready.
  // REQUIRES: isOpen().
  std::ptrdiff_t read(char* into, std::size_t size) override;

 private:
  int fd_ = -1;        // the open file, or -1
  int openError_ = 0;  // see openError()
};

}  // namespace book_file

#endif  // PHONEBOOK_BOOK_FILE_SOURCE_H_
