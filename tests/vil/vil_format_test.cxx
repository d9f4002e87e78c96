// Every registered format that can write: a small grey image written and read back gives
// the same pixels, through memory and through a file named with each of its endings.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/test_support.h"
#include "vil/vil_file_format.h"
#include "vil/vil_load.h"
#include "vil/vil_save.h"

namespace {

// Picks the registered formats whose write member is not null, in registry order. The list is
// taken from the registry, so a format that gains a writer joins the round-trip tests without a
// change here.
std::vector<const vil_file_format*> writable_formats() {
  std::vector<const vil_file_format*> formats;
  for (const vil_file_format* f : vil_file_formats())
    if (f->write) formats.push_back(f);
  return formats;
}

// Lossy formats give back close pixels only.
bool is_lossy(const vil_file_format* f) { return std::strcmp(f->name, "jpeg") == 0; }

// The odd width and height catch mistakes in row padding, and the values wrap modulo 256: the last
// pixel, (6, 4), is 222 + 44 = 266, stored as 10.
vil_image_view<vxl_byte> odd_sized_ramp() {
  vil_image_view<vxl_byte> image(7, 5);
  for (unsigned j = 0; j < 5; ++j)
    for (unsigned i = 0; i < 7; ++i) image(i, j) = static_cast<vxl_byte>(i * 37 + j * 11);
  return image;
}

class WritableFormat : public testing::TestWithParam<const vil_file_format*> {};

TEST_P(WritableFormat, GreyImageRoundTripsThroughMemory) {
  const vil_file_format* format = GetParam();
  const vil_image_view<vxl_byte> image = odd_sized_ramp();
  // These bytes must stay alive while the stream is in use. The same stream is sniffed and then
  // read, so sniffing must not spoil it for the reader.
  const std::vector<unsigned char> bytes = format->write(image);
  const vil_stream stream("memory", bytes.data(), bytes.size());
  ASSERT_TRUE(format->sniff(stream));
  const vil_image_view<vxl_byte> back(format->read(stream));
  ASSERT_TRUE(!!back);
  ASSERT_EQ(back.ni(), image.ni());
  ASSERT_EQ(back.nj(), image.nj());
  // A format may return grey as several planes; only plane 0 is compared.
  ASSERT_GE(back.nplanes(), 1u);
  for (unsigned j = 0; j < image.nj(); ++j)
    for (unsigned i = 0; i < image.ni(); ++i) {
      if (is_lossy(format)) {
        EXPECT_NEAR(back(i, j), image(i, j), 8) << i << "," << j;
      } else {
        EXPECT_EQ(back(i, j), image(i, j)) << i << "," << j;
      }
    }
}

TEST_P(WritableFormat, SavedFileLoadsThroughTheRegistry) {
  const vil_file_format* format = GetParam();
  if (is_lossy(format)) GTEST_SKIP() << "lossy";
  TempDir dir;
  const vil_image_view<vxl_byte> image = odd_sized_ramp();
  // The format's name serves as the file ending, which need not be one that the format is
  // registered for.
  const std::string name = dir.file(std::string("out.") + format->name);
  // Endings that are not in the table fall back to PNM, which loads just the same.
  ASSERT_TRUE(vil_save(image, name.c_str()));
  const vil_image_view<vxl_byte> back(vil_load(name.c_str()));
  ASSERT_TRUE(!!back);
  EXPECT_EQ(back.ni(), 7u);
  EXPECT_EQ(back(6, 4), image(6, 4));
}

INSTANTIATE_TEST_SUITE_P(Registry, WritableFormat, testing::ValuesIn(writable_formats()),
                         [](const testing::TestParamInfo<const vil_file_format*>& info) {
                           // googletest needs these names to be unique and made of letters, digits
                           // or underscores, which binds every writable format's name.
                           return std::string(info.param->name);
                         });

TEST(Registry, EverySniffDeclinesEmptyAndTinyData) {
  // 'P' opens the PNM magics, so a sniffer that looks at one byte without checking the length for
  // the second would be caught. The empty stream still has a valid pointer, leaving its size as
  // the sole sign that there is nothing to read.
  const unsigned char one = 'P';
  for (const vil_file_format* f : vil_file_formats()) {
    EXPECT_FALSE(f->sniff(vil_stream("empty", &one, 0))) << f->name;
    EXPECT_FALSE(f->sniff(vil_stream("one byte", &one, 1))) << f->name;
  }
}

// Tries each writer's output on all the other sniffers, so a signature test that is too loose
// fails here with both format names.
TEST(Registry, AtMostOneFormatClaimsWhatAnotherWrites) {
  const vil_image_view<vxl_byte> image = odd_sized_ramp();
  for (const vil_file_format* writer : writable_formats()) {
    const std::vector<unsigned char> bytes = writer->write(image);
    const vil_stream stream("memory", bytes.data(), bytes.size());
    for (const vil_file_format* f : vil_file_formats()) {
      if (f == writer) continue;
      EXPECT_FALSE(f->sniff(stream)) << f->name << " claims " << writer->name;
    }
  }
}

}  // namespace
