// The bridge between the image layer's 8-bit views and VIGRA's images.
#pragma once

#include <cstring>
#include <vigra/stdimage.hxx>

#include "tools/segmentation/vil_byte_image.h"
#include "tools/segmentation/watershed_segmentation.h"

// Copies plane 0 of `im` into a BImage `in`, has segment(in, out) fill a BImage `out` of the
// same size, and returns `out` as a new one-plane view.
template <class Segment>
vil_byte_image segmentFirstPlane(vil_byte_image const& im, Segment&& segment) {
  const int w = static_cast<int>(im.ni());
  const int h = static_cast<int>(im.nj());
  // Both images are written in full before they are read, so neither needs zero-filling.
  vigra::BImage in(w, h, vigra::SkipInitialization);
  for (int y = 0; y < h; ++y) {
    const vxl_byte* src = &im(0, y);
    unsigned char* dst = in[y];
    if (im.istep() == 1)
      std::memcpy(dst, src, static_cast<std::size_t>(w));
    else
      for (int x = 0; x < w; ++x) dst[x] = src[x * im.istep()];
  }

  vigra::BImage out(w, h, vigra::SkipInitialization);
  segment(in, out);

  vil_byte_image im_out(im.ni(), im.nj(), 1, 1);
  for (int y = 0; y < h; ++y) std::memcpy(&im_out(0, y), out[y], static_cast<std::size_t>(w));
  return im_out;
}

// Segments plane 0 of `im` at `scale` and returns the region means as a new one-plane view.
inline vil_byte_image vigra_watershed(vil_byte_image const& im, double scale) {
  return segmentFirstPlane(im, [scale](vigra::BImage& in, vigra::BImage& out) {
    watershedSegmentation(in, out, scale);
  });
}
