// Pixel formats a view can hold, and the traits that tie a C++ pixel type to its format.
#pragma once

#include <cstddef>
#include <cstdint>

using vxl_byte = unsigned char;
using vxl_sbyte = signed char;
using vxl_uint_16 = std::uint16_t;
using vxl_int_16 = std::int16_t;
using vxl_uint_32 = std::uint32_t;
using vxl_int_32 = std::int32_t;

// A pixel of three or four interleaved components, red first.
template <class T>
struct vil_rgb {
  T r, g, b;
};
template <class T>
struct vil_rgba {
  T r, g, b, a;
};

enum vil_pixel_format {
  VIL_PIXEL_FORMAT_UNKNOWN,
  VIL_PIXEL_FORMAT_BOOL,
  VIL_PIXEL_FORMAT_BYTE,
  VIL_PIXEL_FORMAT_SBYTE,
  VIL_PIXEL_FORMAT_UINT_16,
  VIL_PIXEL_FORMAT_INT_16,
  VIL_PIXEL_FORMAT_UINT_32,
  VIL_PIXEL_FORMAT_INT_32,
  VIL_PIXEL_FORMAT_FLOAT,
  VIL_PIXEL_FORMAT_DOUBLE,
  VIL_PIXEL_FORMAT_RGB_BYTE,
  VIL_PIXEL_FORMAT_RGBA_BYTE,
  VIL_PIXEL_FORMAT_RGB_UINT_16,
  VIL_PIXEL_FORMAT_RGBA_UINT_16,
};

// The format's name for diagnostics, e.g. "uint16".
const char* vil_pixel_format_name(vil_pixel_format format);

// Bytes of one pixel of the format (0 for unknown).
std::size_t vil_pixel_format_sizeof(vil_pixel_format format);

// The format of one component: BYTE for RGB_BYTE, the format itself for scalars.
vil_pixel_format vil_pixel_format_component_format(vil_pixel_format format);

// Components per pixel: 3 for RGB formats, 4 for RGBA, 1 otherwise.
unsigned vil_pixel_format_num_components(vil_pixel_format format);

template <class T>
struct vil_pixel_format_of;

#define VIL_PIXEL_FORMAT_OF(T, F) \
  template <>                     \
  struct vil_pixel_format_of<T> { \
    static constexpr vil_pixel_format value = F; \
  }
VIL_PIXEL_FORMAT_OF(bool, VIL_PIXEL_FORMAT_BOOL);
VIL_PIXEL_FORMAT_OF(vxl_byte, VIL_PIXEL_FORMAT_BYTE);
VIL_PIXEL_FORMAT_OF(vxl_sbyte, VIL_PIXEL_FORMAT_SBYTE);
VIL_PIXEL_FORMAT_OF(vxl_uint_16, VIL_PIXEL_FORMAT_UINT_16);
VIL_PIXEL_FORMAT_OF(vxl_int_16, VIL_PIXEL_FORMAT_INT_16);
VIL_PIXEL_FORMAT_OF(vxl_uint_32, VIL_PIXEL_FORMAT_UINT_32);
VIL_PIXEL_FORMAT_OF(vxl_int_32, VIL_PIXEL_FORMAT_INT_32);
VIL_PIXEL_FORMAT_OF(float, VIL_PIXEL_FORMAT_FLOAT);
VIL_PIXEL_FORMAT_OF(double, VIL_PIXEL_FORMAT_DOUBLE);
VIL_PIXEL_FORMAT_OF(vil_rgb<vxl_byte>, VIL_PIXEL_FORMAT_RGB_BYTE);
VIL_PIXEL_FORMAT_OF(vil_rgba<vxl_byte>, VIL_PIXEL_FORMAT_RGBA_BYTE);
VIL_PIXEL_FORMAT_OF(vil_rgb<vxl_uint_16>, VIL_PIXEL_FORMAT_RGB_UINT_16);
VIL_PIXEL_FORMAT_OF(vil_rgba<vxl_uint_16>, VIL_PIXEL_FORMAT_RGBA_UINT_16);
#undef VIL_PIXEL_FORMAT_OF
