// Every input that once found a fault in a reader is loaded again: it must give an image or
// a diagnostic, nothing worse.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "vil/vil_load.h"

namespace {

std::vector<std::string> kept_inputs() {
  const std::string root = std::string(TEST_SOURCE_DIR) + "/fuzz/regressions";
  std::vector<std::string> paths;
  for (const std::string& target : list_dir(root)) {
    if (target == "README.md") continue;
    for (const std::string& name : list_dir(root + "/" + target))
      paths.push_back(root + "/" + target + "/" + name);
  }
  return paths;
}

TEST(FuzzRegressions, EveryKeptInputLoadsOrFailsCleanly) {
  for (const std::string& path : kept_inputs()) {
    const std::vector<unsigned char> bytes = read_file(path);
    vil_load_from_memory(path.c_str(), bytes.data(), bytes.size());
  }
}

// Some kept inputs once made a reader allocate far more than the file could fill; the
// command must get through each of them in little memory.
TEST(FuzzRegressions, NoKeptInputNeedsMuchMemory) {
#ifdef WATERSHED_SANITIZE
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
#endif
  TempDir dir;
  for (const std::string& path : kept_inputs()) {
    const RunResult r =
        run({"prlimit", "--as=300000000", WATERSHED_EXE, path, dir.file("out.pgm")});
    EXPECT_TRUE(r.status == 0 || r.status == 1) << path;
    EXPECT_EQ(r.err.find("out of memory"), std::string::npos) << path << ": " << r.err;
  }
}

}  // namespace
