#include "vil/vil_load.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "vil/file_formats/vil_url.h"
#include "vil/vil_error.h"
#include "vil/vil_file_format.h"
#include "vil/vil_stream.h"

namespace {

void report(const char* name, const std::string& what) {
  std::cerr << "vil_load: " << name << ": " << what << std::endl;
}

// stat, not lstat: a symbolic link to a directory names a directory.
bool is_directory(const char* name) {
  struct stat st;
  return ::stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

// A directory goes to the formats made of directories only.
vil_image_view_base_sptr load_directory(const char* name) {
  for (const vil_file_format* format : vil_file_formats()) {
    if (!format->read_directory) continue;
    try {
      if (vil_image_view_base_sptr image = format->read_directory(name)) return image;
      report(name, std::string(format->name) + ": no image delivered");
    } catch (const vil_error& e) {
      report(name, e.what());
    }
    return nullptr;
  }
  report(name, std::string("cannot open: ") + std::strerror(EISDIR));
  return nullptr;
}

vil_image_view_base_sptr load_url(const char* url) {
  std::vector<unsigned char> body;
  try {
    body = vil_url_fetch(url);
  } catch (const vil_error& e) {
    report(url, e.what());
    return nullptr;
  }
  return vil_load_from_memory(url, body.data(), body.size());
}

// A pipe or device can deliver without end; what it delivers is read up to this many bytes.
// Regular files are read whole, whatever their size.
constexpr std::size_t kMaxStreamBytes = std::size_t{1} << 30;

bool is_regular_file(const char* name) {
  struct stat st;
  return ::stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

vil_image_view_base_sptr vil_read_stream(const vil_stream& stream, std::string& why) {
  why.clear();
  for (const vil_file_format* format : vil_file_formats()) {
    if (!format->sniff(stream)) continue;
    try {
      if (vil_image_view_base_sptr image = format->read(stream)) return image;
      if (why.empty()) why = std::string(format->name) + ": no image delivered";
    } catch (const vil_error& e) {
      // The first format that recognised the data has the most specific reason.
      if (why.empty()) why = e.what();
    }
  }
  return nullptr;
}

vil_image_view_base_sptr vil_load_from_memory(const char* name, const unsigned char* data,
                                              std::size_t size) {
  const vil_stream stream(name, data, size);
  std::string why;
  if (vil_image_view_base_sptr image = vil_read_stream(stream, why)) return image;
  if (why.empty()) why = size == 0 ? "the file is empty" : "no image format recognises the data";
  report(name, why);
  return nullptr;
}

vil_image_view_base_sptr vil_load(const char* name) {
  // Checked before opening: opening a directory succeeds, only reading it fails.
  if (is_directory(name)) return load_directory(name);
  std::vector<unsigned char> bytes;
  const std::size_t limit = is_regular_file(name) ? SIZE_MAX : kMaxStreamBytes + 1;
  if (vil_read_file(name, bytes, limit)) {
    if (bytes.size() > kMaxStreamBytes && limit != SIZE_MAX) {
      report(name, "input larger than " + std::to_string(kMaxStreamBytes) + " bytes");
      return nullptr;
    }
    return vil_load_from_memory(name, bytes.data(), bytes.size());
  }
  const int error = errno;
  if (vil_is_url(name)) return load_url(name);
  report(name, std::string("cannot open: ") + std::strerror(error));
  return nullptr;
}
