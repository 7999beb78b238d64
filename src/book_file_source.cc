#include "book_file_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cassert>

#include "descriptor_io.h"

namespace book_file {

FileSource::FileSource(const std::string& path) {
  const int fd = descriptor_io::openForReading(path.c_str());
  if (fd < 0) {
    return;
  }
  struct stat about {};
  if (fstat(fd, &about) != 0 || S_ISDIR(about.st_mode)) {
    close(fd);
    return;
  }
  fd_ = fd;
}

FileSource::~FileSource() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

// One system read a time, so that a pipe or a terminal gives its records as they come, and a read
// that fails later leaves the bytes delivered before it.
std::ptrdiff_t FileSource::read(char* into, std::size_t size) {
  assert(isOpen() && size > 0);
  return descriptor_io::readSome(fd_, into, size);
}

}  // namespace book_file
