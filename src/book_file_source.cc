#include "book_file_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>

#include "descriptor_io.h"

namespace book_file {

namespace {

// Whether a failed open says something of the file at the path: there is none, it is no file to
// read, or it is not the user's to read. That is no book, and no failure. Anything else (no
// descriptor or memory to spare, a device that failed) says nothing of the book, which may well be
// there: the user must be told.
bool describesTheFile(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case ELOOP:
    case ENAMETOOLONG:
    case EISDIR:
    case ENXIO:
    case ENODEV:
      return true;
    default:
      return false;
  }
}

}  // namespace

FileSource::FileSource(const std::string& path) {
  const int fd = descriptor_io::openForReading(path.c_str());
  if (fd < 0) {
    openError_ = describesTheFile(errno) ? 0 : errno;
    return;
  }
  struct stat about {};
  if (fstat(fd, &about) != 0) {
    openError_ = errno;
    ::close(fd);
    return;
  }
  if (S_ISDIR(about.st_mode)) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

FileSource::~FileSource() { close(); }

void FileSource::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

// One system read a time, so that a pipe or a terminal gives its records as they come, and a read
// that fails later leaves the bytes delivered before it.
std::ptrdiff_t FileSource::read(char* into, std::size_t size) {
  assert(isOpen() && size > 0);
  return descriptor_io::readSome(fd_, into, size);
}

}  // namespace book_file
