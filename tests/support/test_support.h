// Helpers shared by the tests: scratch directories, files, running the command and
// building small images.
#pragma once

#include <string>
#include <vector>

#include "vil/vil_image_view.h"

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<unsigned char> bytes_of(const std::string& text);
void write_file(const std::string& path, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> read_file(const std::string& path);
bool file_exists(const std::string& path);
// Names of the entries of a directory, without "." and "..".
std::vector<std::string> list_dir(const std::string& path);

struct RunResult {
  int status;  // exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;
};
// Runs a program with arguments (no shell) and collects its output.
RunResult run(const std::vector<std::string>& argv);
// Runs the watershed command with the given arguments.
RunResult run_watershed(const std::vector<std::string>& args);
// True when `program` is found on PATH.
bool have_program(const std::string& program);

// A one-plane byte image from rows of values.
vil_image_view<vxl_byte> byte_image(const std::vector<std::vector<int>>& rows);
// Raw PGM bytes of a one-plane byte image.
std::vector<unsigned char> pgm_bytes(const vil_image_view<vxl_byte>& image);
// Every pixel of every plane equal.
template <class T>
bool same_pixels(const vil_image_view<T>& a, const vil_image_view<T>& b) {
  if (a.ni() != b.ni() || a.nj() != b.nj() || a.nplanes() != b.nplanes()) return false;
  for (unsigned p = 0; p < a.nplanes(); ++p)
    for (unsigned j = 0; j < a.nj(); ++j)
      for (unsigned i = 0; i < a.ni(); ++i)
        if (!(a(i, j, p) == b(i, j, p))) return false;
  return true;
}
