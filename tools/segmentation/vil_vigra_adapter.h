// The bridge between the image layer's 8-bit views and VIGRA's 8-bit images.
#pragma once

#include <cstring>
#include <vigra/basicimageview.hxx>
#include <vigra/stdimage.hxx>

#include "tools/segmentation/vil_byte_image.h"

using BImage = vigra::BImage;

// Has segment(in, out) read plane 0 of `im` as the VIGRA image `in` and write the result
// into `out`, a VIGRA image of the same size, and returns `out` as a new one-plane view.
// Where plane 0 lies row after row in memory, `in` is a VIGRA view of it and `out` one of
// the returned view's pixels, so nothing is copied; otherwise `in` is a BImage copy.
template <class Segment>
vil_byte_image segmentFirstPlane(vil_byte_image const& im, Segment&& segment) {
  const int w = static_cast<int>(im.ni());
  const int h = static_cast<int>(im.nj());
  vil_byte_image im_out(im.ni(), im.nj(), 1, 1);
  vigra::BasicImageView<unsigned char> out(im_out.top_left_ptr(), w, h);
  if (im.istep() == 1 && im.jstep() >= w) {
    vigra::BasicImageView<unsigned char> in(im.top_left_ptr(), w, h, im.jstep());
    segment(in, out);
    return im_out;
  }
  // Written in full before it is read, so it needs no zero-filling.
  BImage in(w, h, vigra::SkipInitialization);
  for (int y = 0; y < h; ++y) {
    const vxl_byte* src = &im(0, y);
    unsigned char* dst = in[y];
    for (int x = 0; x < w; ++x) dst[x] = src[x * im.istep()];
  }
  segment(in, out);
  return im_out;
}
