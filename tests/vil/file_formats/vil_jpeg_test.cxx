// JPEG against libjpeg-turbo's cjpeg and djpeg: what cjpeg writes, in its many modes, we read
// to exactly the pixels djpeg decodes; what we write djpeg decodes as we do and close to the
// original; damaged data, CMYK and files of too many scans fail with a diagnostic.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/vil/file_formats/codec_test_util.h"
#include "vil/vil_error.h"
#include "vil/vil_file_format.h"
#include "vil/vil_image_view.h"

namespace {

const vil_file_format& jpeg() { return format_named("jpeg"); }

// A smooth picture, which JPEG keeps close; the texture is far harder on it.
unsigned smooth(unsigned i, unsigned j, unsigned p) { return (i * 5 + j * 3 + p * 40) % 256; }
// Binds the maximum 255, which texture needs as a fourth argument, so that the result fits
// SampleFn. smooth already has the three-argument form and is passed as it stands.
SampleFn textured() {
  return [](unsigned i, unsigned j, unsigned p) { return texture(i, j, p, 255); };
}

// One run of cjpeg. magic and planes must agree (P5 with 1, P6 with 3), and options is pasted into
// a shell command, so it may hold several words. name becomes part of the test's name.
struct CjpegCase {
  const char* name;
  const char* magic;
  const char* options;
  unsigned planes;
};
void PrintTo(const CjpegCase& c, std::ostream* os) { *os << c.name; }

class JpegRead : public testing::TestWithParam<CjpegCase> {};

// 37 x 29 is a multiple of neither 8 nor 16, so the blocks at the right and bottom edges are only
// partly covered by the picture in every sampling mode.
TEST_P(JpegRead, GivesWhatDjpegDecodes) {
  ASSERT_TRUE(have_program("cjpeg") && have_program("djpeg"));
  const CjpegCase& c = GetParam();
  TempDir dir;
  write_file(dir.file("in.pnm"), netpbm_bytes(c.magic, 37, 29, 255, textured()));
  const std::string file = dir.file("in.jpg");
  shell(std::string("cjpeg ") + c.options + " " + dir.file("in.pnm") + " > " + file);
  const vil_image_view_base_sptr ours = load_bytes(read_file(file));
  ASSERT_TRUE(ours);
  EXPECT_EQ(ours->pixel_format(), VIL_PIXEL_FORMAT_BYTE);
  // Exact equality needs the same inverse transform on both sides, hence the integer DCT; another
  // method may round differently. The PNM output comes back through our own loader.
  const Samples theirs = samples_of(load_bytes(shell_output("djpeg -dct int -pnm " + file)));
  EXPECT_EQ(theirs.np, c.planes);
  EXPECT_EQ(difference(samples_of(ours), theirs), "");
}

// The last argument builds the test names, which gtest wants unique and made of letters, digits
// and underscores. With empty options cjpeg picks its default subsampling, so 2x1 and 1x1 are
// asked for explicitly.
INSTANTIATE_TEST_SUITE_P(
    Cjpeg, JpegRead,
    testing::Values(CjpegCase{"grey", "P5", "", 1},
                    CjpegCase{"grey_progressive", "P5", "-progressive", 1},
                    CjpegCase{"colour_420", "P6", "", 3},
                    CjpegCase{"colour_422", "P6", "-sample 2x1", 3},
                    CjpegCase{"colour_444", "P6", "-sample 1x1", 3},
                    CjpegCase{"colour_progressive", "P6", "-progressive", 3},
                    CjpegCase{"colour_restarts", "P6", "-restart 1B", 3},
                    CjpegCase{"colour_arithmetic", "P6", "-arithmetic", 3},
                    CjpegCase{"colour_optimized_low_quality", "P6", "-optimize -quality 20", 3},
                    CjpegCase{"rgb_without_ycbcr", "P6", "-rgb", 3}),
    [](const testing::TestParamInfo<CjpegCase>& info) { return std::string(info.param.name); });

vil_image_view<vxl_byte> smooth_image(unsigned ni, unsigned nj) {
  vil_image_view<vxl_byte> image(ni, nj);
  for (unsigned j = 0; j < nj; ++j)
    for (unsigned i = 0; i < ni; ++i) image(i, j) = static_cast<vxl_byte>(smooth(i, j, 0));
  return image;
}

// Two separate demands: both decoders must agree exactly on the written file, while the loss
// against the original is bounded per sample.
TEST(Jpeg, WhatWeWriteDjpegDecodesAsWeDoAndCloseToTheOriginal) {
  ASSERT_TRUE(have_program("djpeg"));
  const vil_image_view<vxl_byte> image = smooth_image(37, 29);
  TempDir dir;
  const std::vector<unsigned char> bytes = jpeg().write(image);
  write_file(dir.file("out.jpg"), bytes);
  const Samples theirs =
      samples_of(load_bytes(shell_output("djpeg -dct int -pnm " + dir.file("out.jpg"))));
  EXPECT_EQ(difference(samples_of(load_bytes(bytes)), theirs), "");
  const Samples original = samples_of(std::make_shared<vil_image_view<vxl_byte>>(image));
  // Fatal, because the loop below indexes both arrays with the one size.
  ASSERT_EQ(theirs.values.size(), original.values.size());
  for (std::size_t k = 0; k < original.values.size(); ++k)
    ASSERT_LE(std::fabs(theirs.values[k] - original.values[k]), 6) << "sample " << k;
}

TEST(Jpeg, CmykIsRefused) {
  ASSERT_TRUE(have_program("convert"));
  TempDir dir;
  write_file(dir.file("in.ppm"), netpbm_bytes("P6", 16, 16, 255, smooth));
  shell("convert " + dir.file("in.ppm") + " -colorspace CMYK " + dir.file("cmyk.jpg"));
  const std::string message = read_error(jpeg(), read_file(dir.file("cmyk.jpg")));
  EXPECT_NE(message.find("jpeg: cannot read CMYK images"), std::string::npos) << message;
}

// The marker segments of a file, each with the entropy-coded data that follows a scan header.
struct Segment {
  unsigned char marker;
  // Half-open range: begin is at the 0xff of the marker, end is one past the last byte.
  std::size_t begin, end;
};
// Expects a whole file that starts with the two-byte start marker. The walk stops at the end
// marker 0xd9, which gets no entry, or where no marker follows.
std::vector<Segment> segments(const std::vector<unsigned char>& b) {
  std::vector<Segment> out;
  std::size_t pos = 2;
  while (pos + 4 <= b.size() && b[pos] == 0xff && b[pos + 1] != 0xd9) {
    // The big-endian length counts its own two bytes but not the marker: ff db 00 43 gives 2 + 67
    // = 69 bytes.
    std::size_t end = pos + 2 + (b[pos + 2] << 8 | b[pos + 3]);
    // Scan data carries no length, so its end is searched for. 0xff followed by 0 is a stuffed
    // data byte and 0xd0 to 0xd7 are restart markers; both belong to the scan.
    if (b[pos + 1] == 0xda)
      while (end + 1 < b.size() &&
             !(b[end] == 0xff && b[end + 1] != 0 && (b[end + 1] < 0xd0 || b[end + 1] > 0xd7)))
        ++end;
    out.push_back({b[pos + 1], pos, end});
    pos = end;
  }
  return out;
}
// The reference points into the caller's vector. Callers that pass a temporary must copy the
// segment or read its field within the same statement.
const Segment& first(const std::vector<Segment>& all, unsigned char marker) {
  for (const Segment& s : all)
    if (s.marker == marker) return s;
  throw std::runtime_error("no such marker");
}

// The file with its first scan repeated `copies` more times.
std::vector<unsigned char> repeat_first_scan(const std::vector<unsigned char>& b, int copies) {
  const Segment scan = first(segments(b), 0xda);
  std::vector<unsigned char> out(b.begin(), b.begin() + scan.end);
  for (int k = 0; k < copies; ++k)
    out.insert(out.end(), b.begin() + scan.begin, b.begin() + scan.end);
  // Later scans and the end marker follow the copies, so the file stays complete apart from the
  // repetition.
  out.insert(out.end(), b.begin() + scan.end, b.end());
  return out;
}

std::vector<unsigned char> progressive_grey() {
  TempDir dir;
  write_file(dir.file("in.pgm"), netpbm_bytes("P5", 37, 29, 255, textured()));
  return shell_output("cjpeg -progressive " + dir.file("in.pgm"));
}

TEST(Jpeg, DamagedFilesFailWithADiagnostic) {
  ASSERT_TRUE(have_program("cjpeg"));
  const std::vector<unsigned char> good = jpeg().write(smooth_image(37, 29));
  const std::vector<Segment> parts = segments(good);
  const Segment scan = first(parts, 0xda);
  const std::size_t scan_middle = (scan.begin + scan.end) / 2;

  // Unlike a plain cut, this file ends properly, but the decoder runs out of scan data before all
  // blocks are decoded.
  std::vector<unsigned char> marker_in_scan(good.begin(), good.begin() + scan_middle);
  marker_in_scan.insert(marker_in_scan.end(), {0xff, 0xd9});
  std::vector<unsigned char> zero_height = good;
  // In a frame header the marker and length take 4 bytes and the precision one, so the height is
  // at +5 and +6 and the width at +7 and +8.
  const std::size_t sof = first(parts, 0xc0).begin;
  zero_height[sof + 5] = zero_height[sof + 6] = 0;
  std::vector<unsigned char> bad_table = good;
  // Byte +4 holds the table's class and number; the counts start at +5 with codes of 1 bit, so
  // index 8 is the ninth.
  bad_table[first(parts, 0xc4).begin + 5 + 8] = 0xff;  // a count of codes of 9 bits

  std::vector<unsigned char> huge_progressive = progressive_grey();
  const std::size_t sof2 = first(segments(huge_progressive), 0xc2).begin;
  for (std::size_t k : {sof2 + 5, sof2 + 7}) {  // height and width: 40000
    huge_progressive[k] = 40000 >> 8;
    huge_progressive[k + 1] = 40000 & 0xff;
  }

  // message is a fragment to be found, not the whole text. For 40000 x 40000 it follows from 5000
  // x 5000 blocks of 64 coefficients of 2 bytes. The 100 added scans exceed the limit together
  // with the file's own, however many cjpeg writes.
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    const char* message;
  } cases[] = {
      {"start of image only", {0xff, 0xd8, 0xff}, "Premature end of JPEG file"},
      {"cut in the header",
       {good.begin(), good.begin() + scan.begin - 10},
       "Premature end of JPEG file"},
      {"cut in the scan", {good.begin(), good.begin() + scan_middle}, "Premature end of JPEG file"},
      {"end marker inside the scan", marker_in_scan, "premature end of data segment"},
      {"zero height", zero_height, "Empty JPEG image"},
      {"bad Huffman table", bad_table, "Bogus Huffman table definition"},
      {"progressive 40000 x 40000 in a small file", huge_progressive,
       "needs 3200000000 bytes of coefficients"},
      {"110 scans", repeat_first_scan(progressive_grey(), 100), "more than 100 scans"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    const std::string message = read_error(jpeg(), c.bytes);
    testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only there, so this tests the prefix.
    EXPECT_EQ(message.rfind("jpeg: ", 0), 0u) << c.name << ": " << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
  }
}

TEST(Jpeg, OtherWarningsArePrintedOnceAndTheImageLoads) {
  ASSERT_TRUE(have_program("cjpeg"));
  // A repeated scan is out of the progression's order; libjpeg warns at each repetition,
  // for every coefficient of the scan.
  const std::vector<unsigned char> bytes = repeat_first_scan(progressive_grey(), 3);
  testing::internal::CaptureStderr();
  const vil_image_view<vxl_byte> image(load_bytes(bytes));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(!!image);
  EXPECT_EQ(err.rfind("vil_load: memory: jpeg: warning: Inconsistent progression sequence", 0), 0u)
      << err;
  // The first newline must be the last character, which means a single line. On empty output both
  // sides wrap to npos and agree, so it is the check above that demands the warning.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

}  // namespace
