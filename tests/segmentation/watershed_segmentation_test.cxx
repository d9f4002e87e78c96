// The segmentation's stages on small reliefs whose results are known exactly, and the
// adapter between the image layer's views and VIGRA's images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/support/test_support.h"
#include "tools/segmentation/vigra_watershed.h"

namespace {

using Rows = std::vector<std::vector<int>>;
using FloatRows = std::vector<std::vector<float>>;

// Rows are listed top to bottom, so rows[y][x] becomes image(x, y) and a literal reads like the
// picture. The width comes from the first row: there must be at least one, and the others must be
// no shorter.
vigra::BasicImage<float> relief(const FloatRows& rows) {
  vigra::BasicImage<float> image(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image(x, y) = rows[y][x];
  return image;
}

vigra::BasicImage<int> label_image(const Rows& rows) {
  vigra::BasicImage<int> image(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image(x, y) = rows[y][x];
  return image;
}

vigra::BImage grey_image(const Rows& rows) {
  vigra::BImage image(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image(x, y) = static_cast<unsigned char>(rows[y][x]);
  return image;
}

template <class Image>
Rows rows_of(const Image& image) {
  Rows rows(image.height(), std::vector<int>(image.width()));
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) rows[y][x] = static_cast<int>(image(x, y));
  return rows;
}

// Copies the bit pattern itself, which gives floats one unit apart without rounding a decimal
// literal.
float bits_to_float(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// --- squared gradient magnitude ---

TEST(GradientSquaredMagnitude, RoundsEachProductToSinglePrecision) {
  const GradientSquaredMagnitudeFunctor f;
  EXPECT_EQ(f(3.0f, -4.0f), 25.0f);
  EXPECT_EQ(f(-3.0f, 4.0f), 25.0f);
  EXPECT_EQ(f(0.0f, 0.0f), 0.0f);
  // 0.1 and 0.2 as floats: each square rounded, then the sum; a fused multiply-add or a
  // double intermediate would give 0.0500000007450580596923828125, one unit lower.
  const float g1 = static_cast<float>(0.1), g2 = static_cast<float>(0.2);
  EXPECT_EQ(f(g1, g2), 0.050000004470348358154296875f);
  EXPECT_NE(f(g1, g2), static_cast<float>(double(g1) * g1 + double(g2) * g2));
}

TEST(GradientSquaredMagnitude, KeepsSubnormalsAndUnderflowsTinyComponents) {
  const GradientSquaredMagnitudeFunctor f;
  // Each square is 2^-150, halfway between 0 and the smallest subnormal 2^-149, and rounds to the
  // even 0. Adding the exact squares first would give 2^-149. In the next check 2^-140 is
  // subnormal yet exact, so flushing subnormals to zero would fail.
  EXPECT_EQ(f(std::ldexp(1.0f, -75), std::ldexp(1.0f, -75)), 0.0f);
  EXPECT_EQ(f(std::ldexp(1.0f, -70), 0.0f), std::ldexp(1.0f, -140));
}

// --- seed markers ---

TEST(Seeds, DiagonalPlateauGivesOneSeedPerFourConnectedPieceInRasterOrder) {
  vigra::BasicImage<int> labels(6, 4);
  // Two kinds of neighbourhood meet here. The 1s touch only at a corner and count as one plateau
  // when minima are sought, but labelling joins side neighbours only, so they get labels 1 and 3.
  // The 2s lie one above the other and share label 2, which the raster scan meets between them.
  const int n = findSeeds(relief({{9, 9, 9, 9, 9, 9},
                                  {9, 1, 9, 9, 2, 9},
                                  {9, 9, 1, 9, 2, 9},
                                  {9, 9, 9, 9, 9, 9}}),
                          labels);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(rows_of(labels), (Rows{{0, 0, 0, 0, 0, 0},
                                   {0, 1, 0, 0, 2, 0},
                                   {0, 0, 3, 0, 2, 0},
                                   {0, 0, 0, 0, 0, 0}}));
}

TEST(Seeds, CheckerboardInAFrameGivesThirteenSeeds) {
  FloatRows rows(7, std::vector<float>(7, 9));
  // Of the 25 inner pixels 13 have an even x + y. The zeros touch at corners only, so each becomes
  // a region of its own; the frame of 9s keeps them off the border.
  for (int y = 1; y < 6; ++y)
    for (int x = 1; x < 6; ++x) rows[y][x] = (x + y) % 2 == 0 ? 0 : 9;
  vigra::BasicImage<int> labels(7, 7);
  ASSERT_EQ(findSeeds(relief(rows), labels), 13);
  int next = 1;
  for (int y = 1; y < 6; ++y)
    for (int x = 1; x < 6; ++x) EXPECT_EQ(labels(x, y), (x + y) % 2 == 0 ? next++ : 0);
}

TEST(Seeds, RingAroundAHigherPixelIsOneSeed) {
  vigra::BasicImage<int> labels(5, 5);
  ASSERT_EQ(findSeeds(relief({{9, 9, 9, 9, 9},
                              {9, 1, 1, 1, 9},
                              {9, 1, 5, 1, 9},
                              {9, 1, 1, 1, 9},
                              {9, 9, 9, 9, 9}}),
                      labels),
            1);
  EXPECT_EQ(labels(2, 2), 0);
  EXPECT_EQ(labels(1, 1), 1);
  EXPECT_EQ(labels(3, 3), 1);
}

TEST(Seeds, TableOfSmallReliefs) {
  // 1.0f has the pattern 0x3f800000, so these are its direct neighbours. The comparison in
  // findSeeds must be exact: any tolerance would treat them as equal to the centre.
  const float one = 1.0f, below = bits_to_float(0x3f7fffff), above = bits_to_float(0x3f800001);
  struct Case {
    const char* name;
    FloatRows rows;
    int seeds;
  };
  // A plateau that reaches the border, even through a corner, gives no seed. In the third case the
  // centre 1 joins the 1 in the corner, so it is dropped, while the last plateau leaves through
  // its diagonal tail.
  const Case cases[] = {
      {"constant relief", {{4, 4, 4}, {4, 4, 4}, {4, 4, 4}}, 0},
      {"strict centre minimum", {{5, 5, 5}, {5, 1, 5}, {5, 5, 5}}, 1},
      {"neighbour equal to the centre joins the border", {{5, 5, 1}, {5, 1, 5}, {5, 5, 5}}, 0},
      {"neighbour lower than the centre", {{5, 5, 5}, {5, 1, 0.5f}, {5, 5, 5}}, 0},
      {"next lower float beside the centre", {{5, 5, 5}, {5, one, below}, {5, 5, 5}}, 0},
      {"next higher float beside the centre", {{5, 5, 5}, {5, one, above}, {5, 5, 5}}, 1},
      {"two wide has no inner pixel", {{5, 5}, {5, 1}, {5, 5}}, 0},
      {"one row", {{5, 1, 5, 0, 5}}, 0},
      {"plateau reaching the border diagonally",
       {{9, 9, 9, 9, 9}, {9, 1, 1, 9, 9}, {9, 1, 1, 9, 9}, {9, 9, 9, 1, 9}, {9, 9, 9, 9, 1}},
       0},
  };
  for (const Case& c : cases) {
    vigra::BasicImage<float> r = relief(c.rows);
    vigra::BasicImage<int> labels(r.width(), r.height());
    EXPECT_EQ(findSeeds(r, labels), c.seeds) << c.name;
  }
}

// --- region growing ---

Rows grow(const FloatRows& cost, const Rows& seeds, int max_region_label) {
  vigra::BasicImage<int> labels = label_image(seeds);
  growRegions(relief(cost), labels, max_region_label);
  return rows_of(labels);
}

TEST(RegionGrowing, TieBreaksFollowDistanceThenCreationOrder) {
  struct Case {
    const char* name;
    FloatRows cost;
    Rows seeds;
    Rows grown;
  };
  // Candidates go by cost, then by distance from their seed, then by age. In the fourth case pixel
  // 3 costs 1 and is taken first, so region 2 offers for the middle pixel before region 1 has
  // passed the cost of 5 at pixel 1. Both seeds are 2 pixels away, and the older offer wins. In
  // the third case all costs are equal, and the scan from the left makes region 1's offer the
  // older.
  const Case cases[] = {
      {"left before right", {{1, 1, 1}}, {{1, 0, 2}}, {{1, 1, 2}}},
      {"up before right", {{1, 1}, {1, 1}}, {{2, 0}, {0, 1}}, {{2, 2}, {2, 1}}},
      {"equal distance: the earlier candidate", {{1, 1, 1, 1, 1}}, {{1, 0, 0, 0, 2}},
       {{1, 1, 1, 2, 2}}},
      {"the cheaper path creates its candidate first", {{1, 5, 9, 1, 1}}, {{1, 0, 0, 0, 2}},
       {{1, 1, 2, 2, 2}}},
      {"one seed floods everything", {{3, 1, 2}, {2, 7, 1}}, {{0, 0, 0}, {0, 1, 0}},
       {{1, 1, 1}, {1, 1, 1}}},
      {"no seed leaves every label 0", {{3, 1}, {2, 7}}, {{0, 0}, {0, 0}}, {{0, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    int max_label = 0;
    for (const auto& row : c.seeds)
      for (int v : row) max_label = std::max(max_label, v);
    EXPECT_EQ(grow(c.cost, c.seeds, max_label), c.grown) << c.name;
  }
}

// The pixels of the middle column are equally far from both seeds. Region 2 takes the two 1s in
// column 3 and so offers for rows 1 and 2 while region 1 still waits at a cost of 8. In row 0 both
// sides cost 8, and region 1 comes first.
TEST(RegionGrowing, LowCostValleysWinOverNearerSeeds) {
  // Region 2 reaches the middle column through a cheap valley before region 1 can.
  EXPECT_EQ(grow({{0, 8, 8, 8, 0}, {0, 8, 8, 1, 0}, {0, 8, 8, 1, 0}},
                 {{1, 0, 0, 0, 2}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}, 2),
            (Rows{{1, 1, 1, 2, 2}, {1, 1, 2, 2, 2}, {1, 1, 2, 2, 2}}));
}

// --- region means ---

Rows means(const Rows& grey, const Rows& labels, int max_region_label) {
  vigra::BImage in = grey_image(grey);
  vigra::BImage out(in.width(), in.height());
  // A value no expected result contains, so a pixel left unwritten shows up.
  out = 77;
  writeRegionMeans(in, label_image(labels), max_region_label, out);
  return rows_of(out);
}

TEST(RegionMeans, HalvesRoundUpwardsAndOtherMeansToNearest) {
  struct Case {
    Rows grey;
    int mean;
  };
  // 2.5 gives 3 and 10.5 gives 11, where rounding halves to even would give 2 and 10.
  const Case cases[] = {
      {{{0, 1}}, 1},       {{{2, 3}}, 3},     {{{254, 255}}, 255}, {{{0, 0, 1}}, 0},
      {{{0, 1, 1}}, 1},    {{{0, 0}}, 0},     {{{255, 255}}, 255}, {{{10, 11, 11, 10}}, 11},
      {{{200}}, 200},
  };
  for (const Case& c : cases) {
    // Label 0 is averaged like any other region, which is what images without seeds depend on.
    const Rows zero(1, std::vector<int>(c.grey[0].size(), 0));
    EXPECT_EQ(means(c.grey, zero, 0)[0][0], c.mean) << c.grey[0][0] << "...";
  }
}

TEST(RegionMeans, EachRegionGetsItsOwnMean) {
  EXPECT_EQ(means({{10, 20, 200}, {30, 40, 100}}, {{1, 1, 2}, {1, 1, 2}}, 2),
            (Rows{{25, 25, 150}, {25, 25, 150}}));
}

// --- the whole pipeline ---

Rows segment(const Rows& grey) {
  vigra::BImage in = grey_image(grey);
  vigra::BImage out(in.width(), in.height());
  watershedSegmentation(in, out, 0.8);
  EXPECT_EQ(rows_of(in), grey) << "the input must stay unchanged";
  return rows_of(out);
}

TEST(Pipeline, ImagesWithoutSeedsGetTheMeanOfTheWholeImage) {
  EXPECT_EQ(segment({{42}}), (Rows{{42}}));
  // A seed needs an inner pixel, which a single row lacks, so all labels stay 0: 242 / 6 = 40.33
  // gives 40. The column in the next check has 42 / 4 = 10.5, which gives 11.
  EXPECT_EQ(segment({{10, 11, 10, 11, 200, 0}}), (Rows(1, std::vector<int>(6, 40))));
  EXPECT_EQ(segment({{10}, {11}, {10}, {11}}), (Rows(4, std::vector<int>(1, 11))));
  EXPECT_EQ(segment(Rows(5, std::vector<int>(5, 9))), (Rows(5, std::vector<int>(5, 9))));
}

TEST(Pipeline, ImageWithoutPixelsIsAPreconditionViolation) {
  vigra::BImage in(0, 3), out(0, 3);
  try {
    watershedSegmentation(in, out, 0.8);
    FAIL() << "no exception";
  } catch (const vigra::PreconditionViolation& e) {
    EXPECT_NE(std::string(e.what()).find("image must have non-zero size"), std::string::npos);
  }
}

// --- the adapter ---

TEST(Adapter, ReadsPlaneZeroThroughAnyStepsAndReturnsACompactView) {
  const vil_byte_image grey = byte_image({{10, 10, 10, 200}, {10, 10, 10, 200}, {10, 10, 200, 200}});
  const vil_byte_image expected = vigra_watershed(grey, 0.8);
  ASSERT_EQ(expected.nplanes(), 1u);
  EXPECT_EQ(expected.istep(), 1);
  EXPECT_EQ(expected.jstep(), 4);
  EXPECT_NE(expected.memory_chunk(), grey.memory_chunk());

  // The same picture as the red plane of an interleaved colour view.
  vil_byte_image rgb(4, 3, 3, 3);
  for (unsigned j = 0; j < 3; ++j)
    for (unsigned i = 0; i < 4; ++i) {
      // Planes 1 and 2 are flat, so segmenting either would give one constant.
      rgb(i, j, 0) = grey(i, j);
      rgb(i, j, 1) = 0;
      rgb(i, j, 2) = 255;
    }
  EXPECT_TRUE(same_pixels(vigra_watershed(rgb, 0.8), expected));

  // And rows stored bottom-up: a negative row step.
  vil_byte_image stored(4, 3);
  for (unsigned j = 0; j < 3; ++j)
    for (unsigned i = 0; i < 4; ++i) stored(i, 2 - j) = grey(i, j);
  // The origin is the first pixel of the last stored row and the row step is -4, so flipped(i, j)
  // is stored(i, 2 - j), which is grey(i, j). Passing the chunk keeps the memory alive with the
  // view.
  const vil_byte_image flipped(stored.memory_chunk(), &stored(0, 2), 4, 3, 1, 1, -4, 12);
  EXPECT_TRUE(same_pixels(vigra_watershed(flipped, 0.8), expected));
  EXPECT_TRUE(same_pixels(grey, byte_image({{10, 10, 10, 200}, {10, 10, 10, 200}, {10, 10, 200, 200}})));
}

TEST(Adapter, KeepsTheShapeOfSingleRowsAndColumns) {
  for (const auto& [ni, nj] : {std::pair{1u, 1u}, {7u, 1u}, {1u, 7u}}) {
    vil_byte_image im(ni, nj);
    for (unsigned j = 0; j < nj; ++j)
      for (unsigned i = 0; i < ni; ++i) im(i, j) = static_cast<vxl_byte>(3 * (i + j));
    const vil_byte_image out = vigra_watershed(im, 0.8);
    EXPECT_EQ(out.ni(), ni);
    EXPECT_EQ(out.nj(), nj);
  }
}

}  // namespace
