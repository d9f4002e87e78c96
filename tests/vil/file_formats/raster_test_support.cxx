/*
 * Writes a fixed set of small pictures and checks loaded files against the output of oracle
 * commands. For a comparison, the file is loaded once and each oracle's command prints a picture
 * that is loaded from memory. Both sides are then brought to three byte planes, so a grey or
 * bilevel image can match an RGB one with the same colours. Integers for hand-built files are
 * appended byte by byte in a chosen order.
 */
#include "tests/vil/file_formats/raster_test_support.h"

#include <gtest/gtest.h>

#include "vil/vil_load.h"

namespace {

// The width is not a multiple of 8, so bitmap rows end in a partly filled byte. The PAM header in
// write_test_images repeats both numbers as text and must change with them.
constexpr unsigned kNi = 37, kNj = 23;

// A P4 header has no maxval line, hence the test on the digit of the magic.
std::vector<unsigned char> pnm_header(const char* magic) {
  return bytes_of(std::string(magic) + "\n" + std::to_string(kNi) + " " + std::to_string(kNj) +
                  (magic[1] == '4' ? "\n" : "\n255\n"));
}

// For i = 20, j = 10 the last plane is 600 % 256 = 88. The colour and RGBA pictures share these
// samples.
unsigned char colour_sample(unsigned i, unsigned j, unsigned p) {
  const unsigned v[3] = {i * 7, j * 11, i * j * 3};
  return static_cast<unsigned char>(v[p] % 256);
}

}  // namespace

void write_test_images(const TempDir& dir) {
  std::vector<unsigned char> ramp = pnm_header("P5"), colour = pnm_header("P6"),
                             few = pnm_header("P6"), two = pnm_header("P4");
  std::vector<unsigned char> rgba =
      bytes_of("P7\nWIDTH 37\nHEIGHT 23\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
  for (unsigned j = 0; j < kNj; ++j) {
    unsigned char bits = 0;
    for (unsigned i = 0; i < kNi; ++i) {
      ramp.push_back(static_cast<unsigned char>((i * 7 + j * 13) % 256));
      // Blocks of 4 x 3 pixels cycle through 12 colours, few enough for a small palette. At i = 9,
      // j = 7, k is 2 + 2 = 4 and the colour is 80, 170, 212.
      const unsigned k = (i / 4 + j / 3) % 12;
      const unsigned char entry[3] = {static_cast<unsigned char>(k * 20),
                                      static_cast<unsigned char>(250 - k * 20),
                                      static_cast<unsigned char>(k * 53 % 256)};
      for (unsigned p = 0; p < 3; ++p) {
        colour.push_back(colour_sample(i, j, p));
        few.push_back(entry[p]);
        rgba.push_back(colour_sample(i, j, p));
      }
      rgba.push_back(static_cast<unsigned char>((i * 13 + j * 5) % 256));
      if ((i + j) % 3 == 0 || i == j) bits |= static_cast<unsigned char>(0x80 >> (i % 8));
      // A byte is complete at every eighth column and at the row's end. The 37 columns give 5
      // bytes, the last with 5 pixels in its high bits; clearing bits keeps them out of the next
      // byte.
      if (i % 8 == 7 || i + 1 == kNi) {
        two.push_back(bits);
        bits = 0;
      }
    }
  }
  write_file(dir.file("ramp.pgm"), ramp);
  write_file(dir.file("colour.ppm"), colour);
  write_file(dir.file("few.ppm"), few);
  write_file(dir.file("two.pbm"), two);
  write_file(dir.file("rgba.pam"), rgba);
  const std::string d = dir.path();
  // The inputs must be on disk before this runs. The PNG8: prefix asks convert for a palette PNG.
  shell("convert " + d + "/ramp.pgm PNG8:" + d + "/pal.png && convert " + d + "/few.ppm PNG8:" + d +
        "/few.png && convert " + d + "/two.pbm " + d + "/two.gif");
}

vil_image_view<vxl_byte> rgb_of(const vil_image_view_base_sptr& image) {
  if (!image) return {};
  const unsigned ni = image->ni(), nj = image->nj();
  vil_image_view<vxl_byte> rgb(ni, nj, 3, 3);
  // A set bit is black, as in PBM, so true becomes 0 and false 255.
  if (image->pixel_format() == VIL_PIXEL_FORMAT_BOOL && image->nplanes() == 1) {
    const auto& bits = static_cast<const vil_image_view<bool>&>(*image);
    for (unsigned j = 0; j < nj; ++j)
      for (unsigned i = 0; i < ni; ++i)
        for (unsigned p = 0; p < 3; ++p) rgb(i, j, p) = bits(i, j) ? 0 : 255;
    return rgb;
  }
  const vil_image_view<vxl_byte> bytes(image);
  // Two planes, or a view that comes out empty, give an empty result, which expect_same_colours
  // reports as unusable. Below, a single plane is copied to all three and a fourth is dropped.
  if (!bytes || (bytes.nplanes() != 1 && bytes.nplanes() != 3 && bytes.nplanes() != 4)) return {};
  for (unsigned j = 0; j < nj; ++j)
    for (unsigned i = 0; i < ni; ++i)
      for (unsigned p = 0; p < 3; ++p) rgb(i, j, p) = bytes(i, j, bytes.nplanes() == 1 ? 0 : p);
  return rgb;
}

vil_image_view_base_sptr decoded_by(const std::string& command) {
  std::vector<unsigned char> pnm;
  // The failed command has already added a test failure; the null then fails the comparison too.
  if (!shell(command, &pnm)) return nullptr;
  return load_bytes(pnm);
}

void expect_same_colours(const vil_image_view_base_sptr& ours,
                         const vil_image_view_base_sptr& oracle, const std::string& what) {
  // The assertions below leave only this function, so the caller still goes on to its next oracle.
  const vil_image_view<vxl_byte> a = rgb_of(ours), b = rgb_of(oracle);
  ASSERT_TRUE(!!a) << what << ": our reader delivered nothing usable";
  ASSERT_TRUE(!!b) << what << ": the oracle delivered nothing usable";
  ASSERT_EQ(a.ni(), b.ni()) << what;
  ASSERT_EQ(a.nj(), b.nj()) << what;
  // Counts every differing sample, but the increment inside the condition lets only the first be
  // described in detail.
  unsigned wrong = 0;
  for (unsigned j = 0; j < a.nj(); ++j)
    for (unsigned i = 0; i < a.ni(); ++i)
      for (unsigned p = 0; p < 3; ++p)
        if (a(i, j, p) != b(i, j, p) && wrong++ == 0)
          ADD_FAILURE() << what << ": first difference at (" << i << ", " << j << ") plane " << p
                        << ": ours " << int{a(i, j, p)} << ", oracle " << int{b(i, j, p)};
  EXPECT_EQ(wrong, 0u) << what << ": samples that differ";
}

vil_image_view_base_sptr expect_loads_as_decoded(const std::string& file,
                                                 const std::vector<Oracle>& oracles) {
  vil_image_view_base_sptr ours = vil_load(file.c_str());
  EXPECT_TRUE(ours) << file;
  if (ours)
    for (const Oracle& o : oracles) expect_same_colours(ours, decoded_by(o.command), o.name);
  return ours;
}

void expect_refused_by_command(const DamagedFile& file) {
  // Adds the file's description to failures raised inside the nested check.
  SCOPED_TRACE(file.what);
  expect_command_refuses(file.bytes, "", file.message);
}

// Lowest byte first: 0x1234 in 2 bytes gives 0x34, 0x12. Higher bits that do not fit are dropped,
// and bytes may be at most 8, the width of the value.
void put_le(std::vector<unsigned char>& out, unsigned long long value, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<unsigned char>(value >> (8 * k)));
}

// Highest byte first, padded with zeros in front: 0x1234 in 4 bytes gives 0, 0, 0x12, 0x34.
void put_be(std::vector<unsigned char>& out, unsigned long long value, int bytes) {
  for (int k = bytes - 1; k >= 0; --k) out.push_back(static_cast<unsigned char>(value >> (8 * k)));
}
