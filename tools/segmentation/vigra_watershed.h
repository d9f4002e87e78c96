// The bridge between the image layer's 8-bit views and VIGRA's images.
#pragma once

#include "tools/segmentation/vil_byte_image.h"
#include "tools/segmentation/watershed_segmentation.h"

// Segments plane 0 of `im` at `scale` and returns the region means as a new one-plane view.
inline vil_byte_image vigra_watershed(vil_byte_image const& im, double scale) {
  vigra::BImage in(im.ni(), im.nj());
  for (unsigned y = 0; y < im.nj(); ++y)
    for (unsigned x = 0; x < im.ni(); ++x) in(x, y) = im(x, y);

  vigra::BImage out(im.ni(), im.nj());
  watershedSegmentation(in, out, scale);

  vil_byte_image im_out(im.ni(), im.nj(), 1, 1);
  for (unsigned y = 0; y < im_out.nj(); ++y)
    for (unsigned x = 0; x < im_out.ni(); ++x) im_out(x, y) = out(x, y);
  return im_out;
}
