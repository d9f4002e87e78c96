// The seed, growing and means stages as straight calls into VIGRA's algorithms. The
// command computes the same results with code of its own; these stay as the oracle that
// the differential tests and the benchmark compare it with.
#pragma once

#include <iostream>  // some VIGRA headers use std::cerr without including it
#include <vigra/basicimage.hxx>
#include <vigra/inspectimage.hxx>
#include <vigra/labelimage.hxx>
#include <vigra/localminmax.hxx>
#include <vigra/pixelneighborhood.hxx>
#include <vigra/rgbvalue.hxx>  // combineimages.hxx uses RGBValue without including it
#include <vigra/seededregiongrowing.hxx>
#include <vigra/transformimage.hxx>

#include "tools/segmentation/watershed_segmentation.h"

namespace reference {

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

inline int findSeeds(vigra::BasicImage<float> const& gradientmag, vigra::BasicImage<int>& labels) {
  labels = 0;
  vigra::extendedLocalMinima(srcImageRange(gradientmag), destImage(labels), 1);
  return static_cast<int>(
      vigra::labelImageWithBackground(srcImageRange(labels), destImage(labels), false, 0));
}

inline void growRegions(vigra::BasicImage<float> const& gradientmag, vigra::BasicImage<int>& labels,
                        int max_region_label) {
  vigra::ArrayOfRegionStatistics<vigra::SeedRgDirectValueFunctor<float>> gradstat(max_region_label);
  vigra::seededRegionGrowing(srcImageRange(gradientmag), srcImage(labels), destImage(labels),
                             gradstat, vigra::CompleteGrow, LeftUpRightDownNeighborhood());
}

template <class InImage, class OutImage>
void writeRegionMeans(InImage const& in, vigra::BasicImage<int> const& labels, int max_region_label,
                      OutImage& out) {
  vigra::ArrayOfRegionStatistics<vigra::FindAverage<double>> averages(max_region_label);
  vigra::inspectTwoImages(srcImageRange(in), srcImage(labels), averages);
  vigra::transformImage(srcImageRange(labels), destImage(out), averages);
}

// The whole segmentation on the library calls, with every working image kept to the end.
template <class InImage, class OutImage>
void watershedSegmentation(InImage& in, OutImage& out, double scale) {
  const int w = in.width();
  const int h = in.height();
  vigra::BasicImage<double> gradientx(w, h);
  vigra::BasicImage<double> gradienty(w, h);
  vigra::BasicImage<float> gradientmag(w, h);
  gradientRelief(in, gradientx, gradienty, gradientmag, scale);
  vigra::BasicImage<int> labels(w, h);
  const int max_region_label = findSeeds(gradientmag, labels);
  growRegions(gradientmag, labels, max_region_label);
  writeRegionMeans(in, labels, max_region_label, out);
}

}  // namespace reference
