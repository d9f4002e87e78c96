// MIT images (.mit), read and write. The format is known only in outline: a header of four
// little-endian 16-bit words (type, bits per pixel, width, height) and then the pixels. This
// layer defines the rest, simply: type 1 is unsigned grey; 8 or 16 bits per pixel; rows top
// to bottom from byte 8, no padding, 16-bit samples little-endian like the header.
//
// There is no magic number, so a stream is taken as MIT only when its header is plausible
// and the stream holds all the pixels it announces; anything else is declined, not refused,
// so that later formats still get their turn.
#include <string>

#include "vil/vil_error.h"
#include "vil/vil_file_format.h"
#include "vil/vil_image_view.h"

namespace {

constexpr const char* kFormat = "mit";
constexpr std::size_t kHeaderBytes = 8;
constexpr unsigned kTypeGrey = 1;

struct Header {
  unsigned type, bits, ni, nj;
  unsigned sample_bytes() const { return bits / 8; }
  std::uint64_t data_bytes() const { return std::uint64_t{ni} * nj * sample_bytes(); }
};

Header header_of(const vil_stream& s) {
  const unsigned char* d = s.data();
  auto word = [d](int k) { return unsigned{d[2 * k]} | unsigned{d[2 * k + 1]} << 8; };
  return {word(0), word(1), word(2), word(3)};
}

bool sniff_mit(const vil_stream& s) {
  if (s.size() < kHeaderBytes) return false;
  const Header h = header_of(s);
  return h.type == kTypeGrey && (h.bits == 8 || h.bits == 16) && h.ni >= 1 && h.nj >= 1 &&
         h.data_bytes() <= s.size() - kHeaderBytes;
}

template <class T>
vil_image_view_base_sptr read_samples(vil_stream_cursor& in, const Header& h) {
  const std::size_t bytes = vil_image_bytes(kFormat, h.ni, h.nj, 1, sizeof(T));
  const unsigned char* p = in.take(bytes);
  auto view = std::make_shared<vil_image_view<T>>(h.ni, h.nj);
  T* out = view->top_left_ptr();
  for (std::size_t k = 0; k < bytes / sizeof(T); ++k, p += sizeof(T))
    out[k] = static_cast<T>(sizeof(T) == 2 ? p[0] | p[1] << 8 : p[0]);
  return view;
}

// The sniff has accepted the stream; the checks are repeated for a direct call.
vil_image_view_base_sptr read_mit(const vil_stream& s) {
  vil_stream_cursor in(s, kFormat);
  in.require(kHeaderBytes, "the header");
  const Header h = header_of(s);
  in.skip(kHeaderBytes);
  if (h.type != kTypeGrey) vil_fail(kFormat, "unknown image type " + std::to_string(h.type));
  if (h.bits != 8 && h.bits != 16)
    vil_fail(kFormat, "unsupported bits per pixel " + std::to_string(h.bits));
  return h.bits == 16 ? read_samples<vxl_uint_16>(in, h) : read_samples<vxl_byte>(in, h);
}

template <class T>
void put_samples(std::vector<unsigned char>& out, const vil_image_view<T>& v) {
  for (unsigned j = 0; j < v.nj(); ++j)
    for (unsigned i = 0; i < v.ni(); ++i) {
      const unsigned value = v(i, j);
      out.push_back(static_cast<unsigned char>(value));
      if (sizeof(T) == 2) out.push_back(static_cast<unsigned char>(value >> 8));
    }
}

std::vector<unsigned char> write_mit(const vil_image_view_base& v) {
  const vil_pixel_format format = v.pixel_format();
  if (v.nplanes() != 1 || (format != VIL_PIXEL_FORMAT_BYTE && format != VIL_PIXEL_FORMAT_UINT_16))
    vil_fail(kFormat, "the MIT format cannot store " + std::to_string(v.nplanes()) + " planes of " +
                          vil_pixel_format_name(format) +
                          " samples, only one plane of 8- or 16-bit grey");
  if (v.ni() > 65535 || v.nj() > 65535)
    vil_fail(kFormat, "the MIT format cannot store an image of " + std::to_string(v.ni()) + " x " +
                          std::to_string(v.nj()) + " pixels, at most 65535 x 65535");
  const unsigned bits = format == VIL_PIXEL_FORMAT_BYTE ? 8 : 16;
  std::vector<unsigned char> out;
  out.reserve(kHeaderBytes + vil_image_bytes(kFormat, v.ni(), v.nj(), 1, bits / 8));
  for (const unsigned word : {kTypeGrey, bits, v.ni(), v.nj()}) {
    out.push_back(static_cast<unsigned char>(word));
    out.push_back(static_cast<unsigned char>(word >> 8));
  }
  if (bits == 8) {
    put_samples(out, static_cast<const vil_image_view<vxl_byte>&>(v));
  } else {
    put_samples(out, static_cast<const vil_image_view<vxl_uint_16>&>(v));
  }
  return out;
}

}  // namespace

extern const vil_file_format vil_mit_file_format = {kFormat, sniff_mit, read_mit, write_mit};
