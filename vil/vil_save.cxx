#include "vil/vil_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "vil/vil_error.h"
#include "vil/vil_file_format.h"

namespace {

// The format written for each ending of the output name.
struct Ending {
  const char* ending;
  const char* format;
};
constexpr Ending kEndings[] = {
    {".tiff", "tiff"}, {".tif", "tiff"}, {".png", "png"},   {".bmp", "bmp"},
    {".pbm", "pnm"},   {".pgm", "pnm"},  {".ppm", "pnm"},   {".pnm", "pnm"},
    {".jpg", "jpeg"},  {".jpeg", "jpeg"}, {".iris", "iris"}, {".rgb", "iris"},
    {".viff", "viff"}, {".mit", "mit"},
};

void report(const char* name, const std::string& what) {
  std::cerr << "vil_save: " << name << ": " << what << std::endl;
}

const vil_file_format* registered(const std::string& format) {
  for (const vil_file_format* f : vil_file_formats())
    if (format == f->name && f->write) return f;
  return nullptr;
}

// The writer for the name's ending: the part from the last dot of the whole name on. Null
// when no writer has that ending.
const vil_file_format* format_for(const char* name) {
  const char* dot = std::strrchr(name, '.');
  if (dot)
    for (const Ending& e : kEndings)
      if (std::strcmp(dot, e.ending) == 0)
        if (const vil_file_format* f = registered(e.format)) return f;
  return nullptr;
}

bool write_all(int fd, const std::vector<unsigned char>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Pipes, terminals and devices are written directly: they cannot be replaced by a rename.
bool write_special(const char* name, const std::vector<unsigned char>& bytes) {
  const int fd = ::open(name, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write_all(fd, bytes);
  const int saved = errno;
  const bool closed = ::close(fd) == 0;
  errno = saved;
  return ok && closed;
}

mode_t default_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// A regular file is written to a temporary beside the target and renamed over it, so the
// target is either left as it was or replaced whole.
bool write_regular(const std::string& target, mode_t mode, const std::vector<unsigned char>& bytes) {
  std::string temp = target + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  const bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, bytes);
  int saved = errno;
  const bool closed = ::close(fd) == 0;
  if (!closed && ok) saved = errno;
  if (ok && closed && ::rename(temp.c_str(), target.c_str()) == 0) return true;
  if (ok && closed) saved = errno;
  ::unlink(temp.c_str());
  errno = saved;
  return false;
}

bool write_file(const char* name, const std::vector<unsigned char>& bytes) {
  struct stat st;
  if (::stat(name, &st) != 0) return write_regular(name, default_mode(), bytes);
  if (!S_ISREG(st.st_mode)) return write_special(name, bytes);
  // A file without write permission stays as it is, even for a user who could replace it.
  if ((st.st_mode & 0222) == 0 || ::access(name, W_OK) != 0) {
    errno = EACCES;
    return false;
  }
  // Through a symbolic link the file it names is replaced, not the link.
  char resolved[PATH_MAX];
  const std::string target = ::realpath(name, resolved) ? resolved : name;
  return write_regular(target, st.st_mode & 07777, bytes);
}

}  // namespace

bool vil_save(const vil_image_view_base& view, const char* name) {
  const vil_file_format* format = format_for(name);
  const bool fallback = !format;
  if (fallback) format = registered("pnm");
  std::vector<unsigned char> bytes;
  try {
    bytes = format->write(view);
  } catch (const vil_error& e) {
    report(name, e.what());
    return false;
  }
  if (!write_file(name, bytes)) {
    report(name, std::string("cannot write: ") + std::strerror(errno));
    return false;
  }
  // Only once the file is written: a failed save prints its one line alone.
  if (fallback) {
    const char* dot = std::strrchr(name, '.');
    report(name, std::string("no writer for the ending \"") + (dot ? dot : "") +
                     "\", writing PNM");
  }
  return true;
}
