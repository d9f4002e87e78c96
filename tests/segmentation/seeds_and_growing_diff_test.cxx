// The command's own seed finding, region growing and region means against VIGRA's library
// calls (reference_stages.h) on generated reliefs that provoke the hard cases: wide plateaus,
// exact ties in cost and distance, checkerboards, one seed, no seed, single rows and
// columns, noise at several scales quantised to few values, odd widths. Both ways of growing
// (the local flood and the global priority flood) are held to the same result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include <vigra/stdimage.hxx>

#include "bench/photo_like_image.h"
#include "tests/segmentation/reference_stages.h"
#include "tools/segmentation/vigra_watershed.h"
#include "tools/segmentation/watershed_segmentation.h"

namespace {

using Relief = vigra::BasicImage<float>;
using Labels = vigra::BasicImage<int>;

// Fills a w x h relief from f(x, y).
Relief relief(int w, int h, const std::function<float(int, int)>& f) {
  Relief r(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) r(x, y) = f(x, y);
  return r;
}

// Noise whose features are `cell` pixels across, quantised to `levels` values (0 for none).
Relief noise(int w, int h, int cell, int levels, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  const int gw = w / cell + 2, gh = h / cell + 2;
  std::vector<float> grid(static_cast<std::size_t>(gw) * gh);
  for (float& v : grid) v = uniform(random);
  return relief(w, h, [&](int x, int y) {
    const float v = grid[static_cast<std::size_t>(y / cell) * gw + x / cell];
    return levels ? std::floor(v * levels) : v;
  });
}

struct Case {
  std::string name;
  Relief relief;
};

// The table of reliefs. Sizes include odd widths, single rows and columns and images too
// small for any seed.
std::vector<Case> reliefs() {
  std::vector<Case> cases;
  const auto add = [&](std::string name, Relief r) {
    cases.push_back({std::move(name), std::move(r)});
  };
  const int sizes[][2] = {{1, 1}, {1, 9},  {9, 1},   {2, 7},   {3, 3},
                          {5, 4}, {17, 3}, {31, 29}, {64, 47}, {23, 150}};
  std::uint32_t seed = 1;
  for (const auto& s : sizes)
    for (int cell : {1, 2, 5})
      for (int levels : {0, 2, 3, 6}) {
        if (cell > 1 && s[0] * s[1] < 100) continue;
        add("noise " + std::to_string(s[0]) + "x" + std::to_string(s[1]) + " cell " +
                std::to_string(cell) + " levels " + std::to_string(levels),
            noise(s[0], s[1], cell, levels, seed++));
      }
  for (std::uint32_t k = 0; k < 12; ++k)  // many seeds competing over few values
    add("quantised noise " + std::to_string(k),
        noise(41 + static_cast<int>(k), 23, 1, 2 + k % 4, 100 + k));

  add("constant", relief(12, 9, [](int, int) { return 3.0f; }));
  add("ramp, no seed", relief(13, 8, [](int x, int y) { return float(x + 2 * y); }));
  add("one bowl",
      relief(21, 17, [](int x, int y) { return float((x - 10) * (x - 10) + (y - 8) * (y - 8)); }));
  add("flat bowl: wide plateau with one pit",
      relief(25, 19, [](int x, int y) { return x == 12 && y == 9 ? 0.0f : 1.0f; }));
  add("wide plateau touching the border between two pits", relief(30, 11, [](int x, int y) {
        return (x == 5 && y == 5) || (x == 24 && y == 5) ? 0.0f : 2.0f;
      }));
  add("pits on a lattice over a plateau (ties in distance)",
      relief(33, 27, [](int x, int y) { return x % 4 == 2 && y % 4 == 2 ? 0.0f : 1.0f; }));
  add("pits on a diagonal lattice", relief(29, 29, [](int x, int y) {
        return (x + y) % 6 == 0 && (x - y) % 6 == 0 && x > 0 && y > 0 && x < 28 && y < 28 ? 0.0f
                                                                                          : 5.0f;
      }));
  add("checkerboard in a frame (7 x 7)", relief(7, 7, [](int x, int y) {
        return x == 0 || y == 0 || x == 6 || y == 6 ? 9.0f : (x + y) % 2 == 0 ? 0.0f : 9.0f;
      }));
  add("checkerboard in a frame (16 x 13)", relief(16, 13, [](int x, int y) {
        return x == 0 || y == 0 || x == 15 || y == 12 ? 9.0f : (x + y) % 2 == 0 ? 0.0f : 9.0f;
      }));
  add("checkerboard of two costs",
      relief(20, 15, [](int x, int y) { return (x + y) % 2 ? 4.0f : 1.0f; }));
  add("stripes", relief(23, 14, [](int x, int) { return float(x % 3); }));
  add("mirror-symmetric valleys", relief(31, 21, [](int x, int y) {
        return float(std::abs(std::abs(x - 15) - 7) + std::abs(y - 10) % 3);
      }));
  add("rotationally symmetric rings", relief(27, 27, [](int x, int y) {
        const int d = (x - 13) * (x - 13) + (y - 13) * (y - 13);
        return float(d % 17 / 4);
      }));
  add("ring minimum around a higher centre", relief(15, 15, [](int x, int y) {
        const int d = std::max(std::abs(x - 7), std::abs(y - 7));
        return d == 3 ? 0.0f : d == 0 ? 1.0f : 2.0f;
      }));
  add("worked example 6 x 4", relief(6, 4, [](int x, int y) {
        if ((x == 1 && y == 1) || (x == 2 && y == 2)) return 1.0f;
        if (x == 4 && (y == 1 || y == 2)) return 2.0f;
        return 9.0f;
      }));
  add("nearest single-precision neighbours of 1", relief(5, 5, [](int x, int y) {
        if (x == 2 && y == 2) return 1.0f;
        if (x == 1 && y == 2) return std::nextafter(1.0f, 2.0f);
        return 3.0f;
      }));
  add("zeros and denormals (flat, saturated area)", relief(40, 30, [](int x, int y) {
        const int d = std::abs(x - 20) + std::abs(y - 15);
        if (d < 6) return 0.0f;
        return d < 12 ? std::numeric_limits<float>::denorm_min() * float((x * 7 + y * 3) % 4)
                      : float(d % 5);
      }));
  add("-0 and +0", relief(9, 9, [](int x, int y) { return (x + y) % 2 ? -0.0f : 0.0f; }));
  return cases;
}

// The gradient of a small photograph-like image, as the command computes it.
Relief photoRelief(int w, int h, std::uint64_t seed) {
  const vigra::BImage in = bench::photo_like_image(w, h, seed);
  vigra::BasicImage<double> gx(w, h), gy(w, h);
  Relief gm(w, h);
  gradientRelief(in, gx, gy, gm, 0.8);
  return gm;
}

// A copy of a label image (VIGRA's copy constructor upsets GCC's null-pointer warnings).
std::unique_ptr<Labels> copyOf(Labels const& a) {
  auto b = std::make_unique<Labels>(a.width(), a.height());
  std::copy(a.begin(), a.end(), b->begin());
  return b;
}

bool same(Labels const& a, Labels const& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Seeds and grown regions, ours against the library's, and the two floods against each other.
// Returns whether the local flood managed on its own.
bool expectSameStages(std::string const& name, Relief const& gm) {
  SCOPED_TRACE(name);
  Labels ours(gm.width(), gm.height(), 7), theirs(gm.width(), gm.height(), 7);
  const int n = findSeeds(gm, ours);
  const int reference_n = reference::findSeeds(gm, theirs);
  EXPECT_EQ(n, reference_n);
  EXPECT_TRUE(same(ours, theirs)) << "seed labels differ";

  const auto global = copyOf(ours), local = copyOf(ours);
  watershed_detail::globalFlood<watershed_detail::NarrowCandidate>(gm.data(), global->begin(),
                                                                   gm.width(), gm.height());
  watershed_detail::LocalFloodScratch scratch(gm.width(), gm.height());
  const bool managed =
      n > 0 && watershed_detail::LocalFlood(gm.data(), gm.width(), gm.height(), scratch.memory())
                   .run(local->begin(), 1000);
  growRegions(gm, ours, n);
  reference::growRegions(gm, theirs, reference_n);
  EXPECT_TRUE(same(ours, theirs)) << "grown regions differ";
  EXPECT_TRUE(same(*global, theirs)) << "global flood differs";
  if (managed) {
    EXPECT_TRUE(same(*local, theirs)) << "local flood differs";
  }
  return managed;
}

TEST(SeedsAndGrowing, MatchTheLibraryOnGeneratedReliefs) {
  int managed = 0, with_seeds = 0;
  for (Case const& c : reliefs()) {
    Labels probe(c.relief.width(), c.relief.height());
    const bool seeds = findSeeds(c.relief, probe) > 0;
    with_seeds += seeds;
    managed += expectSameStages(c.name, c.relief);
  }
  // Given time, the local flood tells every order of these small reliefs apart by itself.
  EXPECT_EQ(managed, with_seeds);
}

TEST(SeedsAndGrowing, MatchTheLibraryOnPhotographLikeReliefs) {
  const int sizes[][2] = {{97, 61}, {160, 120}, {255, 3}, {4, 200}};
  std::uint64_t seed = 11;
  for (const auto& s : sizes)
    EXPECT_TRUE(expectSameStages("photograph " + std::to_string(s[0]) + "x" + std::to_string(s[1]),
                                 photoRelief(s[0], s[1], seed++)));
}

// Region growing from seed images that are not extended minima: seeds on plateaus and
// slopes, neighbouring seeds of different regions, seeds of several pixels, negative labels.
TEST(SeedsAndGrowing, GrowArbitrarySeedsLikeTheLibrary) {
  std::mt19937 random(5);
  for (int round = 0; round < 60; ++round) {
    const int w = 3 + round % 17, h = 2 + round % 11;
    const Relief gm = noise(w, h, 1 + round % 3, round % 4 == 0 ? 0 : 2 + round % 3, 900 + round);
    Labels ours(w, h, 0);
    std::uniform_int_distribution<int> pick(0, 99);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int r = pick(random);
        if (r < 8) ours(x, y) = 1 + r % 4;
        if (round % 5 == 4 && r == 99) ours(x, y) = -2;  // takes part in nothing, becomes 0
      }
    const auto theirs = copyOf(ours);
    SCOPED_TRACE("round " + std::to_string(round));
    growRegions(gm, ours, 4);
    reference::growRegions(gm, *theirs, 4);
    EXPECT_TRUE(same(ours, *theirs));
  }
}

// Unrelated costs around one seed entangle both the levels (lowered again and again) and
// the order of taking. Held to its smallest work budget, the local flood gives up and leaves
// the labels as they came in; growing still matches the library.
TEST(SeedsAndGrowing, EntangledReliefFallsBackToTheGlobalFlood) {
  const int w = 250, h = 250;
  std::mt19937 random(777);
  const Relief gm = relief(w, h, [&](int, int) {
    return random() % 10 < 3 ? 1000.0f + float(random() % 100) : float(random() % 100000);
  });
  Labels seeds(w, h, 0);
  seeds(w - 1, h - 1) = 1;
  const auto local = copyOf(seeds), theirs = copyOf(seeds);
  watershed_detail::LocalFloodScratch scratch(w, h);
  EXPECT_FALSE(
      watershed_detail::LocalFlood(gm.data(), w, h, scratch.memory()).run(local->begin(), 0));
  EXPECT_TRUE(same(*local, seeds));
  growRegions(gm, seeds, 1);
  reference::growRegions(gm, *theirs, 1);
  EXPECT_TRUE(same(seeds, *theirs));
}

// Rows and columns longer than the local flood takes (32768 pixels); their squared
// distances still fit the library's int.
TEST(SeedsAndGrowing, LongRowsAndColumnsGrowLikeTheLibrary) {
  for (const auto& size : {std::pair<int, int>{40000, 3}, {3, 40000}}) {
    const Relief gm = noise(size.first, size.second, 3, 0, 77);
    Labels ours(size.first, size.second, 0);
    ours(1, 1) = 1;
    ours(size.first - 1, size.second - 1) = 2;
    ours(size.first / 2, size.second / 2) = 3;
    const auto theirs = copyOf(ours);
    SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
    growRegions(gm, ours, 3);
    reference::growRegions(gm, *theirs, 3);
    EXPECT_TRUE(same(ours, *theirs));
  }
}

// Images whose squared distances need 64 bits (a row of more than 65536 pixels) use wide
// candidates, which the library cannot check (its distances are int); they must order
// exactly as the narrow ones wherever both apply.
TEST(SeedsAndGrowing, WideCandidatesOrderLikeNarrowOnes) {
  for (std::uint32_t round = 0; round < 8; ++round) {
    const Relief gm = noise(37, 29, 1 + round % 3, round % 2 ? 3 : 0, 300 + round);
    Labels seeds(37, 29);
    findSeeds(gm, seeds);
    const auto narrow = copyOf(seeds), wide = copyOf(seeds);
    watershed_detail::globalFlood<watershed_detail::NarrowCandidate>(gm.data(), narrow->begin(), 37,
                                                                     29);
    watershed_detail::globalFlood<watershed_detail::WideCandidate>(gm.data(), wide->begin(), 37,
                                                                   29);
    EXPECT_TRUE(same(*narrow, *wide)) << "round " << round;
  }
}

TEST(SeedsAndGrowing, RegionMeansMatchTheLibrary) {
  std::mt19937 random(3);
  for (int round = 0; round < 20; ++round) {
    const int w = 1 + round % 9, h = 1 + round % 7, regions = round % 4;
    vigra::BImage in(w, h), ours(w, h), theirs(w, h);
    Labels labels(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        in(x, y) = static_cast<unsigned char>(random() % 256);
        labels(x, y) = regions ? static_cast<int>(random() % (regions + 1)) : 0;
      }
    writeRegionMeans(in, labels, regions, ours);
    reference::writeRegionMeans(in, labels, regions, theirs);
    EXPECT_TRUE(std::equal(ours.begin(), ours.end(), theirs.begin())) << "round " << round;
  }
}

// The whole segmentation, on images whose gradients are photograph-like, flat or have
// saturated areas.
TEST(SeedsAndGrowing, SegmentationMatchesTheLibraryCalls) {
  std::vector<vigra::BImage> images;
  images.push_back(bench::photo_like_image(123, 77, 1));
  images.push_back(bench::photo_like_image(64, 64, 2));
  vigra::BImage flat(20, 10);
  flat = 200;
  images.push_back(flat);
  vigra::BImage saturated(90, 70);
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < 90; ++x)
      saturated(x, y) = static_cast<unsigned char>(std::min(255, (x * 7 + y * 3) % 60 * 9));
  images.push_back(saturated);
  for (vigra::BImage& in : images) {
    vigra::BImage ours(in.width(), in.height()), theirs(in.width(), in.height());
    watershedSegmentation(in, ours, 0.8);
    reference::watershedSegmentation(in, theirs, 0.8);
    EXPECT_TRUE(std::equal(ours.begin(), ours.end(), theirs.begin()))
        << in.width() << "x" << in.height();
  }
}

// The first line of the message with which f fails (empty when it does not).
template <class F>
std::string failure(F&& f) {
  try {
    f();
  } catch (vigra::PreconditionViolation const& e) {
    const std::string what = e.what();
    const std::size_t start = what.find("BasicImage");
    return what.substr(start, what.find('\n', start) - start);
  }
  return {};
}

// Images without pixels fail with the library's own message, found in the same order.
TEST(SeedsAndGrowing, ImagesWithoutPixelsFailLikeTheLibraryCalls) {
  Relief g(3, 3), no_g;
  Labels l(3, 3), no_l;
  vigra::BImage b(3, 3), no_b;
  const std::vector<std::pair<std::function<void()>, std::function<void()>>> calls = {
      {[&] { findSeeds(g, no_l); }, [&] { reference::findSeeds(g, no_l); }},
      {[&] { findSeeds(no_g, l); }, [&] { reference::findSeeds(no_g, l); }},
      {[&] { growRegions(no_g, no_l, 0); }, [&] { reference::growRegions(no_g, no_l, 0); }},
      {[&] { growRegions(no_g, l, 0); }, [&] { reference::growRegions(no_g, l, 0); }},
      {[&] { writeRegionMeans(b, l, 0, no_b); },
       [&] { reference::writeRegionMeans(b, l, 0, no_b); }},
      {[&] { writeRegionMeans(no_b, l, 0, b); },
       [&] { reference::writeRegionMeans(no_b, l, 0, b); }},
      {[&] { watershedSegmentation(no_b, no_b, 0.8); },
       [&] { reference::watershedSegmentation(no_b, no_b, 0.8); }},
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string ours = failure(calls[i].first);
    EXPECT_NE(ours, "") << "call " << i;
    EXPECT_EQ(ours, failure(calls[i].second)) << "call " << i;
  }
}

// Plane 0 of a grey view and of interleaved colour both give the segmentation of that plane.
TEST(SeedsAndGrowing, AdapterSegmentsPlaneZeroOfGreyAndColour) {
  const vigra::BImage grey = bench::photo_like_image(45, 38, 9);
  vil_byte_image plane(45, 38), rgb(45, 38, 3, 3);
  for (unsigned j = 0; j < 38; ++j)
    for (unsigned i = 0; i < 45; ++i) {
      plane(i, j) = rgb(i, j, 0) = grey(static_cast<int>(i), static_cast<int>(j));
      rgb(i, j, 1) = static_cast<vxl_byte>(i);
      rgb(i, j, 2) = static_cast<vxl_byte>(j);
    }
  const auto segment = [](vigra::BImage& in, vigra::BImage& out) {
    watershedSegmentation(in, out, 0.8);
  };
  const vil_byte_image a = segmentFirstPlane(plane, segment);
  const vil_byte_image b = segmentFirstPlane(rgb, segment);
  vigra::BImage in(grey), expected(45, 38);
  reference::watershedSegmentation(in, expected, 0.8);
  for (unsigned j = 0; j < 38; ++j)
    for (unsigned i = 0; i < 45; ++i) {
      ASSERT_EQ(a(i, j), expected(static_cast<int>(i), static_cast<int>(j))) << i << "," << j;
      ASSERT_EQ(b(i, j), a(i, j)) << i << "," << j;
    }
}

// Row numbers by multiplication, checked against division where it is most likely to fail.
TEST(SeedsAndGrowing, PixelCoordinatesDivideExactly) {
  for (std::uint32_t width :
       {1u, 2u, 3u, 7u, 641u, 2304u, 32768u, 46341u, 65535u, 1u << 20, 2147483647u}) {
    const watershed_detail::PixelCoordinates coordinates(width);
    for (std::uint64_t k : {0ull, 1ull, 2ull, 1000ull, 46340ull, 2147483647ull / width}) {
      for (std::int64_t d : {-1, 0, 1}) {
        const std::int64_t n = static_cast<std::int64_t>(k * width) + d;
        if (n < 0 || n > 2147483646) continue;
        const std::uint32_t u = static_cast<std::uint32_t>(n);
        EXPECT_EQ(coordinates.row(u), u / width) << width << " " << u;
      }
    }
  }
}

}  // namespace
