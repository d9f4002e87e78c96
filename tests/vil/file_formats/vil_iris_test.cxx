// SGI IRIS: files from Netpbm, ImageMagick and GDAL load to the pixels those tools decode;
// what the layer writes decodes in them to the same pixels; hand-built files cover what the
// tools do not write (four channels, two bytes RLE, shared rows, DIMENSION 1); damaged files
// are refused.
#include <gtest/gtest.h>

#include "tests/vil/file_formats/format_test_support.h"
#include "vil/vil_save.h"

extern const vil_file_format vil_iris_file_format;

namespace {

const vil_file_format& iris = vil_iris_file_format;

// Tools write x.sgi from g.pgm (grey), c.ppm (colour) or g16.pgm (16-bit grey).
const ToolCase kToolFiles[] = {
    {"netpbm_rle_grey", "pnmtosgi -rle g.pgm > x.sgi", "sgitopnm x.sgi > o.pnm", 1},
    {"netpbm_verbatim_grey", "pnmtosgi -verbatim g.pgm > x.sgi", "sgitopnm x.sgi > o.pnm", 1},
    {"netpbm_rle_rgb", "pnmtosgi -rle c.ppm > x.sgi", "sgitopnm x.sgi > o.pnm", 3},
    {"netpbm_verbatim_rgb", "pnmtosgi -verbatim c.ppm > x.sgi", "sgitopnm x.sgi > o.pnm", 3},
    {"netpbm_rle_16bit", "pnmtosgi -rle g16.pgm > x.sgi", "sgitopnm x.sgi > o.pnm", 1},
    {"magick_rle_grey", "convert g.pgm sgi:x.sgi", "convert sgi:x.sgi pgm:o.pnm", 1},
    {"magick_verbatim_grey", "convert g.pgm -compress none sgi:x.sgi",
     "convert sgi:x.sgi pgm:o.pnm", 1},
    {"magick_rle_rgb", "convert c.ppm sgi:x.sgi", "convert sgi:x.sgi ppm:o.pnm", 3},
    // ImageMagick 6.9.11 misreads two-byte SGI files, its own included ("InvalidColormapIndex").
    {"magick_verbatim_16bit", "convert g16.pgm -depth 16 sgi:x.sgi", "sgitopnm x.sgi > o.pnm", 1},
    {"gdal_rle_rows_reversed", "gdal_translate -q -of SGI g.pgm x.sgi",
     "gdal_translate -q -of PNM x.sgi o.pnm", 1},
};

class IrisToolFile : public testing::TestWithParam<ToolCase> {};

TEST_P(IrisToolFile, LoadsToThePixelsTheToolDecodes) {
  for (const char* tool : {"pnmtosgi", "sgitopnm", "pamdepth", "convert", "gdal_translate"})
    ASSERT_TRUE(have_program(tool)) << tool;
  TempDir dir;
  const vil_image_view<vxl_byte> grey = run_test_image(300, 7);
  write_file(dir.file("g.pgm"), pgm_bytes(grey));
  vil_image_view<vxl_byte> colour(41, 6, 3);
  for (unsigned j = 0; j < 6; ++j)
    for (unsigned i = 0; i < 41; ++i)
      for (unsigned p = 0; p < 3; ++p)
        colour(i, j, p) = static_cast<vxl_byte>(i * (p + 3) + j * 40 * p);
  write_file(dir.file("c.ppm"), ppm_bytes(colour));
  shell(dir, "pamdepth 65535 g.pgm > g16.pgm");
  expect_tool_file_loads(iris, dir, ".sgi", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Tools, IrisToolFile, testing::ValuesIn(kToolFiles), tool_case_name);

void put(std::vector<unsigned char>& out, std::uint32_t value, int bytes) {
  for (int k = bytes - 1; k >= 0; --k) out.push_back(static_cast<unsigned char>(value >> (8 * k)));
}

std::vector<unsigned char> header(unsigned storage, unsigned bpc, unsigned dimension, unsigned x,
                                  unsigned y, unsigned z, unsigned colormap = 0) {
  std::vector<unsigned char> h;
  put(h, 474, 2);
  put(h, storage, 1);
  put(h, bpc, 1);
  for (unsigned v : {dimension, x, y, z}) put(h, v, 2);
  h.resize(104, 0);
  put(h, colormap, 4);
  h.resize(512, 0);
  return h;
}

// A run-length file whose rows are given bottom row first, channel after channel, as coded
// values (codes and samples alike, bpc bytes each). Rows are laid out last row first, and
// equal rows share one copy, as some writers do.
std::vector<unsigned char> rle_file(unsigned bpc, unsigned dimension, unsigned x, unsigned y,
                                    unsigned z, const std::vector<std::vector<unsigned>>& rows) {
  std::vector<unsigned char> file = header(1, bpc, dimension, x, y, z);
  const std::size_t tables = file.size();
  file.resize(tables + 8 * rows.size(), 0);
  std::vector<std::uint32_t> start(rows.size());
  for (std::size_t r = rows.size(); r-- > 0;) {
    start[r] = static_cast<std::uint32_t>(file.size());
    for (std::size_t q = r + 1; q < rows.size(); ++q)
      if (rows[q] == rows[r]) start[r] = start[q];
    if (start[r] == file.size())
      for (unsigned v : rows[r]) put(file, v, static_cast<int>(bpc));
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::vector<unsigned char> entry;
    put(entry, start[r], 4);
    put(entry, static_cast<std::uint32_t>(rows[r].size() * bpc), 4);
    std::copy(entry.begin(), entry.begin() + 4, file.begin() + tables + 4 * r);
    std::copy(entry.begin() + 4, entry.end(), file.begin() + tables + 4 * (rows.size() + r));
  }
  return file;
}

TEST(IrisFixture, FourChannelsOfTwoByteRunLengthRowsFlipToTopDown) {
  // 3 x 2, RGBA: sample (x, row from top, channel) = 0x1000 * (c + 1) + 0x100 * row + x;
  // alpha is constant and coded as repeat runs, the others as literal runs.
  std::vector<std::vector<unsigned>> rows;
  for (unsigned c = 0; c < 4; ++c)
    for (unsigned bottom = 0; bottom < 2; ++bottom) {
      const unsigned top = 1 - bottom, base = 0x1000 * (c + 1) + 0x100 * top;
      if (c == 3) {
        rows.push_back({0x02, 0xFFFF, 0x01, 0xFFFF, 0x00});
      } else {
        rows.push_back({0x82, base, base + 1, 0x01, base + 2, 0x00});
      }
    }
  const vil_image_view<vxl_uint_16> v(read_with(iris, rle_file(2, 3, 3, 2, 4, rows)));
  ASSERT_TRUE(!!v);
  ASSERT_EQ(v.nplanes(), 4u);
  for (unsigned c = 0; c < 3; ++c)
    for (unsigned j = 0; j < 2; ++j)
      for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(v(i, j, c), 0x1000 * (c + 1) + 0x100 * j + i);
  EXPECT_EQ(v(1, 1, 3), 0xFFFF);
}

TEST(IrisFixture, LiteralAndRepeatCodingsOfTheSameRowsAgree) {
  // Two rows as Netpbm and GDAL code them and as ImageMagick does; the last row has no end
  // code, which is accepted once it is full.
  const std::vector<unsigned> literal = {0x85, 0x0E, 0x40, 0x72, 0xA4, 0xD6, 0x00};
  const std::vector<unsigned> repeats = {0x83, 0x0E, 0x40, 0x72, 0x01, 0xA4, 0x01, 0xD6, 0x00};
  const std::vector<unsigned> no_end = {0x83, 0x0E, 0x40, 0x72, 0x01, 0xA4, 0x01, 0xD6};
  const vil_image_view<vxl_byte> v(
      read_with(iris, rle_file(1, 2, 5, 3, 1, {literal, repeats, no_end})));
  ASSERT_TRUE(!!v);
  ASSERT_EQ(v.nj(), 3u);
  for (unsigned j = 0; j < 3; ++j) {
    EXPECT_EQ(v(0, j), 0x0E);
    EXPECT_EQ(v(3, j), 0xA4);
    EXPECT_EQ(v(4, j), 0xD6);
  }
}

TEST(IrisFixture, DimensionOneIgnoresTheOtherSizesAndTwoByteSamplesAreBigEndian) {
  std::vector<unsigned char> one_row = header(0, 1, 1, 4, 9, 5);
  for (unsigned v : {1, 2, 3, 4}) put(one_row, v, 1);
  const vil_image_view<vxl_byte> row(read_with(iris, one_row));
  ASSERT_TRUE(!!row);
  EXPECT_EQ(row.nj(), 1u);
  EXPECT_EQ(row.nplanes(), 1u);
  EXPECT_EQ(row(3, 0), 4);

  // DIMENSION 3 with one channel, verbatim, two bytes: rows bottom first.
  std::vector<unsigned char> wide = header(0, 2, 3, 2, 2, 1);
  for (unsigned v : {0x0102, 0x0304, 0xA0B0, 0xC0D0}) put(wide, v, 2);
  const vil_image_view<vxl_uint_16> w(read_with(iris, wide));
  ASSERT_TRUE(!!w);
  EXPECT_EQ(w(0, 0), 0xA0B0);
  EXPECT_EQ(w(1, 1), 0x0304);
}

TEST(IrisWriter, FilesDecodeInTheToolsToTheSamePixels) {
  for (const char* tool : {"sgitopnm", "convert", "gdal_translate"})
    ASSERT_TRUE(have_program(tool)) << tool;
  TempDir dir;
  const vil_image_view<vxl_byte> image = run_test_image(300, 7);
  // ".rgb" and ".iris" both select this writer.
  ASSERT_TRUE(vil_save(image, dir.file("out.rgb").c_str()));
  ASSERT_TRUE(vil_save(image, dir.file("out.iris").c_str()));
  EXPECT_EQ(read_file(dir.file("out.rgb")), iris.write(image));
  EXPECT_EQ(read_file(dir.file("out.iris")), iris.write(image));
  shell(dir, "sgitopnm out.rgb > a.pgm");
  shell(dir, "convert sgi:out.rgb pgm:b.pgm");
  shell(dir, "gdal_translate -q -of PNM out.rgb c.pgm");
  for (const char* decoded : {"a.pgm", "b.pgm", "c.pgm"}) {
    SCOPED_TRACE(decoded);
    const vil_image_view<vxl_byte> back(load_file(dir.file(decoded)));
    EXPECT_TRUE(same_pixels(back, image));
  }
}

TEST(IrisWriter, RefusesWhatItCannotStore) {
  EXPECT_THROW(iris.write(vil_image_view<vxl_byte>(65536, 1)), vil_error);
  EXPECT_THROW(iris.write(vil_image_view<vxl_byte>(2, 2, 3)), vil_error);
  EXPECT_THROW(iris.write(vil_image_view<vxl_uint_16>(2, 2)), vil_error);
  EXPECT_NO_THROW(iris.write(vil_image_view<vxl_byte>(65535, 1)));
}

// A valid 5 x 2 grey file of literal runs, and the offsets of its first row's table entries.
std::vector<unsigned char> good_rle() {
  return rle_file(1, 2, 5, 2, 1, {{0x85, 1, 2, 3, 4, 5, 0}, {0x85, 6, 7, 8, 9, 10, 0}});
}
constexpr std::size_t kStart0 = 512, kLength0 = 520;

std::vector<unsigned char> with(std::vector<unsigned char> file, std::size_t at,
                                std::vector<unsigned char> bytes) {
  if (file.size() < at + bytes.size()) file.resize(at + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), file.begin() + at);
  return file;
}

std::vector<unsigned char> cut(std::vector<unsigned char> file, std::size_t size) {
  file.resize(size);
  return file;
}

std::vector<unsigned char> verbatim(unsigned x, unsigned y, std::size_t data) {
  std::vector<unsigned char> f = header(0, 1, 2, x, y, 1);
  f.resize(f.size() + data, 7);
  return f;
}

TEST(IrisDamaged, EveryFileIsRefusedWithADiagnostic) {
  const std::size_t bottom_row = 512 + 16 + 7;  // the top row's codes come first in the file
  const struct {
    const char* name;
    std::vector<unsigned char> file;
    const char* message;
  } cases[] = {
      {"header cut short", cut(good_rle(), 100), "iris: file ends early"},
      {"storage 2", with(good_rle(), 2, {2}), "no image format recognises"},
      {"zero width", with(good_rle(), 6, {0, 0}), "iris: bad dimension 0 x 2"},
      {"five channels", header(0, 1, 3, 2, 2, 5), "iris: unsupported channel count 5"},
      {"colour map", header(0, 1, 2, 2, 2, 1, 1), "iris: colour-mapped/dithered"},
      {"verbatim one byte short", verbatim(5, 2, 9), "iris: file ends early"},
      {"big dims, tiny file", verbatim(40000, 40000, 10), "iris: file ends early"},
      {"tables outside the file", cut(with(good_rle(), 8, {0xFF, 0xFF}), 600),
       "iris: offset tables of 65535 rows"},
      {"offset beyond the file", with(good_rle(), kStart0, {0, 0, 0x10, 0}),
       "lie outside the file"},
      {"length beyond the file", with(good_rle(), kLength0, {0, 0, 0, 0x40}),
       "lie outside the file"},
      {"offset plus length wraps",
       with(with(good_rle(), kStart0, {0xFF, 0xFF, 0xFF, 0xF0}), kLength0, {0, 0, 0, 0x20}),
       "lie outside the file"},
      {"run past the row end", with(good_rle(), bottom_row, {0x86}),
       "iris: corrupt SGI RLE row 0 of channel 0: a run of 6 at column 0 passes the row end 5"},
      {"row ends early", with(with(good_rle(), bottom_row, {0x83}), bottom_row + 4, {0}),
       "ends after 3 of 5 samples"},
      {"run needs more than the row's bytes", with(good_rle(), kLength0, {0, 0, 0, 4}),
       "the run needs more bytes than the row has"},
      {"row too short to code the width", with(good_rle(), kLength0, {0, 0, 0, 1}),
       "1 bytes cannot code 5 samples"},
      {"odd length with two bytes", with(with(good_rle(), 3, {2}), kLength0, {0, 0, 0, 7}),
       "odd length 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_command_refuses(c.file, ".rgb", c.message);
  }
}

}  // namespace
