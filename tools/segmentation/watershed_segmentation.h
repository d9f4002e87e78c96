// Watershed segmentation of an 8-bit grey image into the mean grey value of each region.
//
// The gradient comes from VIGRA's recursive filters. Seeds, region growing and region means
// are computed by code of our own that gives exactly the results of VIGRA's
// extendedLocalMinima + labelImageWithBackground, seededRegionGrowing (neighbours left, up,
// right, down) and inspectTwoImages + transformImage with FindAverage, in a fraction of the
// time and memory; tests/segmentation/reference_stages.h keeps the library calls as the oracle.
//
// The stage functions take VIGRA images (BasicImage or BasicImageView) whose rows lie one
// after another in memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>  // some VIGRA headers use std::cerr without including it
#include <memory>
#include <new>
#include <string>
#include <vector>
#include <vigra/basicimage.hxx>
#include <vigra/basicimageview.hxx>
#include <vigra/error.hxx>
#include <vigra/recursiveconvolution.hxx>

#include "tools/segmentation/region_growing.h"
#include "tools/segmentation/seed_markers.h"

// The relief of the watershed: the squared gradient magnitude, in single precision.
struct GradientSquaredMagnitudeFunctor {
  float operator()(float const& g1, float const& g2) const { return g1 * g1 + g2 * g2; }
};

namespace watershed_detail {

// Mean grey value of a region, rounded to nearest with halves upwards, as VIGRA's 8-bit
// accessor converts a double.
inline unsigned char roundedMean(std::uint64_t sum, std::uint32_t count) {
  const double m = static_cast<double>(sum) / static_cast<double>(count);
  if (m < 0.0) return 0;
  if (m > 255.0) return 255;
  return static_cast<unsigned char>(m + 0.5);
}

// Takes VIGRA's argument objects and does nothing: building them runs the library's checks
// that an image has pixels, in the order of a call with the same arguments.
template <class... Arguments>
void arguments(Arguments const&...) {}

// The first pixel of an image whose rows follow one another without gaps.
template <class Image>
auto* pixelsOf(Image& image, const char* stage) {
  vigra_precondition(image.height() < 2 || image[1] - image[0] == image.width(),
                     std::string(stage) + "(): image rows must follow one another in memory.");
  return image[0];
}

// The seed and growing stages index pixels with 32 bits: the label image must match the
// relief and hold fewer than 2^31 pixels.
template <class GradImage, class LabelImage>
void requireStageImages(GradImage const& gradientmag, LabelImage const& labels, const char* stage) {
  vigra_precondition(
      labels.width() == gradientmag.width() && labels.height() == gradientmag.height(),
      std::string(stage) + "(): labels must have the size of gradientmag.");
  vigra_precondition(static_cast<std::uint64_t>(gradientmag.width()) * gradientmag.height() <
                         (std::uint64_t{1} << 31),
                     std::string(stage) + "(): image has 2^31 pixels or more.");
}

// The working images of one segmentation in one block of about 20 bytes per pixel: the two
// derivative images (8 bytes per pixel each) and the squared gradient magnitude (4); once
// the magnitude exists the derivatives' bytes are taken over by the label image (4) and the
// working memory of region growing (12, with a frame). Memory that is reused this way has
// already been paged in, which saves the cost of fresh pages.
class WorkingMemory {
 public:
  WorkingMemory(std::size_t w, std::size_t h)
      : pixels_(w * h),
        growing_(LocalFlood::scratchBytes(w, h)),
        bytes_(static_cast<unsigned char*>(std::malloc(magnitudeAt() + 4 * pixels_))) {
    if (!bytes_) throw std::bad_alloc();
  }
  ~WorkingMemory() { std::free(bytes_); }
  WorkingMemory(const WorkingMemory&) = delete;
  WorkingMemory& operator=(const WorkingMemory&) = delete;

  double* gradientx() const { return reinterpret_cast<double*>(bytes_); }
  double* gradienty() const { return reinterpret_cast<double*>(bytes_ + 8 * pixels_); }
  float* gradientmag() const { return reinterpret_cast<float*>(bytes_ + magnitudeAt()); }
  int* labels() const { return reinterpret_cast<int*>(bytes_); }
  void* growingScratch() const { return bytes_ + 4 * pixels_; }

  // Called between the last use of the derivatives and the first of what replaces them: the
  // compiler must not move accesses of one kind across it.
  static void reuse() { asm volatile("" ::: "memory"); }

 private:
  // After both derivatives and after the labels with the growing's memory.
  std::size_t magnitudeAt() const {
    const std::size_t end = std::max(16 * pixels_, 4 * pixels_ + growing_);
    return (end + 15) / 16 * 16;
  }

  std::size_t pixels_, growing_;
  unsigned char* bytes_;
};

}  // namespace watershed_detail

// Stage 1: the two smoothed first derivatives of `in` at `scale` (VIGRA's recursive filters)
// into `gradientx` and `gradienty`, and their squared magnitude into `gradientmag`. All
// images have the size of `in`.
template <class InImage, class DoubleImage, class FloatImage>
void gradientRelief(InImage const& in, DoubleImage& gradientx, DoubleImage& gradienty,
                    FloatImage& gradientmag, double scale) {
  vigra::recursiveFirstDerivativeX(srcImageRange(in), destImage(gradientx), scale);
  vigra::recursiveSmoothY(srcImageRange(gradientx), destImage(gradientx), scale);
  vigra::recursiveFirstDerivativeY(srcImageRange(in), destImage(gradienty), scale);
  vigra::recursiveSmoothX(srcImageRange(gradienty), destImage(gradienty), scale);

  const GradientSquaredMagnitudeFunctor magnitude;
  for (std::ptrdiff_t y = 0; y < gradientmag.height(); ++y) {
    const double* gx = gradientx[y];
    const double* gy = gradienty[y];
    float* mag = gradientmag[y];
    for (std::ptrdiff_t x = 0; x < gradientmag.width(); ++x)
      mag[x] = magnitude(static_cast<float>(gx[x]), static_cast<float>(gy[x]));
  }
}

// Stage 2: marks the extended local minima of `gradientmag` (eight-connected plateaus of
// equal value that do not touch the border and whose outside eight-neighbours are all
// strictly greater) and numbers their four-connected components 1 ... n in `labels`, in raster
// order of their first pixels; every other pixel becomes 0. Returns n. `labels` must have
// the size of `gradientmag`.
template <class GradImage, class LabelImage>
int findSeeds(GradImage const& gradientmag, LabelImage& labels) {
  // Both images need pixels: the library calls' checks, in their order.
  labels.begin();
  watershed_detail::arguments(srcImageRange(gradientmag), destImage(labels));
  watershed_detail::requireStageImages(gradientmag, labels, "findSeeds");
  return watershed_detail::findSeedLabels(watershed_detail::pixelsOf(gradientmag, "findSeeds"),
                                          watershed_detail::pixelsOf(labels, "findSeeds"),
                                          static_cast<std::uint32_t>(gradientmag.width()),
                                          static_cast<std::uint32_t>(gradientmag.height()));
}

// Stage 3: grows the seeds of `labels` (positive numbers; 0 for no seed) over `gradientmag`
// until every pixel belongs to a region: a priority flood over the four neighbours, visited
// left, up, right, down, in which the cheapest candidate wins (cost = the pixel's relief,
// then the squared distance to the seed pixel its growth started from, then creation
// order). Without a seed `labels` stays 0. `labels` must have the size of `gradientmag`;
// max_region_label, the largest seed number, needs no storage here. `scratch`, when given,
// is watershed_detail::LocalFlood::scratchBytes(width, height) bytes that the growing may use
// instead of allocating its own.
template <class GradImage, class LabelImage>
void growRegions(GradImage const& gradientmag, LabelImage& labels, int /*max_region_label*/,
                 void* scratch = nullptr) {
  // Both images need pixels: the library call's checks, in its order.
  watershed_detail::arguments(srcImageRange(gradientmag), srcImage(labels), destImage(labels));
  watershed_detail::requireStageImages(gradientmag, labels, "growRegions");
  watershed_detail::growSeededRegions(watershed_detail::pixelsOf(gradientmag, "growRegions"),
                                      watershed_detail::pixelsOf(labels, "growRegions"),
                                      static_cast<std::uint32_t>(gradientmag.width()),
                                      static_cast<std::uint32_t>(gradientmag.height()), scratch);
}

// Stage 4: writes into every pixel of `out` the mean grey value of its region in `in`,
// rounded to nearest with halves upwards. Every label must lie in 0 ... max_region_label.
template <class InImage, class LabelImage, class OutImage>
void writeRegionMeans(InImage const& in, LabelImage const& labels, int max_region_label,
                      OutImage& out) {
  // All three images need pixels: the library calls' checks, in their order.
  watershed_detail::arguments(srcImageRange(in), srcImage(labels));
  watershed_detail::arguments(srcImageRange(labels), destImage(out));
  const std::ptrdiff_t w = in.width();
  const std::ptrdiff_t h = in.height();
  const std::size_t regions = static_cast<std::size_t>(max_region_label) + 1;
  std::vector<std::uint64_t> sum(regions, 0);
  std::vector<std::uint32_t> count(regions, 0);
  for (std::ptrdiff_t y = 0; y < h; ++y) {
    const auto* grey = in[y];
    const int* label = labels[y];
    for (std::ptrdiff_t x = 0; x < w; ++x) {
      const std::size_t region = static_cast<unsigned>(label[x]);
      vigra_precondition(region < regions, "writeRegionMeans(): label out of range.");
      sum[region] += grey[x];
      ++count[region];
    }
  }
  std::vector<unsigned char> mean(regions, 0);
  for (std::size_t r = 0; r < regions; ++r)
    if (count[r]) mean[r] = watershed_detail::roundedMean(sum[r], count[r]);
  for (std::ptrdiff_t y = 0; y < h; ++y) {
    const int* label = labels[y];
    auto* grey = out[y];
    for (std::ptrdiff_t x = 0; x < w; ++x) grey[x] = mean[static_cast<unsigned>(label[x])];
  }
}

// Segments `in` into the watershed regions of its squared gradient magnitude at `scale`
// and writes the mean grey value of each pixel's region into `out`, which must have the
// size of `in`. Throws vigra::PreconditionViolation for an image without pixels.
template <class InImage, class OutImage>
void watershedSegmentation(InImage& in, OutImage& out, double scale) {
  const int w = in.width();
  const int h = in.height();
  if (w == 0 || h == 0) vigra::BasicImage<double>(w, h).upperLeft();  // the library's own check
  watershed_detail::WorkingMemory memory(w, h);
  vigra::BasicImageView<float> gradientmag(memory.gradientmag(), w, h);
  {
    vigra::BasicImageView<double> gradientx(memory.gradientx(), w, h);
    vigra::BasicImageView<double> gradienty(memory.gradienty(), w, h);
    gradientRelief(in, gradientx, gradienty, gradientmag, scale);
  }
  watershed_detail::WorkingMemory::reuse();
  vigra::BasicImageView<int> labels(memory.labels(), w, h);
  const int max_region_label = findSeeds(gradientmag, labels);
  growRegions(gradientmag, labels, max_region_label, memory.growingScratch());
  writeRegionMeans(in, labels, max_region_label, out);
}
