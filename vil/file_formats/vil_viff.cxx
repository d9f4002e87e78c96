// Khoros 1 VIFF images (.viff, .xv), read and write. A 1024-byte header (identifier 0xAB,
// file type 1, release 1, version 3, a byte-order code, then 4-byte fields in that order) is
// followed by the colour maps, the explicit locations and the image data, band after band.
// See the Khoros 1.0 viff.h definitions of the xvimage header.
//
// The reader delivers one plane per band, top row first, uncompressed data with implicit
// locations only: bits as bool, bytes as 8-bit unsigned, Khoros shorts and ints as 16- and
// 32-bit signed, floats and doubles as floating point. A map the file marks as forced, of
// bytes with one (grey) or three (RGB) columns, is applied to byte data; an optional map is
// skipped and the raw values delivered. The writer stores one band of 8-bit grey, big-endian.
#include <cstring>
#include <string>
#include <type_traits>

#include "vil/file_formats/vil_format_writing.h"
#include "vil/vil_error.h"
#include "vil/vil_file_format.h"
#include "vil/vil_image_view.h"

namespace {

constexpr const char* kFormat = "viff";
constexpr std::size_t kHeaderBytes = 1024;
constexpr unsigned char kSignature[4] = {0xAB, 0x01, 0x01, 0x03};  // identifier, type, release 1.3

enum ByteOrder : unsigned { kBigEndian = 0x02, kDecOrder = 0x04, kLittleEndian = 0x08 };
enum DataType : std::uint32_t {
  kBit = 0,
  kByte = 1,
  kShort = 2,
  kInt = 4,
  kFloat = 5,
  kComplex = 6,
  kDouble = 9,
  kDoubleComplex = 10
};
enum MapScheme : std::uint32_t { kNoMap, kOnePerBand, kCycle, kShared, kGroup };
constexpr std::uint32_t kMapForced = 2;
constexpr std::uint32_t kImplicitLocations = 1, kExplicitLocations = 2;

bool sniff_viff(const vil_stream& s) { return s.starts_with(kSignature, sizeof kSignature); }

struct Header {
  bool big_endian;
  std::uint32_t ni, nj;
  std::uint32_t location_type, location_dim, images, bands;
  std::uint32_t data_type, encoding;
  std::uint32_t map_scheme, map_type, map_columns, map_entries, map_enable;

  bool has_map() const { return map_scheme != kNoMap && map_type != 0; }
  bool floating() const { return data_type == kFloat || data_type == kDouble; }
};

// Bytes of one map cell for a map storage type (1, 2, 4, FLOAT, COMPLEX, DOUBLE); 0 for an
// unknown type.
unsigned map_cell_bytes(std::uint32_t type) {
  static const unsigned bytes[] = {0, 1, 2, 0, 4, 4, 8, 8};
  return type < 8 ? bytes[type] : 0;
}

std::string hex(unsigned value) {
  static const char digits[] = "0123456789ABCDEF";
  return std::string("0x") + digits[value >> 4 & 15] + digits[value & 15];
}

Header read_header(vil_stream_cursor& in, const vil_stream& s) {
  in.require(kHeaderBytes, "the header");
  const unsigned char* d = s.data();
  if (std::memcmp(d, kSignature, sizeof kSignature) != 0)
    vil_fail(kFormat, "not a Khoros 1 VIFF file (release " + std::to_string(d[2]) + ", version " +
                          std::to_string(d[3]) + ")");
  const unsigned order = d[4];
  if (order != kBigEndian && order != kDecOrder && order != kLittleEndian)
    vil_fail(kFormat, "unsupported VIFF byte order " + hex(order));
  Header h{};
  h.big_endian = order == kBigEndian;
  auto field = [&] { return h.big_endian ? in.u32be() : in.u32le(); };
  in.seek(520);
  h.ni = field();
  h.nj = field();
  in.seek(548);
  h.location_type = field();
  h.location_dim = field();
  h.images = field();
  h.bands = field();
  h.data_type = field();
  h.encoding = field();
  h.map_scheme = field();
  h.map_type = field();
  h.map_columns = field();
  h.map_entries = field();
  in.skip(4);  // map_subrow_size
  h.map_enable = field();
  in.seek(kHeaderBytes);

  switch (h.data_type) {
    case kBit:
    case kByte:
    case kShort:
    case kInt:
    case kFloat:
    case kDouble:
      break;
    case kComplex:
    case kDoubleComplex:
      vil_fail(kFormat, "complex VIFF data (storage type " + std::to_string(h.data_type) +
                            ") not supported");
    default:
      vil_fail(kFormat, "invalid data storage type " + std::to_string(h.data_type));
  }
  // DEC order means VAX floating point, which is not IEEE.
  if (order == kDecOrder && h.floating())
    vil_fail(kFormat, "unsupported VIFF byte order 0x04 (VAX) for floating-point data");
  if (h.encoding != 0)
    vil_fail(kFormat,
             "compressed VIFF not supported (encoding scheme " + std::to_string(h.encoding) + ")");
  if (h.location_type == kExplicitLocations)
    vil_fail(kFormat, "explicit pixel locations not supported");
  if (h.location_type != kImplicitLocations)
    vil_fail(kFormat, "invalid location type " + std::to_string(h.location_type));
  if (h.location_dim != 0)
    vil_fail(kFormat,
             "implicit locations with location dimension " + std::to_string(h.location_dim));
  if (h.images == 0) vil_fail(kFormat, "the file holds no image");
  if (h.bands == 0) vil_fail(kFormat, "bad band count 0");
  if (h.map_scheme > kGroup)
    vil_fail(kFormat, "invalid map scheme " + std::to_string(h.map_scheme));
  if (h.map_type != 0 && map_cell_bytes(h.map_type) == 0)
    vil_fail(kFormat, "invalid map storage type " + std::to_string(h.map_type));
  return h;
}

// a * b, or the largest value when the product does not fit.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t p;
  return __builtin_mul_overflow(a, b, &p) ? ~std::uint64_t{0} : p;
}

std::uint64_t map_bytes(const Header& h) {
  if (!h.has_map()) return 0;
  const bool per_band = h.map_scheme == kOnePerBand || h.map_scheme == kCycle;
  std::uint64_t cells = saturating_product(h.map_columns, h.map_entries);
  if (per_band) cells = saturating_product(cells, h.bands);
  return saturating_product(cells, map_cell_bytes(h.map_type));
}

// The map is applied only when the file forces it; optional maps are skipped.
bool applies_map(const Header& h) {
  if (!h.has_map() || h.map_enable != kMapForced) return false;
  const bool usable = h.data_type == kByte && h.map_type == kByte && h.map_entries >= 1 &&
                      (h.map_scheme == kOnePerBand || h.map_scheme == kShared) &&
                      (h.map_columns == 1 || (h.map_columns == 3 && h.bands == 1));
  if (!usable)
    vil_fail(kFormat, "forced map not supported (scheme " + std::to_string(h.map_scheme) +
                          ", storage type " + std::to_string(h.map_type) + ", " +
                          std::to_string(h.map_columns) + " columns, " +
                          std::to_string(h.map_entries) + " entries, data storage type " +
                          std::to_string(h.data_type) + ", " + std::to_string(h.bands) + " bands)");
  return true;
}

template <class T>
T sample_at(const unsigned char* p, bool big_endian) {
  static_assert(sizeof(T) <= 8, "samples of at most 8 bytes");
  std::uint64_t bits = 0;
  for (std::size_t k = 0; k < sizeof(T); ++k)
    bits = bits << 8 | p[big_endian ? k : sizeof(T) - 1 - k];
  // Same-sized unsigned bits reinterpreted: two's complement integers and IEEE floats alike.
  using Bits = std::conditional_t<
      sizeof(T) == 1, std::uint8_t,
      std::conditional_t<sizeof(T) == 2, std::uint16_t,
                         std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
  const Bits raw = static_cast<Bits>(bits);
  T value;
  std::memcpy(&value, &raw, sizeof value);
  return value;
}

template <class T>
vil_image_view_base_sptr read_samples(const unsigned char* p, const Header& h) {
  auto view = std::make_shared<vil_image_view<T>>(h.ni, h.nj, h.bands);
  const std::size_t n = static_cast<std::size_t>(h.ni) * h.nj * h.bands;
  T* out = view->top_left_ptr();
  for (std::size_t k = 0; k < n; ++k, p += sizeof(T)) out[k] = sample_at<T>(p, h.big_endian);
  return view;
}

// Bits as stored, the least significant bit of each byte leftmost, rows padded to whole bytes.
vil_image_view_base_sptr read_bits(const unsigned char* p, const Header& h) {
  auto view = std::make_shared<vil_image_view<bool>>(h.ni, h.nj, h.bands);
  const std::size_t row = (static_cast<std::size_t>(h.ni) + 7) / 8;
  for (unsigned b = 0; b < h.bands; ++b)
    for (unsigned j = 0; j < h.nj; ++j, p += row)
      for (unsigned i = 0; i < h.ni; ++i) (*view)(i, j, b) = (p[i / 8] >> (i % 8)) & 1;
  return view;
}

// Maps are stored column after column: all entries of column 0, then column 1, ...
vil_image_view_base_sptr read_mapped(const unsigned char* map, const unsigned char* p,
                                     const Header& h) {
  const unsigned columns = h.map_columns;
  auto view = std::make_shared<vil_image_view<vxl_byte>>(h.ni, h.nj, columns == 3 ? 3 : h.bands);
  for (unsigned b = 0; b < h.bands; ++b) {
    const std::size_t own = h.map_scheme == kOnePerBand ? b : 0;
    const unsigned char* m = map + own * columns * std::size_t{h.map_entries};
    for (unsigned j = 0; j < h.nj; ++j)
      for (unsigned i = 0; i < h.ni; ++i) {
        const unsigned index = *p++;
        const std::size_t entry = index < h.map_entries ? index : 0;
        for (unsigned c = 0; c < columns; ++c)
          (*view)(i, j, columns == 3 ? c : b) = m[c * std::size_t{h.map_entries} + entry];
      }
  }
  return view;
}

vil_image_view_base_sptr read_viff(const vil_stream& s) {
  vil_stream_cursor in(s, kFormat);
  const Header h = read_header(in, s);
  static const unsigned sample_bytes[] = {1, 1, 2, 0, 4, 4, 0, 0, 0, 8};
  // Checks the pixel limit and the memory the delivered view needs.
  vil_image_bytes(kFormat, h.ni, h.nj, h.bands, sample_bytes[h.data_type]);
  const std::uint64_t band_bytes = h.data_type == kBit
                                       ? (std::uint64_t{h.ni} + 7) / 8 * h.nj
                                       : std::uint64_t{h.ni} * h.nj * sample_bytes[h.data_type];
  const std::uint64_t image_bytes = saturating_product(band_bytes, h.bands);
  const std::uint64_t maps = map_bytes(h);
  if (maps > in.remaining())
    vil_fail(kFormat, "file ends early: maps of " + std::to_string(maps) + " bytes, " +
                          std::to_string(in.remaining()) + " left");
  if (image_bytes > in.remaining() - maps)
    vil_fail(kFormat, "file ends early: image data of " + std::to_string(image_bytes) +
                          " bytes after the maps, " + std::to_string(in.remaining() - maps) +
                          " left");
  const bool mapped = applies_map(h);
  const unsigned char* map = in.take(static_cast<std::size_t>(maps));
  const unsigned char* data = in.take(static_cast<std::size_t>(image_bytes));
  if (mapped) return read_mapped(map, data, h);
  switch (h.data_type) {
    case kBit:
      return read_bits(data, h);
    case kByte:
      return read_samples<vxl_byte>(data, h);
    case kShort:
      return read_samples<vxl_int_16>(data, h);
    case kInt:
      return read_samples<vxl_int_32>(data, h);
    case kFloat:
      return read_samples<float>(data, h);
    default:
      return read_samples<double>(data, h);
  }
}

std::vector<unsigned char> write_viff(const vil_image_view_base& base) {
  const vil_image_view<vxl_byte>& v = vil_grey_byte_view(kFormat, base);
  const std::size_t bytes = vil_image_bytes(kFormat, v.ni(), v.nj(), 1, 1);
  std::vector<unsigned char> out(kHeaderBytes + bytes, 0);
  std::memcpy(out.data(), kSignature, sizeof kSignature);
  out[4] = kBigEndian;
  vil_put_be(out, 520, v.ni(), 4);
  vil_put_be(out, 524, v.nj(), 4);
  vil_put_be(out, 532, 0xFFFFFFFF, 4);  // startx, starty: not a sub-image
  vil_put_be(out, 536, 0xFFFFFFFF, 4);
  vil_put_be(out, 540, 0x3F800000, 4);  // pixel size 1.0 by 1.0
  vil_put_be(out, 544, 0x3F800000, 4);
  vil_put_be(out, 548, kImplicitLocations, 4);
  vil_put_be(out, 556, 1, 4);  // images
  vil_put_be(out, 560, 1, 4);  // bands
  vil_put_be(out, 564, kByte, 4);
  vil_put_be(out, 592, 1, 4);  // map optional; there is none
  std::size_t at = kHeaderBytes;
  for (unsigned j = 0; j < v.nj(); ++j)
    for (unsigned i = 0; i < v.ni(); ++i) out[at++] = v(i, j);
  return out;
}

}  // namespace

extern const vil_file_format vil_viff_file_format = {kFormat, sniff_viff, read_viff, write_viff};
