// What the format writers share: the grey-image check and big-endian fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vil/vil_error.h"
#include "vil/vil_image_view.h"

// The view as one plane of 8-bit samples; otherwise throws vil_error("<format>: cannot store
// N planes of <type> samples, only one plane of 8-bit grey"), and likewise for a size that
// vil_image_bytes refuses.
inline const vil_image_view<vxl_byte>& vil_grey_byte_view(const char* format,
                                                          const vil_image_view_base& view) {
  if (view.pixel_format() != VIL_PIXEL_FORMAT_BYTE || view.nplanes() != 1)
    vil_fail(format, "cannot store " + std::to_string(view.nplanes()) + " planes of " +
                         vil_pixel_format_name(view.pixel_format()) +
                         " samples, only one plane of 8-bit grey");
  vil_image_bytes(format, view.ni(), view.nj(), 1, 1);
  return static_cast<const vil_image_view<vxl_byte>&>(view);
}

// Stores the low `bytes` bytes of `value` at out[at], most significant first.
inline void vil_put_be(std::vector<unsigned char>& out, std::size_t at, std::uint32_t value,
                       int bytes) {
  for (int k = 0; k < bytes; ++k)
    out[at + k] = static_cast<unsigned char>(value >> (8 * (bytes - 1 - k)));
}
