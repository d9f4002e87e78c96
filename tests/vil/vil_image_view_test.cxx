// Views: layout of new views, the conversion from a base pointer, and the test for pixels.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "vil/vil_image_view.h"

namespace {

// Checks the default layout: pixels adjacent, rows 5 apart, planes 5 * 3 = 15 apart, 30 bytes in
// total. A use count of 1 means that the view is the block's sole owner.
TEST(ImageView, NewViewIsPlanarAndCompact) {
  vil_image_view<vxl_byte> v(5, 3, 2);
  EXPECT_EQ(v.istep(), 1);
  EXPECT_EQ(v.jstep(), 5);
  EXPECT_EQ(v.planestep(), 15);
  EXPECT_EQ(v.memory_chunk()->size(), 30u);
  EXPECT_EQ(v.top_left_ptr(), v.memory_chunk()->data());
  EXPECT_EQ(v.memory_chunk().use_count(), 1);
}

// The fourth argument is the pixel step. With 3 planes interleaved, a row takes 4 * 3 = 12 bytes
// and sample (1, 1, 2) sits at 3 + 12 + 2 = 17.
TEST(ImageView, InterleavedViewStoresPlanesPixelByPixel) {
  vil_image_view<vxl_byte> v(4, 2, 3, 3);
  EXPECT_EQ(v.istep(), 3);
  EXPECT_EQ(v.jstep(), 12);
  EXPECT_EQ(v.planestep(), 1);
  v(1, 1, 2) = 42;
  EXPECT_EQ(v.top_left_ptr()[1 * 3 + 1 * 12 + 2], 42);
}

// The negation tests for pixel storage, not for size: a 0 x 4 view counts as present, while a
// default-constructed one does not.
TEST(ImageView, EmptyViewHasNoPixelsButZeroSizedViewHasAnAddress) {
  EXPECT_TRUE(!vil_image_view<vxl_byte>());
  const vil_image_view<vxl_byte> zero(0, 4);
  EXPECT_FALSE(!zero);
  EXPECT_EQ(zero.ni(), 0u);
}

// Wraps a copy of the view in a base pointer. The copy shares the pixel block, which is why the
// tests can compare addresses and chunks after converting back.
template <class T>
vil_image_view_base_sptr base_of(const vil_image_view<T>& v) {
  return std::make_shared<vil_image_view<T>>(v);
}

TEST(ImageViewConversion, ByteViewIsSharedWithItsSteps) {
  vil_image_view<vxl_byte> source(6, 4, 2);
  // A view running backwards through the rows of the block.
  const vil_image_view<vxl_byte> flipped(source.memory_chunk(), &source(0, 3), 6, 4, 2, 1, -6, 24);
  const vil_image_view<vxl_byte> v(base_of(flipped));
  EXPECT_EQ(v.top_left_ptr(), flipped.top_left_ptr());
  EXPECT_EQ(v.jstep(), -6);
  EXPECT_EQ(v.planestep(), 24);
  EXPECT_EQ(v.nplanes(), 2u);
  EXPECT_EQ(v.memory_chunk(), source.memory_chunk());
}

// The steps are counted in components: a row of 3 RGB pixels is 9 bytes, and neighbouring planes
// are 1 byte apart.
TEST(ImageViewConversion, OnePlaneOfColourPixelsBecomesComponentPlanes) {
  vil_image_view<vil_rgb<vxl_byte>> rgb(3, 2);
  rgb(2, 1) = {10, 20, 30};
  const vil_image_view<vxl_byte> v(base_of(rgb));
  ASSERT_EQ(v.nplanes(), 3u);
  EXPECT_EQ(v.istep(), 3);
  EXPECT_EQ(v.jstep(), 9);
  EXPECT_EQ(v.planestep(), 1);
  EXPECT_EQ(v(2, 1, 0), 10);
  EXPECT_EQ(v(2, 1, 2), 30);

  vil_image_view<vil_rgba<vxl_byte>> rgba(3, 2);
  rgba(0, 1) = {1, 2, 3, 4};
  const vil_image_view<vxl_byte> w(base_of(rgba));
  ASSERT_EQ(w.nplanes(), 4u);
  EXPECT_EQ(w.istep(), 4);
  EXPECT_EQ(w(0, 1, 3), 4);
}

// A null pointer, other component types (even signed bytes of equal size) and colour pixels in two
// planes all convert to a view with zero dimensions.
TEST(ImageViewConversion, OtherViewsGiveAnEmptyView) {
  const vil_image_view_base_sptr others[] = {
      nullptr,
      base_of(vil_image_view<vxl_uint_16>(2, 2)),
      base_of(vil_image_view<bool>(2, 2)),
      base_of(vil_image_view<float>(2, 2)),
      base_of(vil_image_view<vxl_sbyte>(2, 2)),
      base_of(vil_image_view<vil_rgb<vxl_uint_16>>(2, 2)),
      base_of(vil_image_view<vil_rgb<vxl_byte>>(2, 2, 2)),
  };
  for (const vil_image_view_base_sptr& base : others) {
    const vil_image_view<vxl_byte> v(base);
    EXPECT_TRUE(!v);
    EXPECT_EQ(v.ni(), 0u);
    EXPECT_EQ(v.nj(), 0u);
    EXPECT_EQ(v.nplanes(), 0u);
  }
}

TEST(ImageViewConversion, SixteenBitColourBecomesSixteenBitPlanes) {
  vil_image_view<vil_rgb<vxl_uint_16>> rgb(2, 2);
  // 60000 fits neither a byte nor a signed 16-bit value, so narrowing would show.
  rgb(1, 1) = {100, 200, 60000};
  const vil_image_view<vxl_uint_16> v(base_of(rgb));
  ASSERT_EQ(v.nplanes(), 3u);
  EXPECT_EQ(v(1, 1, 2), 60000);
}

}  // namespace
