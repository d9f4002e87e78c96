// Khoros VIFF: files from ImageMagick load to the pixels it decodes, and what the layer
// writes is what ImageMagick writes and reads; hand-built files cover the storage types,
// byte orders, bands and maps that no tool writes; damaged files are refused.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/vil/file_formats/format_test_support.h"

// The tests reach this descriptor in two ways. Most call its write member or hand bytes to it
// through read_with, which keeps the format registry out of the picture; the damaged files go
// through the command instead, so the diagnostic is checked as a user would see it. Input files
// come either from ImageMagick, run in a temporary directory, or from viff_file, which lays out a
// 1024-byte header followed by maps and data.
extern const vil_file_format vil_viff_file_format;

namespace {

const vil_file_format& viff = vil_viff_file_format;

// ImageMagick writes x.viff from g.pgm (grey) or c.ppm (colour).
const ToolCase kToolFiles[] = {
    // A palette of greys gives one band without a map.
    {"magick_one_band", "convert g.pgm PNG8:pal.png && convert pal.png VIFF:x.viff",
     "convert x.viff -depth 8 pgm:o.pnm", 1},
    {"magick_grey_as_three_bands", "convert g.pgm VIFF:x.viff", "convert x.viff -depth 8 ppm:o.pnm",
     3},
    {"magick_rgb", "convert c.ppm VIFF:x.viff", "convert x.viff -depth 8 ppm:o.pnm", 3},
};

// Writes the two inputs that the shell commands name, so it has to run before any of them. In the
// colour image plane 0 is 5i, plane 1 is 7i + 23j and plane 2 is 9i + 46j, each modulo 256;
// swapped bands or mixed-up rows therefore change pixels. At (28, 10) plane 2 is 252 + 460 = 712,
// stored as 200.
void write_inputs(const TempDir& dir) {
  write_file(dir.file("g.pgm"), pgm_bytes(run_test_image(37, 23)));
  vil_image_view<vxl_byte> colour(29, 11, 3);
  for (unsigned j = 0; j < 11; ++j)
    for (unsigned i = 0; i < 29; ++i)
      for (unsigned p = 0; p < 3; ++p)
        colour(i, j, p) = static_cast<vxl_byte>(i * (2 * p + 5) + j * 23 * p);
  write_file(dir.file("c.ppm"), ppm_bytes(colour));
}

class ViffToolFile : public testing::TestWithParam<ToolCase> {};

// A machine without convert fails this test rather than skipping it. The directory must hold the
// inputs before the case's commands run in it.
TEST_P(ViffToolFile, LoadsToThePixelsTheToolDecodes) {
  ASSERT_TRUE(have_program("convert"));
  TempDir dir;
  write_inputs(dir);
  expect_tool_file_loads(viff, dir, ".viff", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Tools, ViffToolFile, testing::ValuesIn(kToolFiles), tool_case_name);

// Reads four bytes, most significant first, without a bounds check: at + 3 must lie inside the
// file. The upper bytes are widened before the shift because a byte of 0x80 or more shifted left
// by 24 does not fit in a signed int.
std::uint32_t be32(const std::vector<unsigned char>& f, std::size_t at) {
  return std::uint32_t{f[at]} << 24 | std::uint32_t{f[at + 1]} << 16 | f[at + 2] << 8 | f[at + 3];
}

// ImageMagick stores a colour palette as an optional map, which the layer skips: it
// delivers the indices, and the file's own map turns them into the colours ImageMagick shows.
TEST(ViffToolFile, OptionalMapOfAPaletteImageIsSkipped) {
  ASSERT_TRUE(have_program("convert"));
  TempDir dir;
  vil_image_view<vxl_byte> colour(9, 4, 3);
  // Three kinds of column times four rows give 12 colours, few enough for an 8-bit palette to hold
  // exactly. Pixel (4, 2), for instance, is (20, 220, 20).
  for (unsigned j = 0; j < 4; ++j)
    for (unsigned i = 0; i < 9; ++i)
      for (unsigned p = 0; p < 3; ++p)
        colour(i, j, p) = static_cast<vxl_byte>((i % 3 == p) * 200 + j * 10);
  write_file(dir.file("c.ppm"), ppm_bytes(colour));
  shell(dir,
        "convert c.ppm PNG8:pal.png && convert pal.png VIFF:x.viff && convert x.viff -depth 8 "
        "ppm:o.pnm");
  const std::vector<unsigned char> file = read_file(dir.file("x.viff"));
  // The offsets follow the field table in viff_file: 572 is the map scheme, 580 the map columns,
  // 584 the entries per column and 592 the map enable flag. The reads presume a big-endian file; a
  // little-endian 1 would come out as 16777216 and stop the test here.
  ASSERT_EQ(be32(file, 572), 1u);  // one map per band
  ASSERT_EQ(be32(file, 580), 3u);  // red, green, blue
  ASSERT_EQ(be32(file, 592), 1u);  // optional
  const std::size_t entries = be32(file, 584);
  const vil_image_view<vxl_byte> ours(read_with(viff, file));
  const vil_image_view<vxl_byte> theirs(load_file(dir.file("o.pnm")));
  ASSERT_TRUE(!!ours && !!theirs);
  ASSERT_EQ(ours.nplanes(), 1u);
  for (unsigned j = 0; j < 4; ++j)
    for (unsigned i = 0; i < 9; ++i)
      for (unsigned c = 0; c < 3; ++c) {
        // An index past the end of its column would silently read the next colour's column, or the
        // pixel data, in the lookup below.
        ASSERT_LT(ours(i, j), entries);
        // The map starts right after the 1024-byte header and holds all reds, then all greens,
        // then all blues. With 12 entries, index 5 would find its green at 1024 + 12 + 5 = 1041.
        EXPECT_EQ(theirs(i, j, c), file[1024 + c * entries + ours(i, j)]) << i << "," << j;
      }
}

// Two separate checks: the tool decodes our file to the original pixels, and our bytes equal the
// tool's own file. The comparison file goes through a PNG palette because a direct conversion of
// g.pgm gives three bands, while the layer writes one.
TEST(ViffWriter, WritesWhatImageMagickWritesAndReadsBack) {
  ASSERT_TRUE(have_program("convert"));
  TempDir dir;
  write_inputs(dir);
  const vil_image_view<vxl_byte> image(load_file(dir.file("g.pgm")));
  const std::vector<unsigned char> ours = viff.write(image);
  write_file(dir.file("ours.viff"), ours);
  shell(dir, "convert ours.viff -depth 8 pgm:back.pgm");
  EXPECT_TRUE(same_pixels(vil_image_view<vxl_byte>(load_file(dir.file("back.pgm"))), image));
  shell(dir, "convert g.pgm PNG8:pal.png && convert pal.png VIFF:theirs.viff");
  EXPECT_EQ(ours, read_file(dir.file("theirs.viff")));
}

// Neither three byte planes nor 16-bit samples can be written, and each must raise vil_error
// instead of returning bytes.
TEST(ViffWriter, RefusesWhatItCannotStore) {
  EXPECT_THROW(viff.write(vil_image_view<vxl_byte>(2, 2, 3)), vil_error);
  EXPECT_THROW(viff.write(vil_image_view<vxl_int_16>(2, 2)), vil_error);
}

// The header fields that matter, in the file's byte order; the rest stays 0.
struct Fields {
  // 0x02 is big-endian; 0x04 and 0x08 are both laid out little-endian by viff_file.
  unsigned order = 0x02;
  // With one band of one-byte samples these defaults need exactly 6 bytes of data, the body size
  // used by the damaged-file cases.
  std::uint32_t ni = 3, nj = 2;
  std::uint32_t location_type = 1, location_dim = 0, images = 1, bands = 1;
  std::uint32_t type = 1, encoding = 0;
  // A map_enable of 1 marks the map optional, so the reader skips it; 2 forces it to be applied.
  std::uint32_t map_scheme = 0, map_type = 0, map_columns = 0, map_entries = 0, map_enable = 1;
};

// Stores the low `bytes` bytes of value at offset at, which must already exist in out. For 0x1234
// in two bytes, the big-endian shifts are 8 then 0, giving 12 34; little-endian reverses them.
// Higher bits are dropped.
void put(std::vector<unsigned char>& out, std::size_t at, std::uint64_t value, int bytes,
         bool big) {
  for (int k = 0; k < bytes; ++k)
    out[at + k] = static_cast<unsigned char>(value >> (8 * (big ? bytes - 1 - k : k)));
}

// Builds a file from a zeroed header, the fields and a body that is copied unchecked. The body
// must therefore already be in the file's byte order, with any maps ahead of the data, and it may
// deliberately disagree with the header.
std::vector<unsigned char> viff_file(const Fields& f, const std::vector<unsigned char>& body) {
  std::vector<unsigned char> out(1024 + body.size(), 0);
  const unsigned char start[] = {0xAB, 0x01, 0x01, 0x03, static_cast<unsigned char>(f.order)};
  std::memcpy(out.data(), start, sizeof start);
  const bool big = f.order == 0x02;
  put(out, 520, f.ni, 4, big);
  put(out, 524, f.nj, 4, big);
  // The order of this list is the file layout: entry k goes to offset 548 + 4k. The literal 0
  // keeps the place at offset 588, so that map_enable lands at 592; removing it would shift that
  // flag.
  const std::uint32_t fields[] = {
      f.location_type, f.location_dim, f.images,      f.bands,       f.type, f.encoding,
      f.map_scheme,    f.map_type,     f.map_columns, f.map_entries, 0,      f.map_enable};
  for (std::size_t k = 0; k < std::size(fields); ++k) put(out, 548 + 4 * k, fields[k], 4, big);
  std::copy(body.begin(), body.end(), out.begin() + 1024);
  return out;
}

// Samples of `bytes` bytes each in the file's byte order.
std::vector<unsigned char> samples(std::initializer_list<std::uint64_t> values, int bytes,
                                   bool big) {
  std::vector<unsigned char> out(values.size() * bytes);
  std::size_t at = 0;
  // For example, {0xFFFE, 300} in two big-endian bytes each becomes FF FE 01 2C.
  for (std::uint64_t v : values) put(out, (at++) * bytes, v, bytes, big);
  return out;
}

// Copies the bit pattern instead of converting the value, so that put can order the bytes of a
// float as it does those of an integer.
std::uint32_t float_bits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}
std::uint64_t double_bits(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

// Two samples of storage type `type`, given as bits, read as T.
template <class T>
void expect_samples(Fields f, std::uint32_t type, std::initializer_list<std::uint64_t> bits,
                    T first, T second) {
  // f is a copy, so the type set here does not leak into the caller's next check. The caller must
  // have set a 2 x 1 image, and sizeof(T) must equal the sample size of the storage type, or the
  // body will not match the header.
  f.type = type;
  const vil_image_view<T> v(
      read_with(viff, viff_file(f, samples(bits, sizeof(T), f.order == 0x02))));
  ASSERT_TRUE(!!v);
  EXPECT_EQ(v(0, 0), first);
  EXPECT_EQ(v(1, 0), second);
}

TEST(ViffFixture, WiderStorageTypesInBothByteOrders) {
  for (const unsigned order : {0x02u, 0x08u}) {
    SCOPED_TRACE(order);
    Fields f;
    f.order = order;
    f.ni = 2;
    f.nj = 1;
    // The values expose a missed byte swap: 300 is 0x012C and would read as 0x2C01, which is
    // 11265. 0xFFFE must also come back with its sign, as -2.
    expect_samples<vxl_int_16>(f, 2, {0xFFFE, 300}, -2, 300);
    expect_samples<vxl_int_32>(f, 4, {0xFFFFFFFF, 70000}, -1, 70000);
    expect_samples<float>(f, 5, {float_bits(1.5f), float_bits(-0.25f)}, 1.5f, -0.25f);
    expect_samples<double>(f, 9, {double_bits(1e300), double_bits(-3.0)}, 1e300, -3.0);
  }
  // DEC order: little-endian integers.
  Fields dec;
  dec.order = 0x04;
  dec.ni = 1;
  dec.nj = 1;
  dec.type = 2;
  // A big-endian reading of these two bytes would give 0x3412.
  const vil_image_view<vxl_int_16> s(read_with(viff, viff_file(dec, {0x34, 0x12})));
  ASSERT_TRUE(!!s);
  EXPECT_EQ(s(0, 0), 0x1234);
}

TEST(ViffFixture, BandsAreSequentialAndBitsLeastSignificantFirst) {
  Fields f;
  f.bands = 3;
  f.images = 2;  // the second image is there but unused
  std::vector<unsigned char> body;
  // Each byte holds its own offset in the body, so a pixel tells where it was read from: b(i, j,
  // p) must be 6p + 3j + i. For (1, 0, 2) that is 13; pixel-interleaved bands would give another
  // value.
  for (unsigned k = 0; k < 2 * 3 * 6; ++k) body.push_back(static_cast<unsigned char>(k));
  const vil_image_view<vxl_byte> b(read_with(viff, viff_file(f, body)));
  ASSERT_TRUE(!!b);
  ASSERT_EQ(b.nplanes(), 3u);
  EXPECT_EQ(b(0, 0, 0), 0);
  EXPECT_EQ(b(2, 1, 0), 5);
  EXPECT_EQ(b(1, 0, 2), 13);

  // 10 x 2 bits: each row takes two bytes, the leftmost pixel in bit 0.
  Fields bits;
  bits.type = 0;
  bits.ni = 10;
  bits.nj = 2;
  // In row 0, bit 1 of the second byte is pixel 8 + 1 = 9. Row 1 starts on a fresh byte, where
  // 0x80 is pixel 7; the six spare bits of each row are padding.
  const vil_image_view<bool> v(read_with(viff, viff_file(bits, {0x01, 0x02, 0x80, 0x00})));
  ASSERT_TRUE(!!v);
  const char* expected[] = {"1000000001", "0000000100"};
  for (unsigned j = 0; j < 2; ++j)
    for (unsigned i = 0; i < 10; ++i) EXPECT_EQ(v(i, j), expected[j][i] == '1') << i << "," << j;
}

TEST(ViffFixture, ForcedMapsApplyAndOptionalMapsAreSkipped) {
  // Grey map of 3 entries; the data value 7 lies beyond it and takes entry 0.
  Fields grey;
  grey.ni = 4;
  grey.nj = 1;
  grey.map_scheme = 1;
  grey.map_type = 1;
  grey.map_columns = 1;
  grey.map_entries = 3;
  grey.map_enable = 2;
  // The three map entries come first, then four data bytes: 2, 0, 7, 1 become 200, 100, 100, 150.
  const std::vector<unsigned char> grey_body = {100, 150, 200, /* data */ 2, 0, 7, 1};
  const vil_image_view<vxl_byte> g(read_with(viff, viff_file(grey, grey_body)));
  ASSERT_TRUE(!!g);
  EXPECT_EQ(g.nplanes(), 1u);
  EXPECT_EQ(g(0, 0), 200);
  EXPECT_EQ(g(2, 0), 100);
  EXPECT_EQ(g(3, 0), 150);
  // Only the flag changes. The map still takes up three bytes, so a reader that ignored it without
  // stepping over it would deliver 100, 150, 200, 2 as pixels.
  grey.map_enable = 1;
  const vil_image_view<vxl_byte> raw(read_with(viff, viff_file(grey, grey_body)));
  ASSERT_TRUE(!!raw);
  EXPECT_EQ(raw(2, 0), 7);

  // RGB map stored column after column; one band becomes three planes.
  Fields rgb = grey;
  rgb.map_columns = 3;
  rgb.map_entries = 2;
  // The copy was taken after grey had been switched to an optional map, so forcing has to be set
  // again.
  rgb.map_enable = 2;
  rgb.map_scheme = 3;  // shared
  // The columns are red 10, 11, green 20, 21 and blue 30, 31. Data value 1 becomes (11, 21, 31),
  // and 5, beyond the two entries, takes entry 0: (10, 20, 30).
  const vil_image_view<vxl_byte> c(
      read_with(viff, viff_file(rgb, {10, 11, 20, 21, 30, 31, /* data */ 1, 0, 1, 5})));
  ASSERT_TRUE(!!c);
  ASSERT_EQ(c.nplanes(), 3u);
  EXPECT_EQ(c(0, 0, 0), 11);
  EXPECT_EQ(c(0, 0, 2), 31);
  EXPECT_EQ(c(1, 0, 1), 20);
  EXPECT_EQ(c(3, 0, 2), 30);

  // One grey map per band.
  Fields two = grey;
  two.map_enable = 2;
  two.bands = 2;
  two.ni = 1;
  // Both bands hold the value 2, so different results prove that each used its own map: entry 2 of
  // 1, 2, 3 is 3, and of 4, 5, 6 is 6.
  const vil_image_view<vxl_byte> t(
      read_with(viff, viff_file(two, {1, 2, 3, 4, 5, 6, /* data */ 2, 2})));
  ASSERT_TRUE(!!t);
  EXPECT_EQ(t(0, 0, 0), 3);
  EXPECT_EQ(t(0, 0, 1), 6);
}

// Overwrites bytes in a copy, leaving the caller's file intact for other cases. The length does
// not change, so the replacement must fit behind at.
std::vector<unsigned char> set(std::vector<unsigned char> file, std::size_t at,
                               std::vector<unsigned char> bytes) {
  std::copy(bytes.begin(), bytes.end(), file.begin() + at);
  return file;
}

TEST(ViffDamaged, EveryFileIsRefusedWithADiagnostic) {
  const Fields base;
  const std::vector<unsigned char> good = viff_file(base, std::vector<unsigned char>(6, 9));
  // Changes one or more header fields but keeps the 6-byte body, so a case that enlarges the image
  // or adds a map also makes the file too short.
  auto with = [&](auto change) {
    Fields f = base;
    change(f);
    return viff_file(f, std::vector<unsigned char>(6, 9));
  };
  Fields large;  // 37 x 23, big-endian, relabelled little-endian below
  large.ni = 37;
  large.nj = 23;
  // 851 is 37 times 23, so the file is complete until its byte-order mark is changed.
  const std::vector<unsigned char> large_file =
      viff_file(large, std::vector<unsigned char>(851, 1));
  const struct {
    const char* name;
    std::vector<unsigned char> file;
    const char* message;
  } cases[] = {
      {"header cut short", std::vector<unsigned char>(good.begin(), good.begin() + 600),
       "viff: file ends early"},
      {"Khoros 2 release", set(good, 2, {2}), "no image format recognises"},
      {"Cray byte order", set(good, 4, {0x0A}), "viff: unsupported VIFF byte order 0x0A"},
      {"VAX floats", with([](Fields& f) { f.order = 0x04, f.type = 5, f.ni = 1, f.nj = 1; }),
       "viff: unsupported VIFF byte order 0x04"},
      {"compressed", with([](Fields& f) { f.encoding = 2; }),
       "viff: compressed VIFF not supported"},
      {"explicit locations", with([](Fields& f) { f.location_type = 2; }),
       "viff: explicit pixel locations not supported"},
      {"implicit locations of dimension 2", with([](Fields& f) { f.location_dim = 2; }),
       "viff: implicit locations with location dimension 2"},
      {"complex data", with([](Fields& f) { f.type = 6; }), "viff: complex VIFF data"},
      {"unknown data type", with([](Fields& f) { f.type = 3; }),
       "viff: invalid data storage type 3"},
      {"no bands", with([](Fields& f) { f.bands = 0; }), "viff: bad band count 0"},
      {"no images", with([](Fields& f) { f.images = 0; }), "viff: the file holds no image"},
      {"zero width", with([](Fields& f) { f.ni = 0; }), "viff: bad dimension 0 x 2"},
      {"data one byte short", std::vector<unsigned char>(good.begin(), good.end() - 1),
       "viff: file ends early: image data of 6 bytes"},
      // Read little-endian, the storage type 1 becomes 2^24 (and 37 x 23 hundreds of millions
      // of pixels each way).
      {"wrong byte order", set(large_file, 4, {0x08}), "viff: invalid data storage type 16777216"},
      {"big dims, tiny file", with([](Fields& f) { f.ni = 50000, f.nj = 40000; }),
       "viff: file ends early: image data of 2000000000 bytes"},
      {"too many pixels", with([](Fields& f) { f.ni = 65536, f.nj = 65536; }),
       "viff: image of 65536 x 65536 pixels is larger than 2147483647 pixels"},
      {"huge band count", with([](Fields& f) { f.bands = 0xFFFFFFFF; }),
       "viff: file ends early: image data of 25769803770 bytes"},
      {"map beyond the file", with([](Fields& f) {
         // 3 columns of 256 one-byte entries need 768 bytes, and only 6 follow the header.
         f.map_scheme = 1, f.map_type = 1, f.map_columns = 3, f.map_entries = 256;
       }),
       "viff: file ends early: maps of 768 bytes"},
      {"map size overflows", with([](Fields& f) {
         // Columns times entries is 18446744065119617025, just below 2^64, so multi-byte entries
         // push the size past 64 bits. The message must show the largest 64-bit value, not a small
         // wrapped product that might seem to fit.
         f.map_scheme = 1, f.map_type = 7, f.map_columns = 0xFFFFFFFF, f.map_entries = 0xFFFFFFFF;
       }),
       "viff: file ends early: maps of 18446744073709551615 bytes"},
      {"invalid map storage type", with([](Fields& f) { f.map_scheme = 1, f.map_type = 3; }),
       "viff: invalid map storage type 3"},
      {"invalid map scheme", with([](Fields& f) { f.map_scheme = 7; }),
       "viff: invalid map scheme 7"},
      {"forced map of shorts", with([](Fields& f) {
         f.map_scheme = 1, f.map_type = 2, f.map_columns = 1, f.map_entries = 1, f.map_enable = 2;
         // One 2-byte entry and two data bytes fit in the 6-byte body. The default six pixels
         // would need 8 bytes, and the refusal could then be about length instead of the map.
         f.ni = 2, f.nj = 1;
       }),
       "viff: forced map not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Going through the command also covers the Khoros 2 case, where the format does not recognise
    // the file and the message is not a viff one.
    expect_command_refuses(c.file, ".viff", c.message);
  }
}

}  // namespace
