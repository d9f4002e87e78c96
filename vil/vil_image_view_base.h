// A view of any pixel type: its size and its pixel format, nothing typed.
#pragma once

#include <memory>

#include "vil/vil_pixel_format.h"

class vil_image_view_base {
 public:
  virtual ~vil_image_view_base();

  unsigned ni() const { return ni_; }
  unsigned nj() const { return nj_; }
  unsigned nplanes() const { return nplanes_; }
  virtual vil_pixel_format pixel_format() const = 0;

 protected:
  vil_image_view_base(unsigned ni, unsigned nj, unsigned nplanes)
      : ni_(ni), nj_(nj), nplanes_(nplanes) {}
  vil_image_view_base(const vil_image_view_base&) = default;
  vil_image_view_base& operator=(const vil_image_view_base&) = default;

  unsigned ni_;
  unsigned nj_;
  unsigned nplanes_;
};

using vil_image_view_base_sptr = std::shared_ptr<vil_image_view_base>;
