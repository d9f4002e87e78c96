// Watershed segmentation of an 8-bit grey image into the mean grey value of each region.
#pragma once

#include <iostream>  // some VIGRA headers use std::cerr without including it

#include <vigra/basicimage.hxx>
#include <vigra/rgbvalue.hxx>  // combineimages.hxx uses RGBValue without including it
#include <vigra/combineimages.hxx>
#include <vigra/inspectimage.hxx>
#include <vigra/labelimage.hxx>
#include <vigra/localminmax.hxx>
#include <vigra/pixelneighborhood.hxx>
#include <vigra/recursiveconvolution.hxx>
#include <vigra/seededregiongrowing.hxx>
#include <vigra/transformimage.hxx>

// The relief of the watershed: the squared gradient magnitude, in single precision.
struct GradientSquaredMagnitudeFunctor {
  float operator()(float const& g1, float const& g2) const { return g1 * g1 + g2 * g2; }
};

// The four neighbours in the order in which region growing visits them: left, up, right,
// down. VIGRA's own four-neighbourhood starts to the right, which breaks ties differently.
struct LeftUpRightDownNeighborhood {
  enum Direction { Left, Up, Right, Down, DirectionCount };
  static vigra::Diff2D const& diff(Direction code) {
    static const vigra::Diff2D offsets[] = {vigra::Diff2D(-1, 0), vigra::Diff2D(0, -1),
                                            vigra::Diff2D(1, 0), vigra::Diff2D(0, 1)};
    return offsets[code];
  }
};

// Marks the extended local minima of `gradientmag` in `labels` and numbers their
// four-connected pieces 1 ... n in raster order of their first pixels; returns n.
inline int findSeeds(vigra::BasicImage<float> const& gradientmag, vigra::BasicImage<int>& labels) {
  labels = 0;
  vigra::extendedLocalMinima(srcImageRange(gradientmag), destImage(labels), 1);
  return static_cast<int>(vigra::labelImageWithBackground(srcImageRange(labels),
                                                          destImage(labels), false, 0));
}

// Grows the seeds of `labels` over `gradientmag` until every pixel belongs to a region.
inline void growRegions(vigra::BasicImage<float> const& gradientmag, vigra::BasicImage<int>& labels,
                        int max_region_label) {
  vigra::ArrayOfRegionStatistics<vigra::SeedRgDirectValueFunctor<float>> gradstat(
      max_region_label);
  vigra::seededRegionGrowing(srcImageRange(gradientmag), srcImage(labels), destImage(labels),
                             gradstat, vigra::CompleteGrow, LeftUpRightDownNeighborhood());
}

// Writes into every pixel of `out` the mean grey value of its region in `in`, rounded to
// nearest with halves upwards.
template <class InImage, class OutImage>
void writeRegionMeans(InImage const& in, vigra::BasicImage<int> const& labels,
                      int max_region_label, OutImage& out) {
  vigra::ArrayOfRegionStatistics<vigra::FindAverage<double>> averages(max_region_label);
  vigra::inspectTwoImages(srcImageRange(in), srcImage(labels), averages);
  vigra::transformImage(srcImageRange(labels), destImage(out), averages);
}

// Segments `in` into the watershed regions of its squared gradient magnitude at `scale`
// and writes the mean grey value of each pixel's region into `out`, which must have the
// size of `in`. Throws vigra::PreconditionViolation for an image without pixels.
template <class InImage, class OutImage>
void watershedSegmentation(InImage& in, OutImage& out, double scale) {
  const int w = in.width();
  const int h = in.height();
  vigra::BasicImage<double> gradientx(w, h);
  vigra::BasicImage<double> gradienty(w, h);
  vigra::BasicImage<float> gradientmag(w, h);

  vigra::recursiveFirstDerivativeX(srcImageRange(in), destImage(gradientx), scale);
  vigra::recursiveSmoothY(srcImageRange(gradientx), destImage(gradientx), scale);
  vigra::recursiveFirstDerivativeY(srcImageRange(in), destImage(gradienty), scale);
  vigra::recursiveSmoothX(srcImageRange(gradienty), destImage(gradienty), scale);

  vigra::combineTwoImages(srcImageRange(gradientx), srcImage(gradienty), destImage(gradientmag),
                          GradientSquaredMagnitudeFunctor());

  vigra::BasicImage<int> labels(w, h);
  const int max_region_label = findSeeds(gradientmag, labels);
  growRegions(gradientmag, labels, max_region_label);
  writeRegionMeans(in, labels, max_region_label, out);
}
