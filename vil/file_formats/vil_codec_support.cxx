#include "vil/file_formats/vil_codec_support.h"

#include <iostream>

#include "vil/vil_error.h"

std::string vil_codec_one_line(const char* text) {
  std::string line = text ? text : "";
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

void vil_codec_warnings::warn(const char* text) noexcept {
  try {
    const std::string line = vil_codec_one_line(text);
    if (printed_.insert(line).second) std::cerr << prefix_ << ": warning: " << line << std::endl;
  } catch (...) {
    // Out of memory while reporting a warning: the warning is dropped, decoding goes on.
  }
}

const vil_image_view<vxl_byte>& vil_codec_grey_image(const char* format,
                                                     const vil_image_view_base& view) {
  if (view.pixel_format() != VIL_PIXEL_FORMAT_BYTE || view.nplanes() != 1)
    vil_fail(format, "cannot store " + std::to_string(view.nplanes()) + " planes of " +
                         vil_pixel_format_name(view.pixel_format()) +
                         " samples, only one plane of 8-bit grey");
  vil_image_bytes(format, view.ni(), view.nj(), 1, 1);
  return static_cast<const vil_image_view<vxl_byte>&>(view);
}
