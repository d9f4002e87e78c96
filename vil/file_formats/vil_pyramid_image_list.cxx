// The pyramid image list: a directory holding one image file per resolution level, read only.
// The levels are the regular files directly in the directory (symbolic links followed, no
// subdirectories, no names starting with '.') that one of the byte formats recognises; the
// image delivered is the largest level, by pixel count, ties going to the first name in byte
// order. Files that no format recognises, and files that cannot be opened, are not levels.
// A level that a format recognises but cannot decode fails the load: its size is unknown, so
// it might have been the largest.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vil/vil_error.h"
#include "vil/vil_file_format.h"

namespace {

constexpr const char* kFormat = "pyramid";
// More files than this are refused rather than read one by one.
constexpr std::size_t kMaxFiles = 10000;
// The first bytes of a file, enough for every format's sniff.
constexpr std::size_t kSniffBytes = 65536;

// Bytes are never a pyramid image list: only a directory is.
bool sniff_pyramid(const vil_stream&) { return false; }

vil_image_view_base_sptr read_pyramid_stream(const vil_stream&) {
  vil_fail(kFormat, "a pyramid image list is a directory, not a file");
}

// The names of the regular files in the directory, in byte order.
std::vector<std::string> file_names(const std::string& path) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) vil_fail(kFormat, std::string("cannot read the directory: ") + std::strerror(errno));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0)
        vil_fail(kFormat, std::string("cannot read the directory: ") + std::strerror(errno));
      break;
    }
    if (entry->d_name[0] == '.') continue;
    // stat follows links: a link to a file counts; links to directories, dangling links and
    // link loops do not, and nothing is entered, so no loop can trap the search.
    struct stat st;
    const std::string file = path + "/" + entry->d_name;
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (names.size() == kMaxFiles)
      vil_fail(kFormat, "more than " + std::to_string(kMaxFiles) + " files in the directory");
    names.push_back(entry->d_name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool recognised(const std::string& file, const std::vector<unsigned char>& first_bytes) {
  const vil_stream stream(file, first_bytes.data(), first_bytes.size());
  for (const vil_file_format* format : vil_file_formats())
    if (format->sniff(stream)) return true;
  return false;
}

vil_image_view_base_sptr read_pyramid(const char* path) {
  vil_image_view_base_sptr best;
  std::uint64_t best_pixels = 0;
  for (const std::string& name : file_names(path)) {
    const std::string file = std::string(path) + "/" + name;
    // Only the first bytes of a file that is no image are read.
    std::vector<unsigned char> bytes;
    if (!vil_read_file(file.c_str(), bytes, kSniffBytes) || !recognised(file, bytes)) continue;
    if (bytes.size() == kSniffBytes && !vil_read_file(file.c_str(), bytes))
      vil_fail(kFormat, "level " + name + ": cannot read: " + std::strerror(errno));
    std::string why;
    vil_image_view_base_sptr image =
        vil_read_stream(vil_stream(file, bytes.data(), bytes.size()), why);
    if (!image) {
      if (why.empty()) continue;  // changed since its first bytes were read
      vil_fail(kFormat, "level " + name + ": " + why);
    }
    const std::uint64_t pixels = std::uint64_t{image->ni()} * image->nj();
    if (!best || pixels > best_pixels) {
      best = std::move(image);
      best_pixels = pixels;
    }
  }
  if (!best) vil_fail(kFormat, "no image in the directory");
  return best;
}

}  // namespace

extern const vil_file_format vil_pyramid_image_list_file_format = {
    "pyramid", sniff_pyramid, read_pyramid_stream, nullptr, read_pyramid};
