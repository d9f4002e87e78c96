// TIFF against files made by Netpbm's pamtotiff, libtiff's tiffcp, ImageMagick and GDAL, in
// every layout we read: we deliver what tifftopnm (or tiff2rgba) decodes, or the picture the
// file was made from; what we write tifftopnm decodes to our pixels; damaged and unsupported
// files fail with a diagnostic.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/vil/file_formats/codec_test_util.h"
#include "vil/vil_error.h"
#include "vil/vil_file_format.h"
#include "vil/vil_image_view.h"

namespace {

// Checks TIFF reading and writing against independent tools and against hand-made bytes. The
// parameterised test draws a small picture, lets shell commands turn it into a TIFF, loads that,
// and compares the samples with a tool's decoding or with the picture itself. The write test goes
// the other way, from our writer through tifftopnm. The remaining tests mostly assemble
// little-endian files in memory, to get damage, unsupported layouts and an unknown tag under exact
// control, and check the wording of errors and warnings.
const vil_file_format& tiff() { return format_named("tiff"); }

// The odd size is useful for the layouts below: 23 pixels leave one padding bit in a bitmap row,
// 17 rows in strips of 3 leave a last strip of 2, and 16 x 16 tiles stick out past the right and
// bottom edges.
constexpr unsigned kNi = 23, kNj = 17;

// Gives four distinct colours, few enough for pamtotiff to write a colour map. The colour changes
// after three columns and shifts with the row: at i = 7, j = 3 the index is (2 + 3) % 4 = 1, so
// the samples are 0, 128, 255.
unsigned palette_colour(unsigned i, unsigned j, unsigned p) {
  static const unsigned colours[4][3] = {{255, 0, 0}, {0, 128, 255}, {30, 30, 30}, {250, 240, 10}};
  return colours[(i / 3 + j) % 4][p];
}
// The lambda captures maxval by value because it is stored in a test case and called long after
// this function has returned.
SampleFn textured(unsigned maxval) {
  return [maxval](unsigned i, unsigned j, unsigned p) { return texture(i, j, p, maxval); };
}

// What the file is checked against.
enum class Oracle {
  kTifftopnm,  // tifftopnm's decoding
  kTiff2rgba,  // tiff2rgba's decoding, for YCbCr, which tifftopnm does not take
  kSource,     // the picture the file was made from, for what tifftopnm does not take:
               // other sample formats, and alpha (which it blends)
};

// The cases fill this struct by position, so a change in the order of the members must be carried
// through to the whole list.
struct TiffCase {
  const char* name;
  // Also decides how many planes the source picture has when it serves as the oracle: three for
  // P6, otherwise one.
  const char* magic;  // of in.pnm, the picture the file is made from
  unsigned maxval;
  SampleFn colour;
  bool alpha;  // in.png holds in.pnm with a textured alpha channel
  // Shell commands in the scratch directory that make out.tif.
  const char* make;
  // A text of tiffdump's first lines or tiffinfo's, so that the case covers what it claims.
  const char* shows;
  vil_pixel_format format;
  // Compared with the plane count of the oracle's samples, alpha included.
  unsigned planes;
  Oracle oracle;
};
// GoogleTest finds this by its name and argument type and prints the case name on failure, instead
// of a byte dump of the struct.
void PrintTo(const TiffCase& c, std::ostream* os) { *os << c.name; }

class TiffRead : public testing::TestWithParam<TiffCase> {};

TEST_P(TiffRead, GivesWhatTheToolsDecode) {
  // Missing tools are reported by name up front. The commands below discard their error output, so
  // a missing program would otherwise show up later as a puzzling mismatch.
  for (const char* tool : {"pamtotiff", "tiffcp", "tiffinfo", "tiffdump", "tifftopnm", "tiff2rgba",
                           "pnmtopng", "convert", "gdal_translate"})
    ASSERT_TRUE(have_program(tool)) << tool;
  const TiffCase& c = GetParam();
  TempDir dir;
  write_file(dir.file("in.pnm"), netpbm_bytes(c.magic, kNi, kNj, c.maxval, c.colour));
  if (c.alpha) {
    write_file(dir.file("alpha.pgm"), netpbm_bytes("P5", kNi, kNj, 255, textured(255)));
    shell("cd " + dir.path() + " && pnmtopng -force -alpha=alpha.pgm in.pnm > in.png");
  }
  // The parentheses make the redirection cover the whole command chain, not just its last program.
  // The exit status is not looked at; if the commands fail to make out.tif, the search for c.shows
  // below stops the test.
  shell("cd " + dir.path() + " && (" + c.make + ") 2>/dev/null");
  const std::string file = dir.file("out.tif");
  // The first lines of tiffdump tell the byte order and whether the file is BigTIFF, which cases
  // such as "<big-endian>" look for; tiffinfo supplies the compression, layout and sample format.
  const std::vector<unsigned char> shown =
      shell_output("tiffdump " + file + " | head -2; tiffinfo " + file);
  ASSERT_NE(std::string(shown.begin(), shown.end()).find(c.shows), std::string::npos) << c.shows;

  const vil_image_view_base_sptr ours = load_bytes(read_file(file));
  ASSERT_TRUE(ours);
  EXPECT_EQ(ours->pixel_format(), c.format) << vil_pixel_format_name(ours->pixel_format());
  Samples theirs;
  switch (c.oracle) {
    case Oracle::kTifftopnm:
      // Without -byrow tifftopnm gives 16-bit samples only 8 bits of precision.
      theirs = samples_of(load_bytes(shell_output(
          std::string("tifftopnm ") + (c.maxval > 255 ? "-byrow " : "") + file + " 2>/dev/null")));
      break;
    case Oracle::kTiff2rgba:
      // Two steps: tiff2rgba converts to uncompressed RGBA in r.tif, which tifftopnm can then turn
      // into PNM for our own reader.
      theirs = samples_of(
          load_bytes(shell_output("tiff2rgba -c none " + file + " " + dir.file("r.tif") +
                                  " && tifftopnm " + dir.file("r.tif") + " 2>/dev/null")));
      break;
    case Oracle::kSource:
      // Making a std::string of one side compares the text; two bare char pointers would compare
      // addresses.
      theirs = samples_of(c.colour, kNi, kNj, c.magic == std::string("P6") ? 3 : 1);
      // Alpha follows the colour planes, giving 1 + 1 = 2 planes for grey and 3 + 1 = 4 for
      // colour, and repeats the texture written to alpha.pgm.
      if (c.alpha) theirs.append(samples_of(textured(255), kNi, kNj, 1));
      break;
  }
  EXPECT_EQ(theirs.np, c.planes);
  // An empty string means that no difference was found; otherwise the text lands in the failure
  // message.
  EXPECT_EQ(difference(samples_of(ours), theirs), "");
}

constexpr vil_pixel_format kByte = VIL_PIXEL_FORMAT_BYTE;

// The make command of a case has to leave its result in out.tif. JPEG loses precision, so those
// cases compare with another decoder, not with the source. The second page of the two-page file is
// inverted, so reading the wrong page cannot pass. The closing lambda uses the case name as the
// test name, so names must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Tools, TiffRead,
    testing::Values(
        TiffCase{"grey8", "P5", 255, textured(255), false, "pamtotiff in.pnm > out.tif",
                 "Compression Scheme: None", kByte, 1, Oracle::kTifftopnm},
        TiffCase{"grey8_lzw_predictor", "P5", 255, textured(255), false,
                 "pamtotiff in.pnm > b.tif && tiffcp -c lzw:2 b.tif out.tif",
                 "Predictor: horizontal differencing", kByte, 1, Oracle::kTifftopnm},
        TiffCase{"grey8_deflate", "P5", 255, textured(255), false,
                 "pamtotiff in.pnm > b.tif && tiffcp -c zip b.tif out.tif", "AdobeDeflate", kByte,
                 1, Oracle::kTifftopnm},
        TiffCase{"grey8_packbits_strips_of_3_rows", "P5", 255, textured(255), false,
                 "pamtotiff in.pnm > b.tif && tiffcp -c packbits -r 3 b.tif out.tif",
                 "Rows/Strip: 3", kByte, 1, Oracle::kTifftopnm},
        TiffCase{"grey8_jpeg", "P5", 255, textured(255), false,
                 "pamtotiff in.pnm > b.tif && tiffcp -c jpeg b.tif out.tif",
                 "Compression Scheme: JPEG", kByte, 1, Oracle::kTifftopnm},
        TiffCase{"grey8_min_is_white", "P5", 255, textured(255), false,
                 "pamtotiff -miniswhite in.pnm > out.tif", "min-is-white", kByte, 1,
                 Oracle::kTifftopnm},
        TiffCase{"grey8_bigtiff", "P5", 255, textured(255), false,
                 "pamtotiff in.pnm > b.tif && tiffcp -8 b.tif out.tif", "<BigTIFF>", kByte, 1,
                 Oracle::kTifftopnm},
        TiffCase{"grey8_first_of_two_pages", "P5", 255, textured(255), false,
                 "pamtotiff in.pnm > a.tif && pnminvert in.pnm | pamtotiff > b.tif && "
                 "tiffcp a.tif b.tif out.tif",
                 "TIFF directory 1", kByte, 1, Oracle::kSource},
        TiffCase{"grey16_big_endian", "P5", 65535, textured(65535), false,
                 "pamtotiff in.pnm > b.tif && tiffcp -B b.tif out.tif", "<big-endian>",
                 VIL_PIXEL_FORMAT_UINT_16, 1, Oracle::kTifftopnm},
        TiffCase{"bitmap_min_is_black", "P4", 1, textured(1), false, "pamtotiff in.pnm > out.tif",
                 "min-is-black", VIL_PIXEL_FORMAT_BOOL, 1, Oracle::kTifftopnm},
        TiffCase{"bitmap_group4_min_is_white", "P4", 1, textured(1), false,
                 "pamtotiff -g4 in.pnm > out.tif", "CCITT Group 4", VIL_PIXEL_FORMAT_BOOL, 1,
                 Oracle::kTifftopnm},
        TiffCase{"palette", "P6", 255, palette_colour, false, "pamtotiff in.pnm > out.tif",
                 "palette color", kByte, 3, Oracle::kTifftopnm},
        TiffCase{"rgb_lzw", "P6", 255, textured(255), false, "pamtotiff -lzw in.pnm > out.tif",
                 "LZW", kByte, 3, Oracle::kTifftopnm},
        TiffCase{"rgb_separate_planes", "P6", 255, textured(255), false,
                 "pamtotiff in.pnm > b.tif && tiffcp -p separate b.tif out.tif",
                 "separate image planes", kByte, 3, Oracle::kTifftopnm},
        TiffCase{"rgb_tiled", "P6", 255, textured(255), false,
                 "pamtotiff in.pnm > b.tif && tiffcp -t -w 16 -l 16 b.tif out.tif",
                 "Tile Width: 16", kByte, 3, Oracle::kTifftopnm},
        TiffCase{"rgb_tiled_separate_planes_deflate", "P6", 255, textured(255), false,
                 "pamtotiff in.pnm > b.tif && tiffcp -t -w 16 -l 16 -p separate -c zip b.tif "
                 "out.tif",
                 "separate image planes", kByte, 3, Oracle::kTifftopnm},
        TiffCase{"rgb_jpeg_ycbcr", "P6", 255, textured(255), false,
                 "pamtotiff in.pnm > b.tif && tiffcp -c jpeg b.tif out.tif", "YCbCr", kByte, 3,
                 Oracle::kTiff2rgba},
        TiffCase{"grey_alpha", "P5", 255, textured(255), true, "convert in.png out.tif",
                 "Extra Samples: 1", kByte, 2, Oracle::kSource},
        TiffCase{"rgba", "P6", 255, textured(255), true, "convert in.png out.tif",
                 "Extra Samples: 1", kByte, 4, Oracle::kSource},
        TiffCase{
            "float32_predictor", "P5", 255, textured(255), false,
            "gdal_translate -q -ot Float32 -co COMPRESS=DEFLATE -co PREDICTOR=3 in.pnm out.tif",
            "floating point predictor", VIL_PIXEL_FORMAT_FLOAT, 1, Oracle::kSource},
        TiffCase{"int16_tiled", "P5", 255, textured(255), false,
                 "gdal_translate -q -ot Int16 -co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16 "
                 "in.pnm out.tif",
                 "signed integer", VIL_PIXEL_FORMAT_INT_16, 1, Oracle::kSource},
        TiffCase{"uint32_separate_planes", "P6", 255, textured(255), false,
                 "gdal_translate -q -ot UInt32 -co INTERLEAVE=BAND in.pnm out.tif",
                 "separate image planes", VIL_PIXEL_FORMAT_UINT_32, 3, Oracle::kSource},
        TiffCase{"int32", "P5", 255, textured(255), false,
                 "gdal_translate -q -ot Int32 in.pnm out.tif", "signed integer",
                 VIL_PIXEL_FORMAT_INT_32, 1, Oracle::kSource}),
    [](const testing::TestParamInfo<TiffCase>& info) { return std::string(info.param.name); });

TEST(Tiff, WhatWeWriteTifftopnmDecodesToOurPixels) {
  ASSERT_TRUE(have_program("tifftopnm"));
  vil_image_view<vxl_byte> image(kNi, kNj);
  for (unsigned j = 0; j < kNj; ++j)
    for (unsigned i = 0; i < kNi; ++i) image(i, j) = static_cast<vxl_byte>(texture(i, j, 0, 255));
  TempDir dir;
  write_file(dir.file("out.tif"), tiff().write(image));
  // The PNM from tifftopnm is loaded with our own reader, so a fault in PNM reading can fail this
  // test too.
  const Samples theirs =
      samples_of(load_bytes(shell_output("tifftopnm " + dir.file("out.tif") + " 2>/dev/null")));
  EXPECT_EQ(theirs.format, VIL_PIXEL_FORMAT_BYTE);
  EXPECT_EQ(difference(samples_of(std::make_shared<vil_image_view<vxl_byte>>(image)), theirs), "");
}

// Hand-made little-endian files: one directory at offset 8, then the data.
struct Field {
  // The members follow the order of a directory entry in the file, 2 + 2 + 4 + 4 = 12 bytes, which
  // the offset arithmetic in tiff_file relies on.
  std::uint16_t tag, type;
  std::uint32_t count, value;  // kData as a value: the offset of the data
};
// A marker that tiff_file swaps for the real offset, known once the number of fields is fixed. A
// field therefore cannot carry this number as a genuine value.
constexpr std::uint32_t kData = 0xffffffff;
constexpr std::uint16_t kShort = 3, kLong = 4;

// Appends the low `bytes` bytes of v, least significant first: 100000 is 0x000186a0 and becomes a0
// 86 01 00 with four bytes.
void put(std::vector<unsigned char>& out, std::uint64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<unsigned char>(v >> (8 * k)));
}

// Writes the fields in the order given. TIFF wants ascending tags, so the caller has to sort them,
// as grey_tiff does.
std::vector<unsigned char> tiff_file(std::vector<Field> fields,
                                     const std::vector<unsigned char>& data) {
  std::vector<unsigned char> out = {'I', 'I', 42, 0};
  out.reserve(64 + 12 * fields.size() + data.size());
  put(out, 8, 4);
  put(out, fields.size(), 2);
  // Header, entry count, entries and the offset of the next directory come before the data. With
  // the nine usual fields that is 8 + 2 + 108 + 4 = 122.
  const std::uint32_t data_offset = static_cast<std::uint32_t>(8 + 2 + 12 * fields.size() + 4);
  for (const Field& f : fields) {
    put(out, f.tag, 2);
    put(out, f.type, 2);
    put(out, f.count, 4);
    // A short is written as four bytes as well: in little-endian order its value falls into the
    // first two, where a reader expects it, and the rest are zero.
    put(out, f.value == kData ? data_offset : f.value, 4);
  }
  // A next-directory offset of zero ends the chain, so the file has one page.
  put(out, 0, 4);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// An uncompressed grey image of width x height, one strip, with `data` as its pixels; a
// field of `replace`'s tag takes the place of the usual one, and `more` fields are added.
std::vector<unsigned char> grey_tiff(std::uint32_t width, std::uint32_t height,
                                     const std::vector<unsigned char>& data,
                                     std::vector<Field> replace = {}) {
  // Rows per strip equals the height, which makes a single strip. Its byte count is the true size
  // of the data, whatever width and height claim, so 40000 x 40000 with 12 bytes describes a huge
  // image with an honest 12-byte strip.
  std::vector<Field> fields = {
      {256, kLong, 1, width},
      {257, kLong, 1, height},
      {258, kShort, 1, 8},
      {259, kShort, 1, 1},
      {262, kShort, 1, 1},
      {273, kLong, 1, kData},
      {277, kShort, 1, 1},
      {278, kLong, 1, height},
      {279, kLong, 1, static_cast<std::uint32_t>(data.size())},
  };
  for (const Field& r : replace) {
    bool found = false;
    for (Field& f : fields)
      if (f.tag == r.tag) f = r, found = true;
    if (!found) fields.push_back(r);
  }
  // Fields with new tags were appended at the end, so the order that TIFF requires has to be
  // restored before writing.
  std::sort(fields.begin(), fields.end(),
            [](const Field& a, const Field& b) { return a.tag < b.tag; });
  return tiff_file(fields, data);
}

TEST(Tiff, DamagedAndUnsupportedFilesFailWithADiagnostic) {
  const std::vector<unsigned char> pixels(4 * 3, 100);
  // The unchanged file must load; otherwise the refusals below could come from a mistake in the
  // builder rather than from the altered field.
  ASSERT_TRUE(load_bytes(grey_tiff(4, 3, pixels)));
  std::vector<unsigned char> directory_beyond_the_end = {'I', 'I', 42, 0};
  put(directory_beyond_the_end, 100000, 4);
  // A JPEG-compressed strip with an end-of-image marker amid its scan data.
  ASSERT_TRUE(have_program("pamtotiff") && have_program("tiffcp"));
  TempDir dir;
  write_file(dir.file("in.pgm"), netpbm_bytes("P5", kNi, kNj, 255, textured(255)));
  std::vector<unsigned char> jpeg_cut =
      shell_output("cd " + dir.path() +
                   " && pamtotiff in.pgm > b.tif && tiffcp -c jpeg "
                   "b.tif j.tif && cat j.tif");
  // The start-of-scan marker of JPEG; the compressed picture data follows shortly after it.
  const unsigned char sos[2] = {0xff, 0xda};
  const auto scan = std::search(jpeg_cut.begin(), jpeg_cut.end(), sos, sos + 2);
  // Makes sure the two bytes overwritten below lie inside the file.
  ASSERT_LT(scan + 40, jpeg_cut.end());
  // Bytes 0xff 0xd9 are the end-of-image marker. Overwriting in place keeps the file's length and
  // the strip offsets intact, so the JPEG decoder alone meets the damage.
  scan[30] = 0xff;
  scan[31] = 0xd9;

  // 1000000 x 1000000 breaks the pixel limit, while 40000 x 40000 is 1600000000 pixels, within it,
  // and must fail for lack of data. The tile case adds four fields to the strip ones and claims a
  // 65536 x 65536 tile for a 4 x 3 image.
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    const char* message;
  } cases[] = {
      {"header only", {'I', 'I', 42, 0, 8, 0, 0, 0}, "cannot read the first directory"},
      {"directory beyond the end", directory_beyond_the_end, "cannot read the first directory"},
      {"zero width", grey_tiff(0, 3, pixels), "tiff: "},
      {"1,000,000 x 1,000,000", grey_tiff(1000000, 1000000, pixels),
       "larger than 2147483647 pixels"},
      {"40,000 x 40,000 in 12 bytes", grey_tiff(40000, 40000, pixels), "file ends early"},
      {"strip beyond the end", grey_tiff(4, 3, pixels, {{273, kLong, 1, 100000}}),
       "cannot decode the strip at 0,0 of plane 0"},
      {"LZW strip of noise", grey_tiff(4, 3, pixels, {{259, kShort, 1, 5}}),
       "cannot decode the strip at 0,0 of plane 0"},
      {"JPEG strip cut short", jpeg_cut, "premature end of data segment"},
      {"unknown compression", grey_tiff(4, 3, pixels, {{259, kShort, 1, 12345}}),
       "compression 12345 is not supported"},
      {"five samples", grey_tiff(4, 3, pixels, {{277, kShort, 1, 5}}), "5 samples per pixel"},
      {"12-bit samples", grey_tiff(4, 3, pixels, {{258, kShort, 1, 12}}), "cannot read 12-bit"},
      {"CMYK", grey_tiff(4, 3, pixels, {{262, kShort, 1, 5}, {277, kShort, 1, 4}}),
       "separated (CMYK)"},
      {"4-bit palette without a colour map",
       grey_tiff(4, 3, pixels, {{258, kShort, 1, 4}, {262, kShort, 1, 3}}), "Colormap"},
      {"tile of 65536 x 65536",
       grey_tiff(4, 3, pixels,
                 {{322, kLong, 1, 65536},
                  {323, kLong, 1, 65536},
                  {324, kLong, 1, kData},
                  {325, kLong, 1, 12}}),
       "far larger than the image"},
  };
  for (const Case& c : cases) {
    // Captured afresh for each case, so that stray output is reported under the name of the file
    // that caused it.
    testing::internal::CaptureStderr();
    const std::string message = read_error(tiff(), c.bytes);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(message.rfind("tiff: ", 0), 0u) << c.name << ": " << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << c.name;
    // Whatever else libtiff said stays unprinted: the message is the one line.
    EXPECT_EQ(err, "") << c.name;
  }
}

TEST(Tiff, LibtiffWarningsAreOneLineNamingTheFile) {
  // A private tag libtiff does not know: it warns and reads on.
  const std::vector<unsigned char> bytes =
      grey_tiff(4, 3, std::vector<unsigned char>(12, 7), {{65000, kShort, 1, 1}});
  testing::internal::CaptureStderr();
  const vil_image_view<vxl_byte> image(load_bytes(bytes));
  const std::string err = testing::internal::GetCapturedStderr();
  // Comes after the capture has ended: a failed assertion leaves the test at once and would
  // otherwise leave stderr redirected.
  ASSERT_TRUE(!!image);
  // The last pixel of the 4 x 3 image, which shows that reading went on to the end in spite of the
  // warning.
  EXPECT_EQ(image(3, 2), 7);
  EXPECT_EQ(err.rfind("vil_load: memory: tiff: warning: TIFFReadDirectory: Unknown field with tag "
                      "65000",
                      0),
            0u)
      << err;
  // The first newline must also be the last character, which rules out a second line.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

}  // namespace
