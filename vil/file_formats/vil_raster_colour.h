// Colour delivery shared by the formats that store rows of packed pixels (BMP, Sun raster):
// colour tables for indexed pixels, and bytes of red, green and blue at fixed offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vil/vil_error.h"
#include "vil/vil_image_view.h"

// Bit i of a row of 1-bit pixels, the most significant bit of each byte first.
inline unsigned vil_row_bit(const unsigned char* row, std::size_t i) {
  return (row[i / 8] >> (7 - i % 8)) & 1u;
}

// A colour table. Indexed images become one grey plane when every entry has equal red, green
// and blue, and three interleaved planes red, green, blue otherwise.
class vil_palette {
 public:
  explicit vil_palette(const char* format) : format_(format) {}

  void add(vxl_byte r, vxl_byte g, vxl_byte b) {
    entries_.push_back({r, g, b});
    grey_ = grey_ && r == g && g == b;
  }
  std::size_t size() const { return entries_.size(); }

  // The ni x nj image whose pixel (i, j) is the entry index(i, j). An index beyond the table
  // throws vil_error: reading on would take colours from outside it.
  template <class Index>
  vil_image_view_base_sptr apply(unsigned ni, unsigned nj, Index index) const {
    const unsigned np = grey_ ? 1 : 3;
    auto view = std::make_shared<vil_image_view<vxl_byte>>(ni, nj, np, np);
    for (unsigned j = 0; j < nj; ++j)
      for (unsigned i = 0; i < ni; ++i) {
        const std::size_t k = index(i, j);
        if (k >= entries_.size())
          vil_fail(format_, "colour index " + std::to_string(k) + " at pixel (" +
                                std::to_string(i) + ", " + std::to_string(j) + ") beyond the " +
                                std::to_string(entries_.size()) + " colour table entries");
        for (unsigned p = 0; p < np; ++p) (*view)(i, j, p) = entries_[k].rgb[p];
      }
    return view;
  }

 private:
  struct Entry {
    vxl_byte rgb[3];
  };
  const char* format_;
  std::vector<Entry> entries_;
  bool grey_ = true;
};

// Three interleaved planes red, green, blue from rows of pixels of pixel_bytes bytes each, in
// which the three components sit at byte offsets r, g and b; row(j) gives image row j.
template <class Row>
vil_image_view_base_sptr vil_rgb_from_bytes(unsigned ni, unsigned nj, Row row, unsigned pixel_bytes,
                                            unsigned r, unsigned g, unsigned b) {
  auto view = std::make_shared<vil_image_view<vxl_byte>>(ni, nj, 3, 3);
  for (unsigned j = 0; j < nj; ++j) {
    const unsigned char* p = row(j);
    for (unsigned i = 0; i < ni; ++i, p += pixel_bytes) {
      (*view)(i, j, 0) = p[r];
      (*view)(i, j, 1) = p[g];
      (*view)(i, j, 2) = p[b];
    }
  }
  return view;
}
