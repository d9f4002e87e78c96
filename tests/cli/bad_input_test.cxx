// Damaged and hostile inputs through the whole command: each ends with status 1, one line
// on standard error, and the output file as it was before the run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/test_support.h"

namespace {

struct BadInput {
  const char* name;  // the input's file name; its ending says nothing to the loader
  std::vector<unsigned char> bytes;
};

std::vector<unsigned char> concat(std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<BadInput> bad_inputs() {
  return {
      {"empty", {}},
      {"text.pgm", bytes_of("hello, world\n")},
      {"pnm-magic-only.pgm", bytes_of("P5\n")},
      {"pnm-truncated.pgm", concat(bytes_of("P5 16 16 255\n"), std::vector<unsigned char>(100, 7))},
      {"pnm-impossible-size.pgm", bytes_of("P5 4294967295 4294967295 255\n")},
      {"pnm-header-over-missing-data.ppm", bytes_of("P6 30000 30000 255\n")},
      {"pnm-plain-junk.pgm", bytes_of("P2 2 2 255 1 2 3 junk")},
  };
}

TEST(BadInput, EveryDamagedFileFailsCleanly) {
  TempDir dir;
  const std::string out = dir.file("out.pgm");
  for (const BadInput& bad : bad_inputs()) {
    SCOPED_TRACE(bad.name);
    write_file(out, bytes_of("previous result"));
    const std::string in = dir.file(bad.name);
    write_file(in, bad.bytes);
    const RunResult r = run_watershed({in, out});
    EXPECT_EQ(r.status, 1);
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(bad.name), std::string::npos) << r.err;
    EXPECT_EQ(read_file(out), bytes_of("previous result"));
  }
  EXPECT_EQ(list_dir(dir.path()).size(), bad_inputs().size() + 1);
}

TEST(BadInput, UnreadableFileIsReported) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  const std::string in = dir.file("secret.pgm");
  write_file(in, pgm_bytes(byte_image({{1, 2}, {3, 4}})));
  ::chmod(in.c_str(), 0);
  const RunResult r = run_watershed({in, dir.file("out.pgm")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  EXPECT_FALSE(file_exists(dir.file("out.pgm")));
}

}  // namespace
