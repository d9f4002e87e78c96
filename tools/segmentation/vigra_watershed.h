// The bridge between the image layer's 8-bit views and VIGRA's images.
#pragma once

#include <cstring>

#include <vigra/stdimage.hxx>

#include "tools/segmentation/vil_byte_image.h"
#include "tools/segmentation/watershed_segmentation.h"

// Segments plane 0 of `im` at `scale` and returns the region means as a new one-plane view.
inline vil_byte_image vigra_watershed(vil_byte_image const& im, double scale) {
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
  watershedSegmentation(in, out, scale);

  vil_byte_image im_out(im.ni(), im.nj(), 1, 1);
  for (int y = 0; y < h; ++y) std::memcpy(&im_out(0, y), out[y], static_cast<std::size_t>(w));
  return im_out;
}
