// PNM reading and writing: every variant of the header and raster, the exact bytes written,
// netpbm as the oracle, and a table of malformed files that must be refused.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/vil/file_formats/format_test_support.h"
#include "vil/vil_error.h"
#include "vil/vil_file_format.h"
#include "vil/vil_image_view.h"

// Exercises the PNM codec object directly: byte vectors built in memory are wrapped in a stream
// and handed to its read, sniff and write functions. Reading is checked against literal pixels
// and, for refused files, against the error text. Writing is checked byte by byte for a grey image
// and by reading the result back for other sample types. The final test passes files between the
// codec and the netpbm programs, which must be installed. The tests share no state beyond the
// codec object, so their order does not matter.
extern const vil_file_format vil_pnm_file_format;

namespace {

// Returns the untyped base pointer; callers build a typed view from it. Where a test asserts !!v,
// it leaves before the pixels of an empty view could be indexed.
vil_image_view_base_sptr read_pnm(const std::vector<unsigned char>& bytes) {
  const vil_stream stream("test.pnm", bytes.data(), bytes.size());
  return vil_pnm_file_format.read(stream);
}

// Header and raster are separate arguments because a string made from a literal stops at its first
// zero byte, and raster data often holds zeros.
std::vector<unsigned char> with_raster(const std::string& header,
                                       const std::vector<unsigned char>& raster) {
  std::vector<unsigned char> bytes = bytes_of(header);
  bytes.insert(bytes.end(), raster.begin(), raster.end());
  return bytes;
}

struct GreyCase {
  const char* name;
  std::vector<unsigned char> file;
};

// Each file holds the 3 x 2 grey image 0 1 2 / 3 4 5 (or, for maxval above 255, the same
// values as 16-bit samples).
TEST(PnmRead, GreyVariantsGiveTheStoredSamples) {
  // The small maxval case expects 5 to stay 5 instead of being stretched to 255. The comment cases
  // start a comment straight after the magic or a number and end one with CR. In "255#c\n" the
  // newline that closes the comment is also the delimiter before the first sample.
  const GreyCase cases[] = {
      {"raw", with_raster("P5\n3 2\n255\n", {0, 1, 2, 3, 4, 5})},
      {"raw, small maxval kept as stored", with_raster("P5 3 2 5 ", {0, 1, 2, 3, 4, 5})},
      {"comments between tokens", with_raster("P5#c\n3#w\n #x\r2\n# y\n255\n", {0, 1, 2, 3, 4, 5})},
      {"comment ends the header", with_raster("P5\n3 2\n255#c\n", {0, 1, 2, 3, 4, 5})},
      {"leading zeros", with_raster("P5\n0000003 02\n000255\n", {0, 1, 2, 3, 4, 5})},
      {"trailing data ignored", with_raster("P5\n3 2\n255\n", {0, 1, 2, 3, 4, 5, 'P', '5'})},
      {"plain", bytes_of("P2\n3 2\n5\n0 1 2\n3 4 5\n")},
      {"plain, comments in the raster", bytes_of("P2 3 2 5 0 1#c\n2\t3\n4 5")},
  };
  for (const GreyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const vil_image_view<vxl_byte> v(read_pnm(c.file));
    ASSERT_TRUE(!!v);
    EXPECT_TRUE(same_pixels(v, byte_image({{0, 1, 2}, {3, 4, 5}})));
  }
}

TEST(PnmRead, SixteenBitSamplesAreBigEndian) {
  // The raw and plain files hold the same numbers: bytes 0x01 0x02 are 0x0102 = 258, and 0xff 0xfe
  // are 65534. Reading with the low byte first would give 0x0201 for the first sample.
  for (const auto& file : {with_raster("P5\n2 1\n65535\n", {0x01, 0x02, 0xff, 0xfe}),
                           bytes_of("P2\n2 1\n65535\n258 65534\n")}) {
    const vil_image_view<vxl_uint_16> v(read_pnm(file));
    ASSERT_TRUE(!!v);
    EXPECT_EQ(v(0, 0), 0x0102);
    EXPECT_EQ(v(1, 0), 0xfffe);
  }
}

TEST(PnmRead, ColourGivesThreePlanesRedFirst) {
  for (const auto& file : {with_raster("P6\n2 1\n255\n", {1, 2, 3, 4, 5, 6}),
                           bytes_of("P3\n2 1\n255\n1 2 3 4 5 6\n")}) {
    const vil_image_view<vxl_byte> v(read_pnm(file));
    ASSERT_TRUE(!!v);
    // The file interleaves the samples, pixel 0 being 1 2 3 and pixel 1 being 4 5 6. The third
    // index selects the plane, so v(1, 0, 1) is the green of the second pixel, 5.
    ASSERT_EQ(v.nplanes(), 3u);
    EXPECT_EQ(v(0, 0, 0), 1);
    EXPECT_EQ(v(0, 0, 2), 3);
    EXPECT_EQ(v(1, 0, 1), 5);
  }
}

TEST(PnmRead, BitmapsGiveBoolTrueForBlack) {
  // 10 pixels per row: two bytes a row, the low bits of the second are padding.
  for (const auto& file : {with_raster("P4\n10 2\n", {0x80, 0x7f, 0x01, 0xc0}),
                           bytes_of("P1\n10 2\n1000000001\n0000000111")}) {
    // The highest bit is the leftmost pixel. In row 0, 0x80 sets column 0, and the top bits 01 of
    // 0x7f give columns 8 and 9, so its six low ones must be ignored. In row 1, 0x01 sets column 7
    // and 0xc0 columns 8 and 9. The plain file has no spaces between digits and no final newline.
    const vil_image_view<bool> v(read_pnm(file));
    ASSERT_TRUE(!!v);
    EXPECT_TRUE(v(0, 0));
    EXPECT_FALSE(v(1, 0));
    EXPECT_TRUE(v(9, 0));
    EXPECT_FALSE(v(6, 1));
    EXPECT_TRUE(v(7, 1) && v(8, 1) && v(9, 1));
  }
}

TEST(PnmRead, CarriageReturnLineFeedAfterMaxvalFollowsTheOneByteRule) {
  // Only the CR delimits: the LF is the first sample, and the last sample is left over.
  const vil_image_view<vxl_byte> v(read_pnm(with_raster("P5\n2 1\n255\r\n", {7, 8})));
  EXPECT_EQ(v(0, 0), '\n');
  EXPECT_EQ(v(1, 0), 7);
}

TEST(PnmRead, MalformedFilesAreRefusedWithTheReason) {
  struct Case {
    std::vector<unsigned char> file;
    // A part of the expected error text, not the whole of it.
    const char* message;
  };
  // 50000 x 40000 is 2000000000 pixels, under the limit, so that file fails for its missing
  // raster; 65536 x 65536 is 2^32 and would wrap to 0 in 32 bits. Bytes 0x03 0xe9 are 1001, one
  // above the maxval. A 9-pixel bitmap row takes two bytes, so two rows need 4.
  const Case cases[] = {
      {bytes_of("P5\n"), "file ends before the width"},
      {bytes_of("P5\n3"), "file ends before the height"},
      {bytes_of("P5 3 2"), "file ends before the maxval"},
      {bytes_of("P5 # comment without end"), "file ends inside a comment"},
      {bytes_of("P5 -3 2 255 "), "width is not a number"},
      {bytes_of("P5 3 x 255 "), "height is not a number"},
      {bytes_of("P5 0 2 255 "), "bad dimension 0 x 2"},
      {bytes_of("P5 3 0 255 "), "bad dimension 3 x 0"},
      {bytes_of("P5 3 2 0 "), "maxval 0"},
      {bytes_of("P5 3 2 65536 "), "maxval exceeds 65535"},
      {bytes_of("P5 99999999999999999999 2 255 "), "width exceeds"},
      {bytes_of("P5 3 2 255"), "no white space after the last number"},
      {with_raster("P5 3 2 255\n", {0, 1, 2, 3, 4}),
       "truncated raster: 6 bytes needed, 5 bytes present"},
      {with_raster("P5 50000 40000 255\n", {0}), "truncated raster"},
      {with_raster("P5 65536 65536 255\n", {0}), "larger than 2147483647 pixels"},
      {with_raster("P5 2 1 100\n", {100, 101}), "sample value 101 exceeds the maxval 100"},
      {with_raster("P5 1 1 1000\n", {0x03, 0xe9}), "sample value 1001 exceeds the maxval 1000"},
      {with_raster("P4 9 2\n", {0, 0, 0}), "truncated raster: 4 bytes needed"},
      {bytes_of("P2 2 1 9 3 10"), "exceeds the maxval 9"},
      {bytes_of("P2 2 1 9 3 x"), "plain sample is not a number"},
      {bytes_of("P2 2 1 9 3 4x"), "plain sample is not a number"},
      {bytes_of("P2 3 1 9 3 4"), "truncated raster"},
      {bytes_of("P2 3 1 9 1 2 "), "file ends inside the plain samples"},
      {bytes_of("P1 3 1 012"), "plain bitmap pixel '2' is not 0 or 1"},
      {bytes_of("P1 3 1 01 "), "file ends inside the plain pixels"},
  };
  for (const Case& c : cases) {
    const std::string error = read_error(vil_pnm_file_format, c.file);
    // rfind with position 0 can match at the very start alone, which makes this a prefix test.
    EXPECT_EQ(error.rfind("pnm: ", 0), 0u) << "'" << error << "'";
    EXPECT_NE(error.find(c.message), std::string::npos)
        << std::string(c.file.begin(), c.file.end()) << " gave '" << error << "'";
  }
}

TEST(PnmSniff, WantsTheMagicAndWhiteSpaceOrAComment) {
  for (const char* yes : {"P1 ", "P4\n", "P5#", "P6\t"})
    EXPECT_TRUE(
        vil_pnm_file_format.sniff(vil_stream("x", reinterpret_cast<const unsigned char*>(yes), 3)))
        << yes;
  // The length comes from strlen because "P5" has two characters: it checks a stream that ends
  // before the byte after the magic.
  for (const char* no : {"P7 ", "PF ", "Pf ", "P0 ", "P5x", "P5", "p5 "})
    EXPECT_FALSE(vil_pnm_file_format.sniff(
        vil_stream("x", reinterpret_cast<const unsigned char*>(no), std::strlen(no))))
        << no;
}

TEST(PnmWrite, GreyImageIsBinaryPgmToTheByte) {
  vil_image_view<vxl_byte> image(5, 3);
  for (unsigned j = 0; j < 3; ++j)
    for (unsigned i = 0; i < 5; ++i) image(i, j) = static_cast<vxl_byte>(10 * j + i);
  const std::vector<unsigned char> bytes = vil_pnm_file_format.write(image);
  // The header takes 3 + 4 + 4 = 11 bytes and the 5 x 3 samples 15, together 26. A wrong size must
  // stop the test here, since the lines below index up to byte 25.
  ASSERT_EQ(bytes.size(), 26u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 11), "P5\n5 3\n255\n");
  EXPECT_EQ(bytes[11], 0);
  EXPECT_EQ(bytes[25], 24);
}

TEST(PnmWrite, OtherSampleTypesRoundTrip) {
  // The values i + 2j + 4p run from 0 to 11 without repeats, so swapped axes or planes would show.
  // The wide samples 1007 and 2007 need both bytes, and 9 bits a row leave seven padding bits in
  // the second byte.
  vil_image_view<vxl_byte> rgb(2, 2, 3);
  vil_image_view<vxl_uint_16> wide(3, 1);
  vil_image_view<bool> bits(9, 2);
  for (unsigned j = 0; j < 2; ++j)
    for (unsigned i = 0; i < 2; ++i)
      for (unsigned p = 0; p < 3; ++p) rgb(i, j, p) = static_cast<vxl_byte>(i + 2 * j + 4 * p);
  for (unsigned i = 0; i < 3; ++i) wide(i, 0) = static_cast<vxl_uint_16>(1000 * i + 7);
  for (unsigned j = 0; j < 2; ++j)
    for (unsigned i = 0; i < 9; ++i) bits(i, j) = (i + j) % 3 == 0;

  EXPECT_TRUE(same_pixels(rgb, vil_image_view<vxl_byte>(read_pnm(vil_pnm_file_format.write(rgb)))));
  EXPECT_TRUE(
      same_pixels(wide, vil_image_view<vxl_uint_16>(read_pnm(vil_pnm_file_format.write(wide)))));
  EXPECT_TRUE(same_pixels(bits, vil_image_view<bool>(read_pnm(vil_pnm_file_format.write(bits)))));
  EXPECT_THROW(vil_pnm_file_format.write(vil_image_view<float>(2, 2)), vil_error);
  // PNM stores one or three samples per pixel, so two planes must be refused.
  EXPECT_THROW(vil_pnm_file_format.write(vil_image_view<vxl_byte>(2, 2, 2)), vil_error);
}

// netpbm writes the files; its strict reader checks ours.
TEST(PnmOracle, NetpbmFilesReadAndOurFilesPassItsValidator) {
  ASSERT_TRUE(have_program("pgmramp") && have_program("pnmtoplainpnm") && have_program("pnmtopnm"));
  TempDir dir;
  const RunResult ramp = run({"pgmramp", "-diagonal", "13", "7"});
  ASSERT_EQ(ramp.status, 0);
  const std::vector<unsigned char> raw = bytes_of(ramp.out);
  write_file(dir.file("ramp.pgm"), raw);
  const RunResult plain = run({"pnmtoplainpnm", dir.file("ramp.pgm")});
  ASSERT_EQ(plain.status, 0);

  const vil_image_view<vxl_byte> from_raw(read_pnm(raw));
  const vil_image_view<vxl_byte> from_plain(read_pnm(bytes_of(plain.out)));
  ASSERT_TRUE(!!from_raw);
  EXPECT_EQ(from_raw.ni(), 13u);
  EXPECT_TRUE(same_pixels(from_raw, from_plain));

  write_file(dir.file("ours.pgm"), vil_pnm_file_format.write(from_raw));
  const RunResult check = run({"pnmtopnm", dir.file("ours.pgm")});
  ASSERT_EQ(check.status, 0) << check.err;
  // Equality with the first ramp closes the circle: our reader decoded it, our writer stored it,
  // and netpbm's copy of our file is again the original, header included.
  EXPECT_EQ(bytes_of(check.out), raw);
}

}  // namespace
