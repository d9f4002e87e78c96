// Sun rasterfiles, read only. A header of eight big-endian 32-bit words (magic 0x59a66a95,
// width, height, depth, data length, type, colour map type, colour map length) is followed by
// the colour map and the rows, top row first, each padded to 16 bits. See SunOS
// rasterfile(5).
//
// Read: depths 1, 8, 24 and 32; types old, standard, byte-encoded (run-length) and RGB;
// colour maps of equal red, green and blue thirds. Mapped pixels give one grey plane when
// every entry is grey, else three planes red, green, blue; depth 8 without a map gives grey;
// depth 1 without a map gives bool samples, true for black (1 is black in this format);
// depths 24 and 32 give red, green, blue, the pad byte of 32-bit pixels dropped. Raw colour
// maps hold nothing to interpret: they are skipped, as are maps of 24- and 32-bit files.
#include <cstdint>
#include <string>
#include <vector>

#include "vil/file_formats/vil_raster_colour.h"
#include "vil/vil_error.h"
#include "vil/vil_file_format.h"
#include "vil/vil_image_view.h"

namespace {

constexpr const char* kFormat = "sunras";
constexpr unsigned char kMagic[4] = {0x59, 0xa6, 0x6a, 0x95};

enum Type : std::uint32_t { kOld = 0, kStandard = 1, kByteEncoded = 2, kFormatRgb = 3 };
enum MapType : std::uint32_t { kNoMap = 0, kEqualRgb = 1, kRawMap = 2 };

bool sniff_sunras(const vil_stream& s) { return s.starts_with(kMagic, sizeof kMagic); }

struct Header {
  std::uint32_t ni, nj, depth, length, type, map_type, map_length;
};

Header read_header(vil_stream_cursor& in) {
  in.require(32, "header");
  in.skip(4);
  Header h;
  h.ni = in.u32be();
  h.nj = in.u32be();
  h.depth = in.u32be();
  h.length = in.u32be();
  h.type = in.u32be();
  h.map_type = in.u32be();
  h.map_length = in.u32be();
  if (h.type > kFormatRgb)
    vil_fail(kFormat, "unsupported Sun raster type " + std::to_string(h.type));
  if (h.depth != 1 && h.depth != 8 && h.depth != 24 && h.depth != 32)
    vil_fail(kFormat, "unsupported Sun raster depth " + std::to_string(h.depth));
  if (h.map_type > kRawMap)
    vil_fail(kFormat, "unsupported colour map type " + std::to_string(h.map_type));
  const std::string length = "colour map length " + std::to_string(h.map_length);
  if (h.map_type == kNoMap && h.map_length != 0)
    vil_fail(kFormat, length + " without a colour map");
  if (h.map_type == kEqualRgb) {
    if (h.map_length % 3 != 0) vil_fail(kFormat, length + " is not a multiple of 3");
    if (h.depth <= 8 && (h.map_length == 0 || h.map_length > 3 * 256))
      vil_fail(kFormat, length + " for " + std::to_string(h.depth) + "-bit pixels");
  }
  return h;
}

// Every three encoded bytes give at most 256 bytes (0x80 n v: n + 1 copies of v).
std::uint64_t max_decoded(std::uint64_t encoded) { return encoded / 3 * 256 + encoded % 3; }

// Undoes the byte encoding of type 2 files: 0x80 0 is one 0x80 byte, 0x80 n v is n + 1
// copies of v, any other byte stands for itself. Runs may cross rows; one that passes the
// end of the image is cut there.
std::vector<unsigned char> decode_bytes(const unsigned char* in, std::size_t length,
                                        std::size_t size) {
  auto truncated = [&](const std::string& given) {
    vil_fail(kFormat, "truncated Sun raster data: " + std::to_string(length) +
                          " encoded bytes give " + given + " of the " + std::to_string(size) +
                          " bytes of the image");
  };
  if (size > max_decoded(length)) truncated("at most " + std::to_string(max_decoded(length)));
  std::vector<unsigned char> out;
  out.reserve(size);
  std::size_t p = 0;
  while (out.size() < size) {
    if (p == length) truncated(std::to_string(out.size()));
    const unsigned char b = in[p++];
    if (b != 0x80) {
      out.push_back(b);
      continue;
    }
    if (p == length) truncated(std::to_string(out.size()));
    const unsigned n = in[p++];
    if (n == 0) {
      out.push_back(0x80);
      continue;
    }
    if (p == length) truncated(std::to_string(out.size()));
    const std::size_t count = n + 1u < size - out.size() ? n + 1u : size - out.size();
    out.insert(out.end(), count, in[p++]);
  }
  return out;
}

vil_palette read_colour_map(const unsigned char* map, std::uint32_t map_length) {
  vil_palette palette(kFormat);
  const std::size_t n = map_length / 3;
  for (std::size_t k = 0; k < n; ++k) palette.add(map[k], map[n + k], map[2 * n + k]);
  return palette;
}

vil_image_view_base_sptr read_sunras(const vil_stream& s) {
  vil_stream_cursor in(s, kFormat);
  const Header h = read_header(in);
  vil_image_bytes(kFormat, h.ni, h.nj, 1, 1);
  const std::size_t stride =
      static_cast<std::size_t>((std::uint64_t{h.ni} * h.depth + 15) / 16 * 2);
  const std::size_t size = stride * h.nj;

  in.require(h.map_length, "colour map");
  const unsigned char* map = in.take(h.map_length);

  // The data length is often 0 or wrong in unencoded files, so only encoded ones use it.
  std::vector<unsigned char> decoded;
  const unsigned char* data;
  if (h.type == kByteEncoded) {
    if (h.length == 0) vil_fail(kFormat, "byte-encoded data of length 0");
    in.require(h.length, "byte-encoded data");
    decoded = decode_bytes(in.take(h.length), h.length, size);
    data = decoded.data();
  } else {
    in.require(size, "pixel data");
    data = in.take(size);
  }
  auto row = [&](unsigned j) { return data + std::size_t{j} * stride; };

  const bool mapped = h.map_type == kEqualRgb && h.depth <= 8;
  if (h.depth == 1 && !mapped) {
    auto view = std::make_shared<vil_image_view<bool>>(h.ni, h.nj);
    for (unsigned j = 0; j < h.nj; ++j)
      for (unsigned i = 0; i < h.ni; ++i) (*view)(i, j) = vil_row_bit(row(j), i) != 0;
    return view;
  }
  if (mapped)
    return read_colour_map(map, h.map_length).apply(h.ni, h.nj, [&](unsigned i, unsigned j) {
      return h.depth == 1 ? vil_row_bit(row(j), i) : unsigned{row(j)[i]};
    });
  if (h.depth == 8) {
    auto view = std::make_shared<vil_image_view<vxl_byte>>(h.ni, h.nj);
    for (unsigned j = 0; j < h.nj; ++j)
      for (unsigned i = 0; i < h.ni; ++i) (*view)(i, j) = row(j)[i];
    return view;
  }
  // Standard pixels are stored B, G, R (X, B, G, R for 32 bits); RGB-type ones R, G, B.
  const unsigned skip = h.depth == 32 ? 1 : 0;
  if (h.type == kFormatRgb)
    return vil_rgb_from_bytes(h.ni, h.nj, row, h.depth / 8, skip, skip + 1, skip + 2);
  return vil_rgb_from_bytes(h.ni, h.nj, row, h.depth / 8, skip + 2, skip + 1, skip);
}

}  // namespace

extern const vil_file_format vil_sunras_file_format = {kFormat, sniff_sunras, read_sunras, nullptr};
