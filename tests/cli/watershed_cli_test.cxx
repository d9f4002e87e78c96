// The command end to end: arguments, exit statuses, diagnostics and the files it leaves.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/test_support.h"

namespace {

// Compared with the whole of standard error, so any change of wording, or a second line, fails the
// test.
const char kUsage[] = "Usage: watershed input.pgm output.pgm\n";

// Counts newline characters, so an unterminated last line does not count: "a\nb" gives 1 and the
// empty string 0.
int line_count(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

// GoogleTest builds a new fixture object for each test, so every test starts with a TempDir of its
// own, and the directory counts below see only what that test put there.
class Cli : public testing::Test {
 protected:
  std::string input(const std::string& name, const std::vector<unsigned char>& bytes) {
    const std::string path = dir_.file(name);
    write_file(path, bytes);
    return path;
  }
  // Two flat areas in a picture 5 pixels wide and 3 high; the tests below rely on that size. A
  // repeated call writes the same in.pgm again, so it adds no second file.
  std::string grey_input() {
    return input("in.pgm", pgm_bytes(byte_image({{10, 10, 10, 200, 200},
                                                 {10, 10, 10, 200, 200},
                                                 {10, 10, 200, 200, 200}})));
  }
  TempDir dir_;
};

TEST_F(Cli, WrongArgumentCountPrintsExactlyTheUsageLine) {
  const std::string out = dir_.file("out.pgm");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {grey_input()}, {grey_input(), out, out}}) {
    const RunResult r = run_watershed(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kUsage);
    EXPECT_EQ(r.out, "");
  }
  // The three-argument round names this path twice, so a command that ignored the surplus operand
  // would have created it.
  EXPECT_FALSE(file_exists(out));
}

TEST_F(Cli, GreyImageGivesOnePlaneOfTheSameSize) {
  const std::string out = dir_.file("out.pgm");
  const RunResult r = run_watershed({grey_input(), out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  const std::vector<unsigned char> bytes = read_file(out);
  // The header takes 3 + 4 + 4 = 11 bytes; one byte for each of the 5 x 3 pixels follows.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 11), "P5\n5 3\n255\n");
  EXPECT_EQ(bytes.size(), 11u + 15u);
}

TEST_F(Cli, SampleImageGivesTheKnownResultBitForBit) {
  const std::string out = dir_.file("out.pgm");
  ASSERT_EQ(run_watershed({std::string(TEST_SOURCE_DIR) + "/../examples/sample.pgm", out}).status, 0);
  EXPECT_EQ(read_file(out), read_file(std::string(TEST_SOURCE_DIR) + "/data/sample-regions.pgm"));
}

TEST_F(Cli, ColourImageIsSegmentedOnItsRedPlane) {
  const std::string grey_out = dir_.file("grey.pgm"), colour_out = dir_.file("colour.pgm");
  const vil_image_view<vxl_byte> grey = byte_image({{10, 10, 10, 200}, {10, 10, 10, 200}, {10, 10, 200, 200}});
  // Red carries the grey values, while green and blue are constant at 255 and 0. A mix of the
  // channels would change the region means and so the output bytes.
  std::vector<unsigned char> ppm = bytes_of("P6\n4 3\n255\n");
  for (unsigned j = 0; j < 3; ++j)
    for (unsigned i = 0; i < 4; ++i) ppm.insert(ppm.end(), {grey(i, j), 255, 0});
  ASSERT_EQ(run_watershed({input("grey.pgm", pgm_bytes(grey)), grey_out}).status, 0);
  ASSERT_EQ(run_watershed({input("colour.ppm", ppm), colour_out}).status, 0);
  EXPECT_EQ(read_file(colour_out), read_file(grey_out));
}

TEST_F(Cli, UnusableInputsExitWithOneAndLeaveNoOutput) {
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    bool library_speaks;  // the image layer reports; samples of another type are refused silently
  };
  // The first two headers are readable but announce samples that are not bytes: a maximum of 65535
  // takes two bytes per sample, and P4 packs single bits. The truncated file promises 4 x 4 = 16
  // samples and holds two.
  const Case cases[] = {
      {"sixteen.pgm", bytes_of("P5 1 1 65535\n\x01\x02"), false},
      {"bitmap.pbm", bytes_of("P4 1 1\n\x80"), false},
      {"empty.pgm", {}, true},
      {"notes.txt", bytes_of("just some text\n"), true},
      {"truncated.pgm", bytes_of("P5 4 4 255\n\x01\x02"), true},
  };
  for (const Case& c : cases) {
    const std::string out = dir_.file("out.pgm");
    const RunResult r = run_watershed({input(c.name, c.bytes), out});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(line_count(r.err), c.library_speaks ? 1 : 0) << c.name << ": " << r.err;
    EXPECT_FALSE(file_exists(out)) << c.name;
  }
  const RunResult missing = run_watershed({dir_.file("missing.pgm"), dir_.file("out.pgm")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("missing.pgm"), std::string::npos);
  EXPECT_EQ(line_count(missing.err), 1);
  // One input per case makes five. missing.pgm was never created, and a leftover out.pgm or
  // temporary file would make the count six.
  EXPECT_EQ(list_dir(dir_.path()).size(), 5u);  // the inputs only
}

TEST_F(Cli, EndingsOutsideTheTableAreWrittenAsPnmAfterAWarning) {
  const std::string in = grey_input();
  ::mkdir(dir_.file("d.pgm").c_str(), 0755);
  // Upper case, no ending, a dot in the directory part only, and an unknown ending. d.pgm has to
  // exist as a directory, or the third save would fail instead of warning.
  for (const std::string name : {"out.PGM", "out", "d.pgm/out", "out.xyz"}) {
    const RunResult r = run_watershed({in, dir_.file(name)});
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(line_count(r.err), 1) << name;
    EXPECT_NE(r.err.find("writing PNM"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir_.file(name))[1], '5') << name;
  }
}

TEST_F(Cli, FailedSaveExitsWithOneAndLeavesNothingBehind) {
  const std::string in = grey_input();
  // An ending without a writer adds no warning line to the failure.
  for (const std::string name : {"missing/out.pgm", "missing/out.xyz"}) {
    const RunResult r = run_watershed({in, dir_.file(name)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(line_count(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(name + ": cannot write: No such file or directory"), std::string::npos)
        << r.err;
  }

  const std::string locked = dir_.file("locked.pgm");
  write_file(locked, bytes_of("keep me"));
  ::chmod(locked.c_str(), 0444);
  const RunResult l = run_watershed({in, locked});
  EXPECT_EQ(l.status, 1);
  EXPECT_EQ(line_count(l.err), 1);
  EXPECT_EQ(read_file(locked), bytes_of("keep me"));
  EXPECT_EQ(list_dir(dir_.path()).size(), 2u);  // no temporary file left
}

TEST_F(Cli, ExistingOutputIsReplacedWholeAndKeepsItsMode) {
  const std::string out = dir_.file("out.pgm");
  write_file(out, bytes_of("old contents"));
  ::chmod(out.c_str(), 0640);
  ASSERT_EQ(run_watershed({grey_input(), out}).status, 0);
  EXPECT_EQ(read_file(out).size(), 26u);
  struct stat st;
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(Cli, OutputToASpecialFileIsWrittenDirectly) {
  const RunResult r = run_watershed({grey_input(), "/dev/stdout"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 11), "P5\n5 3\n255\n");
}

TEST_F(Cli, LackOfMemoryIsOneLineAndStatusOne) {
#ifdef WATERSHED_SANITIZE
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
#endif
  // 4000 x 4000 pixels need about 400 MB of working images, beyond the 200 MB allowed here.
  std::vector<unsigned char> pgm = bytes_of("P5 4000 4000 255\n");
  pgm.resize(pgm.size() + 4000 * 4000, 128);
  const std::string out = dir_.file("out.pgm");
  // prlimit sets the limit on itself and then executes the command in its place, so the status and
  // messages checked are the command's own.
  const RunResult r = run({"prlimit", "--as=200000000", WATERSHED_EXE, input("big.pgm", pgm), out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "watershed: out of memory\n");
  EXPECT_FALSE(file_exists(out));
}

TEST_F(Cli, OperandsThatLookLikeOptionsAreNames) {
  const std::string in = grey_input();
  ::rename(in.c_str(), dir_.file("-in.pgm").c_str());
  // Changing directory first lets the operands start with a bare dash; dir_.file() would put the
  // directory in front. The single quotes keep paths with spaces in one piece.
  RunResult r = run({"sh", "-c", "cd '" + dir_.path() + "' && '" + WATERSHED_EXE + "' -in.pgm -out.pgm"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(file_exists(dir_.file("-out.pgm")));
}

}  // namespace
