/*
 * Gives tests their scratch directories, whole-file input and output, captured child processes and
 * small grey images. Child processes all start in run(), which also serves the removal of a
 * TempDir, the watershed command and the search for a program. A file that cannot be read or
 * written throws std::runtime_error, whereas a missing path is an ordinary answer for file_exists
 * and list_dir.
 */
#include "tests/support/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp overwrites the X characters in place, so path_ can be
  // set only after the call.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/watershed-test.XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() { run({"rm", "-rf", path_}); }

std::vector<unsigned char> bytes_of(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

void write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A stream that failed to open stays failed through the write, so this check covers both.
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::vector<unsigned char> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

bool file_exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  // A directory that cannot be opened gives an empty list. Names come in readdir order, which is
  // not sorted.
  if (DIR* d = ::opendir(path.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

namespace {

// Reads until end of file, which comes once every write end of the pipe is closed, then closes fd
// itself.
std::string drain(int fd) {
  std::string text;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

}  // namespace

RunResult run(const std::vector<std::string>& argv) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With /dev/null as input, a child that reads standard input gets end of file instead of
  // waiting.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The parent must close its write ends before draining, or drain would never see end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  RunResult result{-1, {}, {}};
  // Both pipes are read at once. Reading one to its end first could deadlock with a child blocked
  // on the other, full pipe.
  std::thread reader([&] { result.err = drain(err[0]); });
  result.out = drain(out[0]);
  reader.join();
  // When the spawn failed there is no child to wait for, and status stays -1, as it does after
  // death by a signal.
  if (rc != 0) return result;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

RunResult run_watershed(const std::vector<std::string>& args) {
  std::vector<std::string> argv{WATERSHED_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

bool have_program(const std::string& program) {
  return run({"sh", "-c", "command -v " + program}).status == 0;
}

vil_image_view<vxl_byte> byte_image(const std::vector<std::vector<int>>& rows) {
  const unsigned nj = static_cast<unsigned>(rows.size());
  // The first row sets the width, so no later row may be shorter. Values wrap to a byte: 256
  // becomes 0.
  const unsigned ni = nj ? static_cast<unsigned>(rows[0].size()) : 0;
  vil_image_view<vxl_byte> image(ni, nj);
  for (unsigned j = 0; j < nj; ++j)
    for (unsigned i = 0; i < ni; ++i) image(i, j) = static_cast<vxl_byte>(rows[j][i]);
  return image;
}

std::vector<unsigned char> pgm_bytes(const vil_image_view<vxl_byte>& image) {
  std::vector<unsigned char> bytes = bytes_of("P5\n" + std::to_string(image.ni()) + " " +
                                              std::to_string(image.nj()) + "\n255\n");
  for (unsigned j = 0; j < image.nj(); ++j)
    for (unsigned i = 0; i < image.ni(); ++i) bytes.push_back(image(i, j));
  return bytes;
}
