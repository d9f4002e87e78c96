// The pyramid image list: a directory of levels in mixed formats delivers its largest level;
// clutter, links and ties are handled by fixed rules; a directory without an image fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "vil/vil_load.h"

namespace {

vil_image_view<vxl_byte> pattern(unsigned ni, unsigned nj, unsigned seed) {
  vil_image_view<vxl_byte> image(ni, nj);
  for (unsigned j = 0; j < nj; ++j)
    for (unsigned i = 0; i < ni; ++i) image(i, j) = static_cast<vxl_byte>(seed + i * 7 + j * 13);
  return image;
}

std::vector<unsigned char> plain_pgm(const vil_image_view<vxl_byte>& image) {
  std::string text =
      "P2\n" + std::to_string(image.ni()) + " " + std::to_string(image.nj()) + "\n255\n";
  for (unsigned j = 0; j < image.nj(); ++j)
    for (unsigned i = 0; i < image.ni(); ++i) text += std::to_string(image(i, j)) + " ";
  return bytes_of(text);
}

// A colour image whose three samples per pixel are the grey value, its double and its negative.
std::vector<unsigned char> raw_ppm(const vil_image_view<vxl_byte>& image) {
  std::vector<unsigned char> bytes =
      bytes_of("P6\n" + std::to_string(image.ni()) + " " + std::to_string(image.nj()) + "\n255\n");
  for (unsigned j = 0; j < image.nj(); ++j)
    for (unsigned i = 0; i < image.ni(); ++i) {
      bytes.push_back(image(i, j));
      bytes.push_back(static_cast<unsigned char>(2 * image(i, j)));
      bytes.push_back(static_cast<unsigned char>(255 - image(i, j)));
    }
  return bytes;
}

// An ni x nj raw bitmap, every byte 0x55.
std::vector<unsigned char> raw_pbm(unsigned ni, unsigned nj) {
  std::vector<unsigned char> bytes =
      bytes_of("P4\n" + std::to_string(ni) + " " + std::to_string(nj) + "\n");
  bytes.insert(bytes.end(), static_cast<std::size_t>((ni + 7) / 8) * nj, 0x55);
  return bytes;
}

void make_dir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }
void make_link(const std::string& target, const std::string& path) {
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

// Loads `dir` and expects the grey image `want`, with nothing on standard error.
void expect_loads(const std::string& dir, const vil_image_view<vxl_byte>& want) {
  testing::internal::CaptureStderr();
  const vil_image_view_base_sptr loaded = vil_load(dir.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->pixel_format(), VIL_PIXEL_FORMAT_BYTE);
  const vil_image_view<vxl_byte> image(loaded);
  EXPECT_TRUE(same_pixels(image, want)) << image.ni() << " x " << image.nj();
}

TEST(Pyramid, LargestLevelOfMixedFormatsWinsOverClutter) {
  TempDir dir;
  // 75,000 pixels: a file longer than the first bytes the pyramid reads to recognise it.
  const vil_image_view<vxl_byte> largest = pattern(300, 250, 3);
  write_file(dir.file("a.pgm"), plain_pgm(pattern(4, 3, 1)));
  write_file(dir.file("b.ppm"), raw_ppm(pattern(6, 4, 2)));
  write_file(dir.file("c.pbm"), raw_pbm(8, 8));
  write_file(dir.file("m.pnm"), pgm_bytes(largest));
  write_file(dir.file("z.pgm"), pgm_bytes(pattern(260, 280, 4)));  // 72,800 pixels, a later name
  // Not levels: a text file, a hidden file, a subdirectory, links that go nowhere or upwards.
  write_file(dir.file("notes.txt"), bytes_of(std::string(5000, 'x')));
  write_file(dir.file(".hidden.pgm"), pgm_bytes(pattern(400, 400, 5)));
  make_dir(dir.file("sub"));
  write_file(dir.file("sub/huge.pgm"), pgm_bytes(pattern(400, 400, 6)));
  make_link("loop", dir.file("loop"));
  make_link("..", dir.file("up"));
  make_link("missing.pgm", dir.file("dangling.pgm"));
  // A file that cannot be opened is no level (root opens everything, so only for others).
  if (::geteuid() != 0) {
    write_file(dir.file("locked.pgm"), pgm_bytes(pattern(400, 400, 7)));
    ASSERT_EQ(::chmod(dir.file("locked.pgm").c_str(), 0), 0);
  }
  expect_loads(dir.path(), largest);
}

TEST(Pyramid, LinksToTheDirectoryAndToLevelFilesAreFollowed) {
  TempDir dir;
  const vil_image_view<vxl_byte> outside = pattern(20, 20, 9);
  write_file(dir.file("outside.pgm"), pgm_bytes(outside));
  make_dir(dir.file("levels"));
  write_file(dir.file("levels/a.pgm"), pgm_bytes(pattern(5, 5, 1)));
  make_link("../outside.pgm", dir.file("levels/link.pgm"));
  make_link("levels", dir.file("pyramid"));
  expect_loads(dir.file("pyramid"), outside);
  expect_loads(dir.file("pyramid/"), outside);
}

TEST(Pyramid, EqualPixelCountsGoToTheFirstNameInByteOrder) {
  TempDir dir;
  // 24 pixels each; byte order puts "B" before "a" and "b", unlike most locales.
  write_file(dir.file("a.pgm"), pgm_bytes(pattern(6, 4, 1)));
  write_file(dir.file("b.pgm"), pgm_bytes(pattern(3, 8, 3)));
  const vil_image_view<vxl_byte> first = pattern(4, 6, 2);
  write_file(dir.file("B.pgm"), pgm_bytes(first));
  expect_loads(dir.path(), first);
}

TEST(Pyramid, DirectoryWithoutAUsableImageFailsWithOneLine) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> fill;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"empty", [](const TempDir&) {}, "pyramid: no image in the directory"},
      {"non-images only",
       [](const TempDir& d) {
         write_file(d.file("readme"), bytes_of("P7 is not a netpbm magic we read\n"));
         write_file(d.file("empty.pgm"), {});
         write_file(d.file(".hidden.pgm"), pgm_bytes(pattern(3, 3, 0)));
         make_dir(d.file("sub"));
         write_file(d.file("sub/a.pgm"), pgm_bytes(pattern(3, 3, 0)));
         make_link("self", d.file("self"));
       },
       "pyramid: no image in the directory"},
      // Its size is unknown, so it may have been the largest: no fall back to a.pgm.
      {"a damaged level",
       [](const TempDir& d) {
         write_file(d.file("a.pgm"), pgm_bytes(pattern(3, 3, 0)));
         write_file(d.file("bad.pgm"), bytes_of("P5\n50 50\n255\nabc"));
       },
       "pyramid: level bad.pgm: pnm: "},
      {"too many files",
       [](const TempDir& d) {
         for (int i = 0; i <= 10000; ++i) write_file(d.file(std::to_string(i)), {});
       },
       "pyramid: more than 10000 files in the directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.fill(dir);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(vil_load(dir.path().c_str()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("vil_load: " + dir.path() + ": " + c.message), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  }
}

TEST(Pyramid, UnreadableDirectoryFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  TempDir dir;
  make_dir(dir.file("closed"));
  write_file(dir.file("closed/a.pgm"), pgm_bytes(pattern(3, 3, 0)));
  ASSERT_EQ(::chmod(dir.file("closed").c_str(), 0), 0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(vil_load(dir.file("closed").c_str()));
  const std::string err = testing::internal::GetCapturedStderr();
  ::chmod(dir.file("closed").c_str(), 0755);
  EXPECT_NE(err.find("pyramid: cannot read the directory: Permission denied"), std::string::npos)
      << err;
}

TEST(Pyramid, CommandSegmentsTheLargestLevelAndFailsOnAnEmptyDirectory) {
  TempDir dir;
  make_dir(dir.file("levels"));
  write_file(dir.file("levels/small.pgm"), pgm_bytes(pattern(4, 3, 0)));
  write_file(dir.file("levels/large.ppm"), raw_ppm(pattern(9, 7, 0)));
  const RunResult ok = run_watershed({dir.file("levels"), dir.file("out.pgm")});
  EXPECT_EQ(ok.status, 0) << ok.err;
  const vil_image_view<vxl_byte> out(vil_load(dir.file("out.pgm").c_str()));
  EXPECT_EQ(out.ni(), 9u);
  EXPECT_EQ(out.nj(), 7u);

  make_dir(dir.file("none"));
  const RunResult bad = run_watershed({dir.file("none"), dir.file("none.pgm")});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "vil_load: " + dir.file("none") + ": pyramid: no image in the directory\n");
  EXPECT_FALSE(file_exists(dir.file("none.pgm")));
}

}  // namespace
