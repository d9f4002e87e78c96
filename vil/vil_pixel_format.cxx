/*
 * Answers questions about a pixel format from one constant table. The public functions share a
 * bounds-checked lookup and each return one field of the row found. A new enum value needs its row
 * at the same position, or later formats read the wrong traits.
 */
#include "vil/vil_pixel_format.h"

namespace {

// The size covers a whole pixel, so it equals components times the component's size: rgb uint16 is
// 3 x 2 = 6 bytes.
struct FormatTraits {
  const char* name;
  std::size_t size;
  vil_pixel_format component;
  unsigned components;
};

// Indexed by vil_pixel_format, in the enum's order.
constexpr FormatTraits kTraits[] = {
    {"unknown", 0, VIL_PIXEL_FORMAT_UNKNOWN, 1},
    {"bool", sizeof(bool), VIL_PIXEL_FORMAT_BOOL, 1},
    {"byte", 1, VIL_PIXEL_FORMAT_BYTE, 1},
    {"sbyte", 1, VIL_PIXEL_FORMAT_SBYTE, 1},
    {"uint16", 2, VIL_PIXEL_FORMAT_UINT_16, 1},
    {"int16", 2, VIL_PIXEL_FORMAT_INT_16, 1},
    {"uint32", 4, VIL_PIXEL_FORMAT_UINT_32, 1},
    {"int32", 4, VIL_PIXEL_FORMAT_INT_32, 1},
    {"float", 4, VIL_PIXEL_FORMAT_FLOAT, 1},
    {"double", 8, VIL_PIXEL_FORMAT_DOUBLE, 1},
    {"rgb byte", 3, VIL_PIXEL_FORMAT_BYTE, 3},
    {"rgba byte", 4, VIL_PIXEL_FORMAT_BYTE, 4},
    {"rgb uint16", 6, VIL_PIXEL_FORMAT_UINT_16, 3},
    {"rgba uint16", 8, VIL_PIXEL_FORMAT_UINT_16, 4},
};

// A value outside the table gets the unknown row, so callers see size 0 and one component.
const FormatTraits& traits(vil_pixel_format format) {
  const auto index = static_cast<std::size_t>(format);
  return index < sizeof kTraits / sizeof kTraits[0] ? kTraits[index] : kTraits[0];
}

}  // namespace

const char* vil_pixel_format_name(vil_pixel_format format) { return traits(format).name; }

std::size_t vil_pixel_format_sizeof(vil_pixel_format format) { return traits(format).size; }

vil_pixel_format vil_pixel_format_component_format(vil_pixel_format format) {
  return traits(format).component;
}

unsigned vil_pixel_format_num_components(vil_pixel_format format) {
  return traits(format).components;
}
