// PNG against Netpbm's pnmtopng and pngtopnm (built on libpng, but a separate program with its
// own choices of colour type and bit depth): what pnmtopng writes we read as pngtopnm decodes
// it, what we write pngtopnm decodes to our pixels, and damaged files fail with a diagnostic.
#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/vil/file_formats/codec_test_util.h"
#include "vil/vil_error.h"
#include "vil/vil_file_format.h"
#include "vil/vil_image_view.h"

namespace {

const vil_file_format& png() { return format_named("png"); }

// Runs of three pixels share a colour and each row shifts the cycle by one: i=7, j=4 gives (2+4)%5
// = 1, the entry {0, 128, 255}. Five distinct colours are too many for 2-bit palette indices (four
// entries), so the palette cases expect bit depth 4. Adding or removing colours can change that
// depth.
unsigned palette_colour(unsigned i, unsigned j, unsigned p) {
  static const unsigned colours[5][3] = {
      {255, 0, 0}, {0, 128, 255}, {30, 30, 30}, {250, 240, 10}, {0, 0, 0}};
  return colours[(i / 3 + j) % 5][p];
}

// One conversion to test: magic, maxval, colour, alpha and options describe what pnmtopng is
// given, and the remaining fields what its PNG and our loaded image must look like.
struct ReadCase {
  const char* name;
  const char* magic;  // of the picture handed to pnmtopng
  unsigned maxval;
  SampleFn colour;
  SampleFn alpha;  // null: no alpha channel
  const char* options;
  // What pnmtopng makes of it, from the IHDR: so that each case covers what it claims.
  int bit_depth, colour_type;
  // The pixel format of our loaded image, not of the file: depths 1, 2 and 4 also load as bytes.
  vil_pixel_format format;
  // Counted after palette expansion and with alpha included, so a palette file has 3 planes, or 4
  // with transparency.
  unsigned planes;
};

// The lambda keeps its own copy of maxval, since SampleFn takes only i, j and p.
SampleFn textured(unsigned maxval) {
  return [maxval](unsigned i, unsigned j, unsigned p) { return texture(i, j, p, maxval); };
}
// With only two alpha values, the five palette colours form at most ten colour and alpha pairs,
// which still fit a 4-bit palette.
SampleFn coarse_alpha() {
  return [](unsigned i, unsigned j, unsigned) { return (i + j) % 3 == 0 ? 0u : 255u; };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReadCase; without it a failing case would be printed as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class PngRead : public testing::TestWithParam<ReadCase> {};

TEST_P(PngRead, GivesWhatPngtopnmDecodes) {
  ASSERT_TRUE(have_program("pnmtopng") && have_program("pngtopnm") && have_program("pnmdepth"));
  const ReadCase& c = GetParam();
  // 23 pixels don't fill whole bytes at low depths: a 1-bit row takes 3 bytes with one bit unused,
  // a 4-bit row 12 bytes with half of the last unused. Padding mistaken for pixels would show up
  // in the comparison.
  const unsigned ni = 23, nj = 17;
  TempDir dir;
  write_file(dir.file("in.pnm"), netpbm_bytes(c.magic, ni, nj, c.maxval, c.colour));
  std::string options = c.options;
  if (c.alpha) {
    // Alpha is written with maxval 255 whatever the maxval of the picture.
    write_file(dir.file("alpha.pgm"), netpbm_bytes("P5", ni, nj, 255, c.alpha));
    options += " -alpha=" + dir.file("alpha.pgm");
  }
  const std::string file = dir.file("in.png");
  shell("pnmtopng " + options + " " + dir.file("in.pnm") + " > " + file);
  const std::vector<unsigned char> bytes = read_file(file);
  // The 8-byte signature, the IHDR length and type (8) and width and height (8) put the bit depth
  // at offset 24 and the colour type at 25. The check covers the whole IHDR data, which ends at
  // offset 28.
  ASSERT_GT(bytes.size(), 28u);
  ASSERT_EQ(bytes[24], c.bit_depth) << "bit depth pnmtopng chose";
  ASSERT_EQ(bytes[25], c.colour_type) << "colour type pnmtopng chose";

  const vil_image_view_base_sptr ours = load_bytes(bytes);
  ASSERT_TRUE(ours);
  EXPECT_EQ(ours->pixel_format(), c.format);
  // pngtopnm gives the stored values (and PBM for 1 bit); pnmdepth scales them to 0..255
  // as the PNG standard does.
  const std::string depth = c.bit_depth == 16 ? "" : " | pnmdepth 255 2>/dev/null";
  // Low depths need the scaling because our values are already full range: a 4-bit 7 becomes
  // 7*255/15 = 119. 16-bit samples are compared unscaled. pngtopnm outputs either colour or alpha,
  // so a second run supplies the alpha plane, appended last to match our plane order.
  Samples theirs = samples_of(load_bytes(shell_output("pngtopnm " + file + depth)));
  if (c.alpha)
    theirs.append(samples_of(load_bytes(shell_output("pngtopnm -alpha " + file + depth))));
  EXPECT_EQ(theirs.np, c.planes);
  EXPECT_EQ(difference(samples_of(ours), theirs), "");
}

// The final lambda turns each name into part of the test name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Pnmtopng, PngRead,
    testing::Values(
        ReadCase{"grey8", "P5", 255, textured(255), nullptr, "", 8, 0, VIL_PIXEL_FORMAT_BYTE, 1},
        ReadCase{"grey4", "P5", 15, textured(15), nullptr, "", 4, 0, VIL_PIXEL_FORMAT_BYTE, 1},
        ReadCase{"grey2", "P5", 3, textured(3), nullptr, "", 2, 0, VIL_PIXEL_FORMAT_BYTE, 1},
        ReadCase{"grey1", "P4", 1, textured(1), nullptr, "", 1, 0, VIL_PIXEL_FORMAT_BYTE, 1},
        ReadCase{"grey16", "P5", 65535, textured(65535), nullptr, "", 16, 0,
                 VIL_PIXEL_FORMAT_UINT_16, 1},
        ReadCase{"rgb8", "P6", 255, textured(255), nullptr, "", 8, 2, VIL_PIXEL_FORMAT_BYTE, 3},
        ReadCase{"rgb16", "P6", 65535, textured(65535), nullptr, "", 16, 2,
                 VIL_PIXEL_FORMAT_UINT_16, 3},
        ReadCase{"palette", "P6", 255, palette_colour, nullptr, "", 4, 3, VIL_PIXEL_FORMAT_BYTE, 3},
        ReadCase{"palette_alpha", "P6", 255, palette_colour, coarse_alpha(), "", 4, 3,
                 VIL_PIXEL_FORMAT_BYTE, 4},
        ReadCase{"grey_alpha", "P5", 255, textured(255), textured(255), "-force", 8, 4,
                 VIL_PIXEL_FORMAT_BYTE, 2},
        ReadCase{"rgba", "P6", 255, textured(255), textured(255), "", 8, 6, VIL_PIXEL_FORMAT_BYTE,
                 4},
        ReadCase{"interlaced_grey1", "P4", 1, textured(1), nullptr, "-interlace", 1, 0,
                 VIL_PIXEL_FORMAT_BYTE, 1},
        ReadCase{"interlaced_rgba", "P6", 255, textured(255), textured(255), "-interlace", 8, 6,
                 VIL_PIXEL_FORMAT_BYTE, 4},
        ReadCase{"interlaced_grey16", "P5", 65535, textured(65535), nullptr, "-interlace", 16, 0,
                 VIL_PIXEL_FORMAT_UINT_16, 1}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(Png, WhatWeWritePngtopnmDecodesToOurPixels) {
  ASSERT_TRUE(have_program("pngtopnm"));
  const unsigned ni = 29, nj = 13;
  vil_image_view<vxl_byte> image(ni, nj);
  for (unsigned j = 0; j < nj; ++j)
    for (unsigned i = 0; i < ni; ++i) image(i, j) = static_cast<vxl_byte>(texture(i, j, 0, 255));
  TempDir dir;
  write_file(dir.file("out.png"), png().write(image));
  // No pnmdepth here, so the format check below also shows that the file was written with 8-bit
  // samples.
  const Samples theirs = samples_of(load_bytes(shell_output("pngtopnm " + dir.file("out.png"))));
  EXPECT_EQ(theirs.format, VIL_PIXEL_FORMAT_BYTE);
  EXPECT_EQ(difference(samples_of(std::make_shared<vil_image_view<vxl_byte>>(image)), theirs), "");
}

// Hand-made files: chunks with their CRCs, from zlib.
void append_u32(std::vector<unsigned char>& out, std::uint32_t v) {
  // Most significant byte first, as PNG stores integers: 300 is appended as 00 00 01 2c.
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<unsigned char>(v >> shift));
}

// The length field counts the data alone, while the CRC covers type and data; hence it starts at
// offset 4 and is computed before its own four bytes are appended. Empty data is valid: IEND comes
// out as 12 bytes. The type must have at least four characters.
std::vector<unsigned char> chunk(const char* type, const std::vector<unsigned char>& data) {
  std::vector<unsigned char> out;
  out.reserve(12 + data.size());
  append_u32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  append_u32(out, static_cast<std::uint32_t>(crc32(0, out.data() + 4, out.size() - 4)));
  return out;
}

// Nothing is validated, so tests can build headers with impossible values and still get a correct
// CRC. The three trailing zeros select the standard compression and filter methods and no
// interlacing.
std::vector<unsigned char> ihdr(std::uint32_t width, std::uint32_t height, int depth, int colour) {
  std::vector<unsigned char> data;
  data.reserve(13);
  append_u32(data, width);
  append_u32(data, height);
  data.insert(data.end(),
              {static_cast<unsigned char>(depth), static_cast<unsigned char>(colour), 0, 0, 0});
  return chunk("IHDR", data);
}

// A PNG of the given chunks, after the signature.
std::vector<unsigned char> png_file(const std::vector<std::vector<unsigned char>>& chunks) {
  std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

// Compressed rows of a grey image, each with filter byte 0.
std::vector<unsigned char> idat(std::uint32_t width, std::uint32_t height) {
  // One extra byte per row holds the filter type, so 5 x 4 gives 24 bytes. This layout fits 8-bit
  // grey only.
  const std::vector<unsigned char> raw((width + 1) * height, 0);
  std::vector<unsigned char> packed(compressBound(raw.size()));
  // compress reads size as the buffer's capacity and overwrites it with the length used, which the
  // resize then trims to.
  uLongf size = packed.size();
  compress(packed.data(), &size, raw.data(), raw.size());
  packed.resize(size);
  return chunk("IDAT", packed);
}

// The undamaged file has to load first; otherwise the failures below could come from the hand-made
// chunks rather than the damage.
TEST(Png, DamagedFilesFailWithADiagnostic) {
  const std::vector<unsigned char> good =
      png_file({ihdr(5, 4, 8, 0), idat(5, 4), chunk("IEND", {})});
  ASSERT_TRUE(load_bytes(good));
  std::vector<unsigned char> bad_crc = good;
  // Signature (8), length and type (8) and IHDR data (13) lead to offset 29, the first CRC byte.
  // Flipping its bits leaves the header values intact.
  bad_crc[8 + 8 + 13] ^= 0xff;
  const std::vector<unsigned char> garbage(40, 0xa5);
  // Cuts are counted from the chunk sizes: signature and IHDR take 33 bytes, so 12 more end four
  // bytes into the IDAT data, and dropping the last 12 removes exactly IEND. The 5 x 40 header
  // calls for 240 raw bytes where idat(5, 4) supplies 24. A width of 1,000,000 gets past the width
  // limit, so that case reaches the limit on total pixels instead.
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    // Only a part of the expected message, searched for anywhere in it.
    const char* message;
  } cases[] = {
      {"signature only", png_file({}), "file ends early"},
      {"cut inside the image data", {good.begin(), good.begin() + 33 + 12}, "file ends early"},
      {"no IEND", {good.begin(), good.end() - 12}, "file ends early"},
      {"IHDR CRC", bad_crc, "IHDR: CRC error"},
      {"image data not zlib",
       png_file({ihdr(5, 4, 8, 0), chunk("IDAT", garbage), chunk("IEND", {})}), "IDAT"},
      {"too little image data", png_file({ihdr(5, 40, 8, 0), idat(5, 4), chunk("IEND", {})}),
       "Not enough image data"},
      {"zero width", png_file({ihdr(0, 4, 8, 0), idat(1, 4), chunk("IEND", {})}),
       "Invalid IHDR data: Image width is zero in IHDR"},
      {"over libpng's width limit",
       png_file({ihdr(2000000, 1, 8, 0), idat(1, 1), chunk("IEND", {})}),
       "Invalid IHDR data: Image width exceeds user limit in IHDR"},
      {"1,000,000 x 1,000,000",
       png_file({ihdr(1000000, 1000000, 8, 0), idat(1, 1), chunk("IEND", {})}),
       "larger than 2147483647 pixels"},
      {"bad colour type", png_file({ihdr(5, 4, 8, 1), idat(5, 4), chunk("IEND", {})}),
       "Invalid IHDR data: Invalid color type in IHDR"},
      {"palette without PLTE", png_file({ihdr(5, 4, 8, 3), idat(5, 4), chunk("IEND", {})}), "PLTE"},
  };
  for (const Case& c : cases) {
    const std::string message = read_error(png(), c.bytes);
    // Starting at position 0, rfind can match only there, which makes this a prefix test.
    EXPECT_EQ(message.rfind("png: ", 0), 0u) << c.name << ": " << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << c.name;
  }
}

TEST(Png, AWarningIsPrintedOnceOnOneLine) {
  // Two text chunks with a wrong CRC: libpng drops them with a warning.
  std::vector<unsigned char> text = chunk("tEXt", {'T', 'i', 't', 'l', 'e', 0, 'x'});
  // Only the last CRC byte changes, so the length still leads the reader to the next chunk.
  text.back() ^= 0xff;
  const std::vector<unsigned char> bytes =
      png_file({ihdr(5, 4, 8, 0), text, text, idat(5, 4), chunk("IEND", {})});
  // Capture has to begin before the load and end before the checks, so that it holds just what
  // loading printed.
  testing::internal::CaptureStderr();
  const vil_image_view<vxl_byte> image(load_bytes(bytes));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(!!image);
  // Comparing the whole output, not searching it, is what catches a second copy of the warning.
  EXPECT_EQ(err, "vil_load: memory: png: warning: tEXt: CRC error\n");
}

}  // namespace
