// BMP: files written by Netpbm and ImageMagick, and hand-built ones for the variants no tool
// writes, load to the pixels those tools decode; what we write decodes to the same pixels in
// Netpbm, ImageMagick and GDAL; damaged files are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "tests/vil/file_formats/raster_test_support.h"
#include "vil/vil_error.h"
#include "vil/vil_file_format.h"
#include "vil/vil_load.h"
#include "vil/vil_save.h"

// Checks BMP reading and writing by comparing pixels with what outside decoders produce. Reading
// tests get a file from a command line or from a Bmp value serialised by bytes(), load it, and
// hand the result to the shared comparison helpers together with one or two decoder commands.
// Where those decoders cannot serve as reference, the expected pixels come from an equivalent file
// or are written out by hand. The writing tests go the other way, from a view in memory to a saved
// file that three programs decode. Refusal cases start from small valid files and change a field
// or the pixel stream before running the command.
extern const vil_file_format vil_bmp_file_format;

namespace {

Oracle netpbm_decodes(const std::string& file) { return {"bmptopnm", "bmptopnm " + file}; }
// Forcing PPM at depth 8 gives three byte planes even for grey files, the same shape the colour
// comparison brings our own images to.
Oracle magick_decodes(const std::string& file) {
  return {"ImageMagick", "convert " + file + " -depth 8 ppm:-"};
}

// ImageMagick always, bmptopnm when it reads the variant.
std::vector<Oracle> oracles(const std::string& file, bool netpbm) {
  if (netpbm) return {magick_decodes(file), netpbm_decodes(file)};
  return {magick_decodes(file)};
}

// A fourth (alpha) plane holds what ImageMagick extracts as alpha.
void expect_alpha_as_magick_decodes(const vil_image_view_base_sptr& ours, const std::string& file) {
  // Only images delivered with four planes are compared here. The colour comparison leaves the
  // alpha plane out, so without this step a wrong alpha would go unnoticed.
  const vil_image_view<vxl_byte> rgba(ours);
  if (rgba.nplanes() != 4) return;
  // The extracted alpha arrives as a one-plane grey image, hence alpha(i, j) below is set against
  // plane 3 of ours.
  const vil_image_view<vxl_byte> alpha(
      decoded_by("convert " + file + " -alpha extract -depth 8 pgm:-"));
  ASSERT_TRUE(!!alpha);
  // Both sizes must agree before the loop, which indexes the two images with the same i and j.
  ASSERT_EQ(alpha.ni(), rgba.ni());
  ASSERT_EQ(alpha.nj(), rgba.nj());
  for (unsigned j = 0; j < rgba.nj(); ++j)
    for (unsigned i = 0; i < rgba.ni(); ++i)
      ASSERT_EQ(rgba(i, j, 3), alpha(i, j)) << "alpha at (" << i << ", " << j << ")";
}

struct ToolFile {
  const char* what;
  // The command must leave the BMP on standard output, since the test appends the redirection to
  // the file itself.
  const char* make;  // shell command writing $D/out.bmp from the test images in $D
  unsigned planes;   // what we deliver: 1 for grey palettes
  // bmptopnm refuses RLE8 rows that carry their pad pixels (as ImageMagick writes them) and
  // scales 5- and 6-bit fields in its own way, so it is no oracle for those files.
  bool netpbm;
};

// Grey and black-and-white palettes are expected as one plane, colour palettes as three. The last
// entry is the one with four planes, so it is the one that reaches the alpha comparison.
const ToolFile kToolFiles[] = {
    {"ppmtobmp 8-bit palette", "ppmtobmp -bpp=8 $D/ramp.pgm", 1, true},
    {"ppmtobmp 4-bit palette", "ppmtobmp -bpp=4 $D/few.ppm", 3, true},
    {"ppmtobmp 1-bit", "ppmtobmp -bpp=1 $D/two.pbm", 1, true},
    {"ppmtobmp 24-bit", "ppmtobmp -bpp=24 $D/colour.ppm", 3, true},
    {"ppmtobmp OS/2 core header", "ppmtobmp -os2 $D/ramp.pgm", 1, true},
    {"ImageMagick BMP3 palette (RLE8)", "convert $D/pal.png BMP3:-", 1, false},
    {"ImageMagick -type Palette -compress RLE",
     "convert $D/ramp.pgm -type Palette -compress RLE BMP3:-", 1, false},
    {"ImageMagick BMP2 core header", "convert $D/pal.png BMP2:-", 1, true},
    {"ImageMagick 4-bit palette", "convert $D/few.png BMP3:-", 3, true},
    {"ImageMagick 1-bit", "convert $D/two.gif BMP3:-", 1, true},
    {"ImageMagick V5 24-bit", "convert $D/colour.ppm BMP:-", 3, true},
    {"ImageMagick BMP3 24-bit", "convert $D/colour.ppm BMP3:-", 3, true},
    {"ImageMagick 16-bit 5-6-5", "convert $D/colour.ppm -define bmp:subtype=RGB565 BMP:-", 3,
     false},
    {"ImageMagick 16-bit 5-5-5", "convert $D/colour.ppm -define bmp:subtype=RGB555 BMP:-", 3,
     false},
    {"ImageMagick V5 32-bit with alpha", "convert $D/rgba.pam BMP:-", 4, true},
};

TEST(BmpRead, FilesFromIndependentToolsLoadAsTheToolsDecodeThem) {
  ASSERT_TRUE(have_program("ppmtobmp") && have_program("bmptopnm") && have_program("convert"));
  TempDir dir;
  write_test_images(dir);
  // Each case overwrites this one file, so everything that reads it has to finish before the next
  // turn of the loop.
  const std::string file = dir.file("out.bmp");
  for (const ToolFile& t : kToolFiles) {
    SCOPED_TRACE(t.what);
    // D is set as a shell variable in a command of its own, so that $D is already defined when the
    // shell expands the second command.
    ASSERT_TRUE(shell("D=" + dir.path() + " && " + t.make + " > " + file));
    const vil_image_view_base_sptr ours = expect_loads_as_decoded(file, oracles(file, t.netpbm));
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->pixel_format(), VIL_PIXEL_FORMAT_BYTE);
    EXPECT_EQ(ours->nplanes(), t.planes);
    expect_alpha_as_magick_decodes(ours, file);
  }
}

// A BMP file built field by field.
struct Bmp {
  // The defaults describe a 3 x 2 uncompressed 8-bit image, so a test sets just the fields it is
  // about. The size given here is written as declared, even when it does not match the bytes that
  // follow.
  std::uint32_t info_size = 40;
  // A positive height means the rows in pixels run from the bottom up, a negative one from the top
  // down.
  std::int32_t width = 3, height = 2;
  unsigned planes = 1, bits = 8;
  std::uint32_t compression = 0;
  long long colours_used = -1;         // -1: the palette's size
  std::vector<std::uint32_t> masks;    // at offset 54: after a 40-byte header, else inside it
  std::vector<std::uint32_t> palette;  // 0xRRGGBB
  // Stored exactly as given: the test supplies row padding to four bytes, or the run-length codes,
  // itself.
  std::vector<unsigned char> pixels;
  long long data_offset = -1;  // -1: just after the palette

  std::vector<unsigned char> bytes() const {
    std::vector<unsigned char> info;
    if (info_size == 12) {
      for (const long long v : {12ll, 0ll + width, 0ll + height, 0ll + planes, 0ll + bits})
        put_le(info, static_cast<unsigned long long>(v), v == 12 ? 4 : 2);
    } else {
      put_le(info, info_size, 4);
      put_le(info, static_cast<std::uint32_t>(width), 4);
      // Negative values go out in two's complement, so height -2 becomes the bytes FE FF FF FF.
      put_le(info, static_cast<std::uint32_t>(height), 4);
      put_le(info, planes, 2);
      put_le(info, bits, 2);
      put_le(info, compression, 4);
      put_le(info, pixels.size(), 4);
      put_le(info, 2835, 4);
      put_le(info, 2835, 4);
      // An explicit count, 0 included, replaces the palette's real size, which lets a test declare
      // more or fewer entries than it stores.
      put_le(info, colours_used >= 0 ? colours_used : palette.size(), 4);
      put_le(info, 0, 4);
      // Masks start 40 bytes into the header, file offset 54. With info_size 40 and three masks,
      // info grows to 52 bytes and the masks trail the header; with info_size 56, four masks fill
      // it exactly.
      for (const std::uint32_t m : masks) put_le(info, m, 4);
      // Longer headers are filled up with zeros, and nothing is ever cut off: a declared size of
      // 20 still leaves the 40 bytes already written.
      if (info.size() < info_size) info.resize(info_size, 0);
    }
    // Little-endian output turns 0xRRGGBB into the order blue, green, red, zero: 0x102030 is
    // stored as 30 20 10 00.
    for (const std::uint32_t c : palette) put_le(info, c, info_size == 12 ? 3 : 4);
    // info already includes the palette here, so this must come after the loop above. An explicit
    // data_offset changes just the stored number; the pixels stay right behind the palette.
    const std::size_t offset = data_offset >= 0 ? data_offset : 14 + info.size();
    std::vector<unsigned char> out{'B', 'M'};
    put_le(out, 14 + info.size() + pixels.size(), 4);
    put_le(out, 0, 4);
    put_le(out, offset, 4);
    out.insert(out.end(), info.begin(), info.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
  }
};

// Sixteen distinct entries make every 4-bit index valid, and the many unequal channels reveal
// swapped colours as well as wrong indices.
const std::vector<std::uint32_t> kColours = {
    0x000000, 0x102030, 0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0x00ffff, 0xff00ff,
    0x808080, 0x4080c0, 0xc08040, 0x204060, 0x604020, 0xffffff, 0x123456, 0xfedcba};

struct HandBuilt {
  const char* what;
  Bmp bmp;
  bool netpbm;  // bmptopnm reads this variant too: it takes no RLE deltas
};

// The order matters: the test of other layouts takes files[2] as the 32-bit alpha image and the
// last entry as the 8-bit top-down one. Insert new variants between those two.
std::vector<HandBuilt> hand_built_files() {
  std::vector<HandBuilt> files;
  {  // every 5-bit extreme, the unused top bit set once, two pad bytes per row
    Bmp b;
    b.bits = 16;
    // Read as little-endian words, the bottom row is 0x7fff, 0x0000, 0x7c00 (white, black, red)
    // and the top row 0x03e0, 0x801f, 0x1234. The last splits into red 4, green 17, blue 20 of 31.
    b.pixels = {0xff, 0x7f, 0x00, 0x00, 0x00, 0x7c, 0, 0,  //
                0xe0, 0x03, 0x1f, 0x80, 0x34, 0x12, 0, 0};
    files.push_back({"16-bit 5-5-5 without masks", b, false});
  }
  {
    Bmp b;
    b.bits = 16;
    b.compression = 3;
    b.height = -2;
    b.masks = {0xf800, 0x07e0, 0x001f};
    // The first stored row is the top one: pure red, green and blue. Below it come 0xffff, then
    // 0x0841 with fields 1, 2, 1, then 0xabcd with fields 21, 30, 13; green has six bits, so its
    // range is 63 and not 31.
    b.pixels = {0x00, 0xf8, 0xe0, 0x07, 0x1f, 0x00, 0, 0,  //
                0xff, 0xff, 0x41, 0x08, 0xcd, 0xab, 0, 0};
    files.push_back({"16-bit 5-6-5 bit fields after a 40-byte header, top-down", b, false});
  }
  {  // red in the low byte, blue high, alpha on top: a V3 header carries the alpha mask
    Bmp b;
    b.info_size = 56;
    b.bits = 32;
    b.compression = 3;
    b.masks = {0x000000ff, 0x0000ff00, 0x00ff0000, 0xff000000};
    // The first pixel, 11 22 33 44, is red 0x11, green 0x22, blue 0x33, alpha 0x44. The alphas
    // include 0x00 and 0xff, and rows of 3 * 4 bytes need no padding.
    b.pixels = {0x11, 0x22, 0x33, 0x44, 0xff, 0x00, 0x80, 0xff, 0x01, 0x02, 0x03, 0x00,
                0x00, 0x00, 0x00, 0x80, 0x80, 0x90, 0xa0, 0xb0, 0xfe, 0xfd, 0xfc, 0xfb};
    files.push_back({"32-bit bit fields with alpha in a V3 header", b, false});
  }
  {
    Bmp b;
    b.bits = 32;
    // The same bytes as in the bit-field variant, but without masks the first pixel now reads blue
    // 0x11, green 0x22, red 0x33 and its fourth byte carries nothing.
    b.pixels = {0x11, 0x22, 0x33, 0x44, 0xff, 0x00, 0x80, 0xff, 0x01, 0x02, 0x03, 0x00,
                0x00, 0x00, 0x00, 0x80, 0x80, 0x90, 0xa0, 0xb0, 0xfe, 0xfd, 0xfc, 0xfb};
    files.push_back({"32-bit B, G, R, unused", b, true});
  }
  {  // two rows: 9 9 9 1 2 3 5, then a delta over two pixels and five 4s
    Bmp b;
    b.width = 7;
    b.compression = 1;
    b.palette = kColours;
    // A literal of odd length is followed by one pad byte, here the 0x00 after 01 02 03. The delta
    // 00 02 02 00 moves two pixels right and no rows on.
    b.pixels = {0x03, 0x09, 0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x01, 0x05,
                0x00, 0x00, 0x00, 0x02, 0x02, 0x00, 0x05, 0x04, 0x00, 0x01};
    files.push_back({"RLE8 with a delta", b, false});
  }
  {
    Bmp b;
    b.width = 6;
    b.height = 3;
    b.bits = 4;
    b.compression = 2;
    b.palette = kColours;
    // RLE4 counts pixels, not bytes: the literal of five takes three bytes, the low half of 0xa0
    // being unused, plus a pad byte to reach an even length. The middle row ends at column 4, so
    // its last two pixels are never coded either.
    b.pixels = {0x03, 0x12, 0x00, 0x03, 0x34, 0x50, 0x00, 0x00,  // 1 2 1, literal 3 4 5
                0x00, 0x02, 0x02, 0x00, 0x02, 0xab, 0x00, 0x00,  // skip 2, then 10 11
                0x00, 0x05, 0x67, 0x89, 0xa0, 0x00,              // literal 6 7 8 9 10, pad
                0x01, 0xf0, 0x00, 0x01};                         // 15, end of bitmap
    files.push_back({"RLE4 with literals and a delta", b, false});
  }
  {
    Bmp b;
    b.width = 11;
    b.bits = 1;
    b.palette = {0x2040ff, 0xffff00};
    // Eleven pixels take two bytes, padded to four. 0xa5 0x3c gives 1 0 1 0 0 1 0 1 0 0 1, and the
    // low five bits of 0x3c are surplus; some are set, so a decoder that used them would show it.
    b.pixels = {0xa5, 0x3c, 0, 0, 0x0f, 0xe0, 0, 0};
    files.push_back({"1-bit through a colour palette", b, true});
  }
  {
    Bmp b;
    b.height = -2;
    b.palette = {0x000000, 0x808080, 0xffffff};
    b.pixels = {0, 1, 2, 0, 2, 2, 1, 0};
    files.push_back({"8-bit top-down", b, true});
  }
  return files;
}

TEST(BmpRead, HandBuiltVariantsLoadAsTheToolsDecodeThem) {
  ASSERT_TRUE(have_program("bmptopnm") && have_program("convert"));
  TempDir dir;
  const std::string file = dir.file("hand.bmp");
  for (const HandBuilt& h : hand_built_files()) {
    SCOPED_TRACE(h.what);
    write_file(file, h.bmp.bytes());
    const vil_image_view_base_sptr ours = expect_loads_as_decoded(file, oracles(file, h.netpbm));
    // A failed load has already been reported by the call above, so the loop goes on to the next
    // variant.
    if (ours) expect_alpha_as_magick_decodes(ours, file);
  }
}

// Layouts no tool reads, each against a file of the same pixels that the tools do read:
// a palette shorter than its declared (or implied) size, whose entries before the pixel data
// are the palette, as real files have them; and four masks after a 40-byte header
// (BI_ALPHABITFIELDS) in place of a V3 header.
TEST(BmpRead, OtherLayoutsOfTheSamePixelsGiveTheSameImage) {
  const std::vector<HandBuilt> files = hand_built_files();
  Bmp short_palette = files.back().bmp;
  // Zero stands for the full 256 colours of an 8-bit file, yet just three entries of four bytes
  // fit before the pixel data at offset 14 + 40 + 12 = 66.
  short_palette.colours_used = 0;
  Bmp alpha_masks = files[2].bmp;
  // Guards the index: if the list were reordered, this would stop the test before it compared an
  // unrelated file.
  ASSERT_EQ(alpha_masks.info_size, 56u);
  // The four masks sit at offset 54 either way, so the two files differ in nothing but the header
  // size and compression fields.
  alpha_masks.info_size = 40;
  alpha_masks.compression = 6;
  const std::pair<const Bmp*, const Bmp*> pairs[] = {{&short_palette, &files.back().bmp},
                                                     {&alpha_masks, &files[2].bmp}};
  for (const auto& [other, known] : pairs) {
    const vil_image_view<vxl_byte> a(load_bytes(other->bytes())), b(load_bytes(known->bytes()));
    ASSERT_TRUE(!!a);
    EXPECT_TRUE(same_pixels(a, b));
  }
}

// ImageMagick writes a row's pad pixels into RLE8 runs and, reading, lets them spill into the
// next row (where the next row's own pixels usually cover them); bmptopnm refuses them. They
// are dropped here, which shows where the next row skips pixels.
TEST(BmpRead, RunLengthPixelsOverTheRowPaddingAreDropped) {
  Bmp b;
  b.height = 3;
  b.compression = 1;
  // Index k becomes the grey k * 16, so the expected pixels can be read back to codes: 144 is
  // index 9, 112 is index 7.
  for (std::uint32_t k = 0; k < 10; ++k) b.palette.push_back(k * 16 * 0x010101u);
  // Rows of 3 pixels are padded to 4, so a run may cover one column beyond the image. The pad 7
  // would spill onto the first pixel of the top row, which the delta skips; that pixel must stay
  // 0.
  b.pixels = {0x04, 0x05, 0x00, 0x00,              // 5 5 5, pad 5
              0x02, 0x06, 0x02, 0x07, 0x00, 0x00,  // 6 6 7, pad 7
              0x00, 0x02, 0x01, 0x00, 0x02, 0x09,  // skip one, 9 9
              0x00, 0x00, 0x00, 0x01};
  const vil_image_view<vxl_byte> image(load_bytes(b.bytes()));
  // Expected rows are listed top first, the reverse of the stored order.
  EXPECT_TRUE(same_pixels(image, byte_image({{0, 144, 144}, {96, 96, 112}, {80, 80, 80}})));
}

TEST(BmpRead, TopDownRowsLoadAsTheToolsDecodeThem) {
  ASSERT_TRUE(have_program("ppmtobmp") && have_program("bmptopnm"));
  TempDir dir;
  write_test_images(dir);
  std::vector<unsigned char> bottom_up;
  ASSERT_TRUE(shell("ppmtobmp -bpp=24 " + dir.file("colour.ppm"), &bottom_up));
  // No tool writes top-down files: negate the height and reverse the rows (37 * 3 bytes
  // padded to 112).
  const std::size_t offset = 54, stride = 112, rows = 23;
  // Confirms that the file has a 54-byte header and no palette before bytes are patched at fixed
  // offsets.
  ASSERT_EQ(bottom_up.size(), offset + stride * rows);
  std::vector<unsigned char> top_down(bottom_up);
  const auto height = static_cast<std::uint32_t>(-static_cast<std::int32_t>(rows));
  // The height field lies 8 bytes into the info header, at 14 + 8 = 22. For -23 it receives E9 FF
  // FF FF.
  for (int k = 0; k < 4; ++k) top_down[22 + k] = static_cast<unsigned char>(height >> (8 * k));
  for (std::size_t r = 0; r < rows; ++r)
    std::copy_n(bottom_up.begin() + offset + stride * (rows - 1 - r), stride,
                top_down.begin() + offset + stride * r);
  const std::string file = dir.file("top-down.bmp");
  write_file(file, top_down);
  const vil_image_view_base_sptr ours = expect_loads_as_decoded(file, {netpbm_decodes(file)});
  // Both files hold one picture, so flipping the rows and negating the height must cancel out in
  // our own reader too.
  expect_same_colours(ours, load_bytes(bottom_up), "the bottom-up file");
}

TEST(BmpWrite, ToolsDecodeTheWrittenGreyImage) {
  ASSERT_TRUE(have_program("bmptopnm") && have_program("convert") &&
              have_program("gdal_translate"));
  TempDir dir;
  const std::string file = dir.file("grey.bmp");
  // The widths need 3, 0 and 3 pad bytes per row, which covers a single pixel, an exact fit and a
  // longer row.
  for (const unsigned ni : {1u, 4u, 37u}) {
    vil_image_view<vxl_byte> image(ni, 5);
    for (unsigned j = 0; j < 5; ++j)
      for (unsigned i = 0; i < ni; ++i) image(i, j) = static_cast<vxl_byte>(i * 7 + j * 51);
    SCOPED_TRACE("width " + std::to_string(ni));
    ASSERT_TRUE(vil_save(image, file.c_str()));
    // The rounding pads each of the five rows to a multiple of four: width 37 gives 40 * 5 = 200
    // bytes after the 1078 that do not depend on the width.
    EXPECT_EQ(read_file(file).size(), 1078 + (ni + 3) / 4 * 4 * 5);
    const auto ours = std::make_shared<vil_image_view<vxl_byte>>(image);
    const std::string pgm = dir.file("gdal.pgm");
    // gdal_translate writes to a named file, so cat passes the result to standard output, where
    // decoded_by expects it.
    for (const Oracle& o :
         {netpbm_decodes(file), magick_decodes(file),
          Oracle{"GDAL", "gdal_translate -q -of PNM " + file + " " + pgm + " && cat " + pgm}})
      expect_same_colours(ours, decoded_by(o.command), o.name);
  }
}

TEST(BmpWrite, OnlyOnePlaneOfBytesIsStored) {
  const vil_image_view<vxl_byte> rgb(4, 3, 3, 3);
  const vil_image_view<bool> bits(4, 3);
  const vil_image_view<vxl_uint_16> wide(4, 3);
  // The casts give the braced list a single element type, without which the loop could not deduce
  // one from three different view classes.
  for (const vil_image_view_base* v : {static_cast<const vil_image_view_base*>(&rgb),
                                       static_cast<const vil_image_view_base*>(&bits),
                                       static_cast<const vil_image_view_base*>(&wide)})
    EXPECT_THROW(vil_bmp_file_format.write(*v), vil_error);
}

// The change is applied before bytes() runs, so derived fields such as sizes and offsets follow
// it. As a plain function pointer, it accepts only lambdas without captures.
std::vector<unsigned char> eight_bit(void (*change)(Bmp&)) {
  Bmp b;
  b.palette = {0x000000, 0x808080};
  b.pixels = {0, 1, 0, 0, 1, 0, 1, 0};
  change(b);
  return b.bytes();
}

// Sixteen zero bytes fill a 3 x 2 image at 16 bits but not at 32, which needs 24. The 32-bit case
// therefore also requires the masks to be checked before the pixel data is measured.
std::vector<unsigned char> bit_fields(unsigned bits, std::vector<std::uint32_t> masks) {
  Bmp b;
  b.bits = bits;
  b.compression = 3;
  b.masks = std::move(masks);
  b.pixels.assign(16, 0);
  return b.bytes();
}

// The stream is stored unchanged, with no end marker added, so it can break off anywhere. With the
// default width a run of 4 still fits the padded row and a run of 5 does not.
std::vector<unsigned char> rle8(std::vector<unsigned char> data, std::int32_t width = 3,
                                std::int32_t height = 2) {
  Bmp b;
  b.width = width;
  b.height = height;
  b.compression = 1;
  b.palette = {0x000000, 0x808080};
  b.pixels = std::move(data);
  return b.bytes();
}

TEST(BmpRead, DamagedFilesAreRefused) {
  const std::vector<unsigned char> good = eight_bit([](Bmp&) {});
  // Values sit just past the limit they test where possible. Six pixel bytes hold one padded row
  // of 4 and 2 of the next row's 3 pixels. Mask 0x0320 has bits 5, 8 and 9 set, leaving a gap.
  // 50000 x 40000 and 40000 x 40000 stay below 2147483647 pixels, so the shortage of data must be
  // noticed instead, while 65536 x 65536 exceeds that limit. Index 2 in pixels[1] lies in the
  // bottom row, hence pixel (1, 1).
  const DamagedFile files[] = {
      {"header cut short", {good.begin(), good.begin() + 30}, "file ends early"},
      {"unknown info header size", eight_bit([](Bmp& b) { b.info_size = 20; }),
       "no image format recognises"},
      {"width 0", eight_bit([](Bmp& b) { b.width = 0; }), "invalid BMP header: width 0"},
      {"negative width", eight_bit([](Bmp& b) { b.width = -3; }), "width -3"},
      {"height 0", eight_bit([](Bmp& b) { b.height = 0; }), "height 0"},
      {"height -2^31", eight_bit([](Bmp& b) { b.height = INT32_MIN; }), "height -2147483648"},
      {"two planes", eight_bit([](Bmp& b) { b.planes = 2; }), "2 planes"},
      {"7 bits per pixel", eight_bit([](Bmp& b) { b.bits = 7; }), "unsupported BMP compression"},
      {"embedded JPEG", eight_bit([](Bmp& b) { b.compression = 4; }), "compression 4"},
      {"OS/2 Huffman", eight_bit([](Bmp& b) { b.info_size = 64, b.compression = 3; }),
       "compression 3"},
      {"RLE8 with 4-bit pixels", eight_bit([](Bmp& b) { b.compression = 1, b.bits = 4; }),
       "compression 1 with 4 bits"},
      {"bit fields with 8-bit pixels", eight_bit([](Bmp& b) { b.compression = 3; }),
       "compression 3 with 8 bits"},
      {"top-down RLE", eight_bit([](Bmp& b) { b.compression = 1, b.height = -2; }),
       "top-down bitmap cannot be run-length compressed"},
      {"zero mask", bit_fields(16, {0x7c00, 0, 0x1f}), "bad bit field mask 0x00000000"},
      {"split mask", bit_fields(16, {0x7c00, 0x0320, 0x1f}), "bad bit field mask 0x00000320"},
      {"mask beyond 16 bits", bit_fields(16, {0x1f0000, 0x3e0, 0x1f}),
       "bad bit field mask 0x001f0000"},
      {"overlapping masks", bit_fields(32, {0xff0000, 0xffff, 0xff}), "masks overlap"},
      {"pixel offset inside the header", eight_bit([](Bmp& b) { b.data_offset = 40; }),
       "pixel data offset 40 lies inside the headers"},
      {"pixel offset past the end", eight_bit([](Bmp& b) { b.data_offset = 5000; }),
       "pixel data offset 5000 lies beyond the end"},
      {"300 palette entries", eight_bit([](Bmp& b) { b.colours_used = 300; }),
       "300 palette entries"},
      {"no palette", eight_bit([](Bmp& b) { b.palette = {}; }), "without a palette"},
      {"pixel data one byte short", eight_bit([](Bmp& b) { b.pixels.resize(6); }),
       "file ends early: pixel data"},
      {"50000 x 40000 in a few bytes", eight_bit([](Bmp& b) { b.width = 50000, b.height = 40000; }),
       "file ends early: pixel data"},
      {"over 2^31 pixels", eight_bit([](Bmp& b) { b.width = 65536, b.height = 65536; }),
       "larger than 2147483647 pixels"},
      {"palette index beyond the palette", eight_bit([](Bmp& b) { b.pixels[1] = 2; }),
       "colour index 2 at pixel (1, 1) beyond the 2 colour table entries"},
      {"RLE8 run past the padded row", rle8({0x05, 0x01, 0x00, 0x01}),
       "runs past the end of row 0"},
      {"RLE8 literal past the padded row", rle8({0x00, 0x05, 1, 1, 1, 1, 1, 0, 0x00, 0x01}),
       "runs past the end of row 0"},
      {"RLE8 run past the last row", rle8({0x00, 0x00, 0x00, 0x00, 0x01, 0x01}),
       "runs past the last row"},
      {"RLE8 delta out of the image", rle8({0x00, 0x02, 0x00, 0x05, 0x00, 0x01}),
       "delta moves past the image"},
      {"RLE8 literal cut short", rle8({0x00, 0x03, 0x01}), "file ends early: run-length literal"},
      {"RLE8 delta cut short", rle8({0x00, 0x02, 0x01}), "file ends early: run-length delta"},
      {"RLE8 unit cut short", rle8({0x03, 0x01, 0x00}), "file ends early: run-length data"},
      {"RLE8 ends before the last row", rle8({0x03, 0x01, 0x00, 0x00}),
       "ends in row 1 of 2 without an end-of-bitmap marker"},
      {"RLE8 palette index beyond the palette", rle8({0x03, 0x07, 0x00, 0x01}), "colour index 7"},
      {"RLE8 bomb", rle8({0x00, 0x01}, 40000, 40000), "too small for 40000 x 40000 pixels"},
  };
  for (const DamagedFile& f : files) expect_refused_by_command(f);
}

}  // namespace
