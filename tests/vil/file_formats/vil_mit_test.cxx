// MIT: no tool knows the format, so hand-built files fix the layout (little-endian words,
// rows top first) and the writer's files round-trip; damaged files are declined.
#include <gtest/gtest.h>

#include "tests/vil/file_formats/format_test_support.h"

// Must stay outside the unnamed namespace, where the declaration would name a different object.
// The extern is needed because a const at namespace scope is otherwise local to its file.
extern const vil_file_format vil_mit_file_format;

namespace {

const vil_file_format& mit = vil_mit_file_format;

// Builds the 8-byte header, low byte first: (1, 8, 258, 3) gives 1 0 8 0 2 1 3 0. Bits above the
// sixteenth are dropped.
std::vector<unsigned char> mit_header(unsigned type, unsigned bits, unsigned ni, unsigned nj) {
  std::vector<unsigned char> h;
  for (unsigned w : {type, bits, ni, nj}) {
    h.push_back(static_cast<unsigned char>(w));
    h.push_back(static_cast<unsigned char>(w >> 8));
  }
  return h;
}

// 258 x 3: width and height differ in both bytes, so a byte-order mistake shows.
TEST(MitFixture, HeaderAndSamplesAreLittleEndianRowsTopFirst) {
  std::vector<unsigned char> grey = mit_header(1, 8, 258, 3);
  std::vector<unsigned char> wide = mit_header(1, 16, 258, 3);
  for (unsigned j = 0; j < 3; ++j)
    for (unsigned i = 0; i < 258; ++i) {
      // Wraps modulo 256, so pixel (257, 2) holds 257 + 14 = 271, stored as 15.
      grey.push_back(static_cast<unsigned char>(i + 7 * j));
      wide.push_back(static_cast<unsigned char>(i));
      // The high byte tells the row and the low byte the column, so swapped bytes or flipped rows
      // both change the value: (1, 0) is 0x1001, (257, 2) is 0x3001.
      wide.push_back(static_cast<unsigned char>(0x10 * (j + 1)));
    }
  const vil_image_view<vxl_byte> g(read_with(mit, grey));
  ASSERT_TRUE(!!g);
  EXPECT_EQ(g.ni(), 258u);
  EXPECT_EQ(g.nj(), 3u);
  EXPECT_EQ(g(257, 2), static_cast<vxl_byte>(257 + 14));
  EXPECT_EQ(g(3, 1), 10);
  const vil_image_view<vxl_uint_16> w(read_with(mit, wide));
  ASSERT_TRUE(!!w);
  EXPECT_EQ(w(1, 0), 0x1001);
  EXPECT_EQ(w(257, 2), 0x3001);

  // Bytes after the pixels are ignored.
  grey.push_back(99);
  EXPECT_TRUE(same_pixels(vil_image_view<vxl_byte>(read_with(mit, grey)), g));
}

// The bytes are checked before the round trip, since a writer and reader sharing one mistake would
// still agree with each other.
TEST(MitWriter, WritesTheHeaderThenTheRowsAndRoundTrips) {
  const vil_image_view<vxl_byte> grey = run_test_image(5, 3);
  const std::vector<unsigned char> bytes = mit.write(grey);
  ASSERT_EQ(bytes.size(), 23u);
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 8),
            (std::vector<unsigned char>{1, 0, 8, 0, 5, 0, 3, 0}));
  // Offset 22 is the last of the 23 bytes: 8 of header, two rows of 5, then column 4.
  EXPECT_EQ(bytes[8 + 5 * 2 + 4], grey(4, 2));
  EXPECT_TRUE(same_pixels(vil_image_view<vxl_byte>(read_with(mit, bytes)), grey));

  vil_image_view<vxl_uint_16> wide(300, 2);
  // The values use both bytes and wrap at 65536: (299, 1) is 63089 + 40000 = 103089, stored as
  // 37553.
  for (unsigned j = 0; j < 2; ++j)
    for (unsigned i = 0; i < 300; ++i) wide(i, j) = static_cast<vxl_uint_16>(i * 211 + j * 40000);
  const std::vector<unsigned char> wide_bytes = mit.write(wide);
  EXPECT_EQ(wide_bytes.size(), 8u + 300 * 2 * 2);
  EXPECT_TRUE(same_pixels(vil_image_view<vxl_uint_16>(read_with(mit, wide_bytes)), wide));
}

TEST(MitWriter, RefusesWhatItCannotStore) {
  // One more than the 16-bit width field can hold. The next two lines try several planes and a
  // sample type that is not an integer.
  EXPECT_THROW(mit.write(vil_image_view<vxl_byte>(65536, 1)), vil_error);
  EXPECT_THROW(mit.write(vil_image_view<vxl_byte>(2, 2, 3)), vil_error);
  EXPECT_THROW(mit.write(vil_image_view<float>(2, 2)), vil_error);
}

// n counts bytes, not pixels, so 16-bit images need twice as many. The filler's value does not
// matter, as these files must fail before their pixels are used.
std::vector<unsigned char> with_pixels(std::vector<unsigned char> header, std::size_t n) {
  header.resize(header.size() + n, 0x55);
  return header;
}

// Without a magic number a damaged file is not recognised as MIT at all; the command then
// reports that no format accepts the data. A direct read names the fault.
TEST(MitDamaged, EveryFileIsDeclinedAndRefused) {
  // The sizes sit just under what is needed: 7 of 8 header bytes, 5 of 6 pixel bytes, 6 of 12 for
  // the 16-bit image.
  const struct {
    const char* name;
    std::vector<unsigned char> file;
    const char* read_error;
  } cases[] = {
      {"header cut short", std::vector<unsigned char>{1, 0, 8, 0, 2, 0, 2}, "mit: file ends early"},
      {"unknown type", with_pixels(mit_header(2, 8, 2, 2), 4), "mit: unknown image type 2"},
      {"12 bits", with_pixels(mit_header(1, 12, 2, 2), 8), "mit: unsupported bits per pixel 12"},
      {"zero width", with_pixels(mit_header(1, 8, 0, 2), 4), "mit: bad dimension 0 x 2"},
      {"zero height", with_pixels(mit_header(1, 8, 2, 0), 4), "mit: bad dimension 2 x 0"},
      {"one byte short", with_pixels(mit_header(1, 8, 3, 2), 5), "mit: file ends early"},
      {"16 bits, half the data", with_pixels(mit_header(1, 16, 3, 2), 6), "mit: file ends early"},
      {"big dims, tiny file", with_pixels(mit_header(1, 8, 65535, 65535), 100),
       "mit: image of 65535 x 65535 pixels is larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Refers to the case's own bytes, which outlive it.
    const vil_stream stream("memory", c.file.data(), c.file.size());
    EXPECT_FALSE(mit.sniff(stream));
    const std::string error = read_error(mit, c.file);
    EXPECT_NE(error.find(c.read_error), std::string::npos) << error;
    // The .mit ending must not change the outcome: the expected complaint is still the general
    // one, not the reader's own message from above.
    expect_command_refuses(c.file, ".mit", "no image format recognises the data");
  }
}

}  // namespace
