#include "vil/vil_load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "vil/vil_error.h"
#include "vil/vil_file_format.h"
#include "vil/vil_stream.h"

namespace {

void report(const char* name, const std::string& what) {
  std::cerr << "vil_load: " << name << ": " << what << std::endl;
}

// Reads the whole file; false with errno set when it cannot be opened or read.
bool read_file(const char* name, std::vector<unsigned char>& bytes) {
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return false;
  }
  // A regular file is read in one go; pipes and devices grow the buffer as they deliver.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(std::max<std::size_t>(65536, 2 * bytes.size()));
    const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int saved = errno;
      ::close(fd);
      bytes.resize(used);
      errno = saved;
      return n == 0;
    }
    used += static_cast<std::size_t>(n);
  }
}

}  // namespace

vil_image_view_base_sptr vil_load_from_memory(const char* name, const unsigned char* data,
                                              std::size_t size) {
  const vil_stream stream(name, data, size);
  std::string first_error;
  for (const vil_file_format* format : vil_file_formats()) {
    if (!format->sniff(stream)) continue;
    try {
      if (vil_image_view_base_sptr image = format->read(stream)) return image;
      if (first_error.empty()) first_error = std::string(format->name) + ": no image delivered";
    } catch (const vil_error& e) {
      // The first format that recognised the data has the most specific reason.
      if (first_error.empty()) first_error = e.what();
    }
  }
  if (first_error.empty())
    first_error = size == 0 ? "the file is empty" : "no image format recognises the data";
  report(name, first_error);
  return nullptr;
}

vil_image_view_base_sptr vil_load(const char* name) {
  std::vector<unsigned char> bytes;
  if (!read_file(name, bytes)) {
    report(name, std::string("cannot open: ") + std::strerror(errno));
    return nullptr;
  }
  return vil_load_from_memory(name, bytes.data(), bytes.size());
}
