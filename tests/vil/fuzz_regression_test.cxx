// Every input that once found a fault in a reader is loaded again: it must give an image or
// a diagnostic, nothing worse.
#include <gtest/gtest.h>

#include <iostream>

#include "tests/support/test_support.h"
#include "vil/vil_load.h"

namespace {

TEST(FuzzRegressions, EveryKeptInputLoadsOrFailsCleanly) {
  const std::string root = std::string(TEST_SOURCE_DIR) + "/fuzz/regressions";
  int files = 0;
  for (const std::string& target : list_dir(root)) {
    if (target == "README.md") continue;
    for (const std::string& name : list_dir(root + "/" + target)) {
      const std::string path = root + "/" + target + "/" + name;
      const std::vector<unsigned char> bytes = read_file(path);
      vil_load_from_memory(path.c_str(), bytes.data(), bytes.size());
      ++files;
    }
  }
  std::cout << files << " kept inputs replayed\n";
}

}  // namespace
