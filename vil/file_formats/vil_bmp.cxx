// Windows and OS/2 bitmaps (BMP, device-independent bitmap files), read and write. A 14-byte
// file header ("BM", size, pixel data offset) is followed by an info header of 12 bytes
// (OS/2 1.x core header) or 40 to 124 bytes (Windows BITMAPINFOHEADER and its V2 to V5
// extensions, OS/2 2.x), bit masks, a palette and the pixel rows. All fields little-endian.
// See Microsoft's documentation of BITMAPINFOHEADER, BITMAPV5HEADER and "Bitmap Compression".
//
// Read: 1, 4 and 8 bits through a palette (uncompressed, RLE8, RLE4), 16 and 32 bits as
// 5-5-5 / 8-8-8 or through bit fields, 24 bits; rows bottom-up or top-down. Palette images
// give one grey plane when every entry is grey, else three planes red, green, blue; direct
// colour gives red, green, blue, and alpha as a fourth plane when a bit field declares it.
// Written: one plane of 8-bit grey, as 8 bits through a palette of the 256 greys.
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "vil/file_formats/vil_raster_colour.h"
#include "vil/vil_error.h"
#include "vil/file_formats/vil_format_writing.h"
#include "vil/vil_file_format.h"
#include "vil/vil_image_view.h"

namespace {

constexpr const char* kFormat = "bmp";
constexpr std::size_t kFileHeaderSize = 14;

enum Compression : std::uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitfields = 3,
  kAlphaBitfields = 6,
};

bool known_info_header_size(std::uint32_t n) {
  return n == 12 || n == 40 || n == 52 || n == 56 || n == 64 || n == 108 || n == 124;
}

// "BM" and an info header size of one of the known kinds; other two-letter OS/2 kinds
// ("BA", "CI", ...) are not bitmaps of this sort.
bool sniff_bmp(const vil_stream& s) {
  if (s.size() < kFileHeaderSize + 4 || !s.starts_with("BM", 2)) return false;
  vil_stream_cursor in(s, kFormat);
  in.seek(kFileHeaderSize);
  return known_info_header_size(in.u32le());
}

// One colour of a bit-field pixel: the bits `mask` selects, scaled to 8 bits.
class Channel {
 public:
  Channel() = default;
  explicit Channel(std::uint32_t mask) : mask_(mask) {
    if (mask == 0) return;
    while (!(mask >> shift_ & 1)) ++shift_;
    while (bits_ < 32 - shift_ && (mask >> (shift_ + bits_) & 1)) ++bits_;
  }
  std::uint32_t mask() const { return mask_; }
  // Whether the set bits form one run.
  bool contiguous() const {
    const std::uint64_t run = ((std::uint64_t{1} << bits_) - 1) << shift_;
    return run == mask_;
  }
  // Narrow fields repeat their bits to fill the byte (5 bits: v << 3 | v >> 2), so their
  // largest value becomes 255; wide fields keep their top 8 bits.
  vxl_byte value(std::uint32_t pixel) const {
    const std::uint32_t v = (pixel & mask_) >> shift_;
    if (bits_ >= 8) return static_cast<vxl_byte>(v >> (bits_ - 8));
    std::uint32_t out = 0;
    unsigned filled = 0;
    for (; filled < 8; filled += bits_) out = out << bits_ | v;
    return static_cast<vxl_byte>(out >> (filled - 8));
  }

 private:
  std::uint32_t mask_ = 0;
  unsigned shift_ = 0;
  unsigned bits_ = 0;
};

struct Header {
  std::uint32_t info_size = 0;
  std::uint32_t data_offset = 0;
  unsigned ni = 0, nj = 0;
  bool top_down = false;
  unsigned bits = 0;
  std::uint32_t compression = kRgb;
  std::uint32_t colours_used = 0;
  std::uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  std::size_t palette_start = 0;
  std::size_t palette_entry_size = 4;

  bool indexed() const { return bits <= 8; }
  bool run_length() const { return compression == kRle8 || compression == kRle4; }
};

[[noreturn]] void fail_header(const std::string& what) {
  vil_fail(kFormat, "invalid BMP header: " + what);
}

[[noreturn]] void fail_unsupported(const Header& h) {
  vil_fail(kFormat, "unsupported BMP compression/bit depth: compression " +
                        std::to_string(h.compression) + " with " + std::to_string(h.bits) +
                        " bits per pixel");
}

void check_compression(const Header& h) {
  if (h.info_size == 64 && h.compression > kRle4) fail_unsupported(h);  // OS/2 Huffman, RLE24
  if (h.info_size == 12 && (h.bits == 16 || h.bits == 32)) fail_unsupported(h);
  switch (h.compression) {
    case kRgb:
      if (h.bits == 1 || h.bits == 4 || h.bits == 8 || h.bits == 16 || h.bits == 24 || h.bits == 32)
        return;
      break;
    case kRle8:
    case kRle4:
      if (h.bits != (h.compression == kRle8 ? 8u : 4u)) break;
      if (h.top_down) fail_header("a top-down bitmap cannot be run-length compressed");
      return;
    case kBitfields:
    case kAlphaBitfields:
      if (h.bits == 16 || h.bits == 32) return;
      break;
  }
  fail_unsupported(h);
}

std::string hex(std::uint32_t v) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(v));
  return text;
}

// Masks must be non-zero (alpha excepted), one run of bits each, within the pixel and
// disjoint.
void check_masks(const Header& h) {
  const std::uint64_t limit = h.bits == 16 ? 0xffffu : 0xffffffffu;
  for (int c = 0; c < 4; ++c) {
    const std::uint32_t m = h.masks[c];
    if (m == 0 && c == 3) continue;  // no alpha
    if (m == 0 || m > limit || !Channel(m).contiguous())
      vil_fail(kFormat, "bad bit field mask " + hex(m));
    for (int d = 0; d < c; ++d)
      if (m & h.masks[d]) vil_fail(kFormat, "bit field masks overlap");
  }
}

// The masks of bit-field images, or the fixed layout of 16- and 32-bit BI_RGB pixels.
void read_masks(vil_stream_cursor& in, Header& h) {
  if (h.compression == kBitfields || h.compression == kAlphaBitfields) {
    // They sit at offset 54 either way: inside V2+ headers, after a 40-byte one.
    const unsigned count = h.info_size == 40 ? (h.compression == kAlphaBitfields ? 4 : 3)
                                             : (h.info_size >= 56 ? 4 : 3);
    in.seek(kFileHeaderSize + 40);
    in.require(4 * count, "bit field masks");
    for (unsigned c = 0; c < count; ++c) h.masks[c] = in.u32le();
    if (h.info_size == 40) h.palette_start += 4 * count;
    check_masks(h);
  } else if (h.bits == 16) {
    h.masks[0] = 0x7c00, h.masks[1] = 0x03e0, h.masks[2] = 0x001f;
  } else if (h.bits == 32) {
    h.masks[0] = 0xff0000, h.masks[1] = 0xff00, h.masks[2] = 0xff;
  }
}

Header read_header(vil_stream_cursor& in) {
  Header h;
  in.require(kFileHeaderSize + 4, "file header");
  in.seek(10);
  h.data_offset = in.u32le();
  h.info_size = in.u32le();
  if (!known_info_header_size(h.info_size))
    fail_header("unknown info header size " + std::to_string(h.info_size));
  in.require(h.info_size - 4, "info header");
  unsigned planes;
  if (h.info_size == 12) {
    h.ni = in.u16le();
    h.nj = in.u16le();
    planes = in.u16le();
    h.bits = in.u16le();
    h.palette_entry_size = 3;
    if (h.ni == 0 || h.nj == 0)
      fail_header("size " + std::to_string(h.ni) + " x " + std::to_string(h.nj));
  } else {
    const auto width = static_cast<std::int32_t>(in.u32le());
    const auto height = static_cast<std::int32_t>(in.u32le());
    planes = in.u16le();
    h.bits = in.u16le();
    h.compression = in.u32le();
    in.skip(12);  // image size (not to be trusted), resolution
    h.colours_used = in.u32le();
    if (width <= 0) fail_header("width " + std::to_string(width));
    if (height == 0 || height == std::numeric_limits<std::int32_t>::min())
      fail_header("height " + std::to_string(height));
    h.ni = static_cast<unsigned>(width);
    h.top_down = height < 0;
    h.nj = static_cast<unsigned>(h.top_down ? -height : height);
  }
  if (planes != 1) fail_header(std::to_string(planes) + " planes");
  check_compression(h);
  h.palette_start = kFileHeaderSize + h.info_size;
  read_masks(in, h);
  if (h.data_offset < h.palette_start)
    fail_header("pixel data offset " + std::to_string(h.data_offset) +
                " lies inside the headers, which end at " + std::to_string(h.palette_start));
  return h;
}

// Entries present: the declared count (all 2^bits when 0), but no more than fit between the
// headers and the pixel data, where real files sometimes store a short palette.
vil_palette read_palette(vil_stream_cursor& in, const Header& h) {
  if (h.colours_used > 256)
    fail_header(std::to_string(h.colours_used) + " palette entries for " + std::to_string(h.bits) +
                "-bit pixels");
  const std::size_t all = std::size_t{1} << h.bits;
  const std::size_t declared = h.colours_used == 0 || h.colours_used > all ? all : h.colours_used;
  const std::size_t room = (h.data_offset - h.palette_start) / h.palette_entry_size;
  const std::size_t count = declared < room ? declared : room;
  if (count == 0) fail_header(std::to_string(h.bits) + "-bit pixels without a palette");
  in.seek(h.palette_start);
  const unsigned char* p = in.take(count * h.palette_entry_size);
  vil_palette palette(kFormat);
  for (std::size_t k = 0; k < count; ++k, p += h.palette_entry_size) palette.add(p[2], p[1], p[0]);
  return palette;
}

// Stored rows of the uncompressed pixel data; the first stored row is the bottom one unless
// the bitmap is top-down.
class Rows {
 public:
  Rows(vil_stream_cursor& in, const Header& h) : h_(h) {
    const std::uint64_t bits = std::uint64_t{h.ni} * h.bits;
    stride_ = static_cast<std::size_t>((bits + 31) / 32 * 4);
    // Sloppy writers leave out the last row's padding, so only its pixel bytes must be there.
    in.seek(h.data_offset);
    in.require(stride_ * (h.nj - 1) + static_cast<std::size_t>((bits + 7) / 8), "pixel data");
    data_ = in.take(0);
  }
  const unsigned char* operator()(unsigned j) const {
    return data_ + stride_ * (h_.top_down ? j : h_.nj - 1 - j);
  }

 private:
  const Header& h_;
  std::size_t stride_ = 0;
  const unsigned char* data_ = nullptr;
};

// 4-bit pixel k of a run of them: the high nibble first.
unsigned nibble(unsigned byte, std::uint64_t k) { return k % 2 ? byte & 15u : byte >> 4; }

unsigned index_at(const unsigned char* row, unsigned i, unsigned bits) {
  if (bits == 1) return vil_row_bit(row, i);
  if (bits == 4) return nibble(row[i / 2], i);
  return row[i];
}

// A run-length image may have at most this many pixels per byte of its encoded data (full
// runs reach 127.5; line ends, deltas and an early end of bitmap cover more cheaply), or up to
// kRunLengthFreePixels in any case. This keeps a few bytes from claiming gigabytes.
constexpr std::uint64_t kRunLengthPixelsPerByte = 1024;
constexpr std::uint64_t kRunLengthFreePixels = std::uint64_t{1} << 22;

// Decodes RLE8 or RLE4 data into one index per pixel, stored rows bottom first. Pixels the
// data skips (deltas, early line or bitmap ends) keep index 0. Runs may cover the padding of a
// row, as some writers emit it; those pixels are dropped. Anything further is refused.
std::vector<unsigned char> decode_run_length(vil_stream_cursor& in, const Header& h) {
  in.seek(h.data_offset);
  const std::uint64_t pixels = std::uint64_t{h.ni} * h.nj;
  const std::uint64_t allowed = in.remaining() * kRunLengthPixelsPerByte;
  if (pixels > kRunLengthFreePixels && pixels > allowed)
    vil_fail(kFormat, "run-length data of " + std::to_string(in.remaining()) +
                          " bytes is too small for " + std::to_string(h.ni) + " x " +
                          std::to_string(h.nj) + " pixels");
  // Deltas and line and bitmap ends skip pixels for free: no bound beyond the one above.
  vil_check_compressed_size(kFormat, h.ni, h.nj, pixels, in.remaining(), 0);
  const bool rle4 = h.compression == kRle4;
  const std::uint64_t padded = rle4 ? (std::uint64_t{h.ni} + 7) / 8 * 8 : (h.ni + 3ull) / 4 * 4;
  std::vector<unsigned char> out(static_cast<std::size_t>(pixels), 0);
  std::uint64_t x = 0, y = 0;
  auto put = [&](unsigned v) {
    if (y >= h.nj) vil_fail(kFormat, "run-length data runs past the last row");
    if (x >= padded)
      vil_fail(kFormat, "run-length data runs past the end of row " + std::to_string(y));
    if (x < h.ni) out[static_cast<std::size_t>(y * h.ni + x)] = static_cast<unsigned char>(v);
    ++x;
  };
  for (;;) {
    if (in.remaining() == 0) {
      // No end-of-bitmap marker: fine once every row is there, truncation otherwise.
      if (y >= h.nj || (y == h.nj - 1u && x >= h.ni)) return out;
      vil_fail(kFormat, "run-length data ends in row " + std::to_string(y) + " of " +
                            std::to_string(h.nj) + " without an end-of-bitmap marker");
    }
    in.require(2, "run-length data");
    const unsigned n = in.u8(), v = in.u8();
    if (n > 0) {  // encoded run
      for (unsigned k = 0; k < n; ++k) put(rle4 ? nibble(v, k) : v);
    } else if (v == 0) {  // end of line
      x = 0;
      ++y;
    } else if (v == 1) {  // end of bitmap
      return out;
    } else if (v == 2) {  // delta: right, then up
      in.require(2, "run-length delta");
      x += in.u8();
      y += in.u8();
      if (x > padded || y > h.nj) vil_fail(kFormat, "run-length delta moves past the image");
    } else {  // absolute run of v literal pixels, padded to a 16-bit boundary
      const unsigned bytes = rle4 ? (v + 1) / 2 : v;
      in.require(bytes, "run-length literal pixels");
      const unsigned char* p = in.take(bytes);
      for (unsigned k = 0; k < v; ++k) put(rle4 ? nibble(p[k / 2], k) : p[k]);
      if (bytes % 2 && in.remaining() > 0) in.skip(1);
    }
  }
}

vil_image_view_base_sptr read_indexed(vil_stream_cursor& in, const Header& h) {
  const vil_palette palette = read_palette(in, h);
  if (h.run_length()) {
    const std::vector<unsigned char> indices = decode_run_length(in, h);
    return palette.apply(h.ni, h.nj, [&](unsigned i, unsigned j) {
      return indices[(std::size_t{h.nj} - 1 - j) * h.ni + i];
    });
  }
  const Rows rows(in, h);
  return palette.apply(h.ni, h.nj,
                       [&](unsigned i, unsigned j) { return index_at(rows(j), i, h.bits); });
}

// 16- and 32-bit pixels through their masks.
vil_image_view_base_sptr read_bitfields(vil_stream_cursor& in, const Header& h) {
  const Rows rows(in, h);
  const Channel channels[4] = {Channel(h.masks[0]), Channel(h.masks[1]), Channel(h.masks[2]),
                               Channel(h.masks[3])};
  const unsigned np = h.masks[3] ? 4 : 3;
  auto view = std::make_shared<vil_image_view<vxl_byte>>(h.ni, h.nj, np, np);
  for (unsigned j = 0; j < h.nj; ++j) {
    const unsigned char* p = rows(j);
    for (unsigned i = 0; i < h.ni; ++i) {
      std::uint32_t pixel = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
      if (h.bits == 32) pixel |= std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
      p += h.bits / 8;
      for (unsigned c = 0; c < np; ++c) (*view)(i, j, c) = channels[c].value(pixel);
    }
  }
  return view;
}

vil_image_view_base_sptr read_bmp(const vil_stream& s) {
  vil_stream_cursor in(s, kFormat);
  const Header h = read_header(in);
  if (h.data_offset >= s.size())
    fail_header("pixel data offset " + std::to_string(h.data_offset) +
                " lies beyond the end of the file (" + std::to_string(s.size()) + " bytes)");
  vil_image_bytes(kFormat, h.ni, h.nj, 1, 1);
  if (h.indexed()) return read_indexed(in, h);
  if (h.bits == 24) {
    const Rows rows(in, h);
    return vil_rgb_from_bytes(h.ni, h.nj, rows, 3, 2, 1, 0);
  }
  return read_bitfields(in, h);
}

void put16(std::vector<unsigned char>& out, std::uint32_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(std::vector<unsigned char>& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

std::vector<unsigned char> write_bmp(const vil_image_view_base& view) {
  const vil_image_view<vxl_byte>& v = vil_grey_byte_view(kFormat, view);
  const unsigned ni = v.ni(), nj = v.nj();
  vil_image_bytes(kFormat, ni, nj, 1, 1);
  const std::uint64_t stride = (ni + 3ull) / 4 * 4;
  const std::uint64_t offset = kFileHeaderSize + 40 + 256 * 4;
  const std::uint64_t size = offset + stride * nj;
  if (size > 0xffffffffu)
    vil_fail(kFormat, "image of " + std::to_string(ni) + " x " + std::to_string(nj) +
                          " pixels is too large for a BMP file");
  std::vector<unsigned char> out;
  out.reserve(static_cast<std::size_t>(size));
  out.push_back('B');
  out.push_back('M');
  put32(out, static_cast<std::uint32_t>(size));
  put32(out, 0);  // reserved
  put32(out, static_cast<std::uint32_t>(offset));
  put32(out, 40);
  put32(out, ni);
  put32(out, nj);  // positive: bottom row first
  put16(out, 1);   // planes
  put16(out, 8);   // bits per pixel
  put32(out, kRgb);
  put32(out, static_cast<std::uint32_t>(stride * nj));
  put32(out, 0);  // resolution
  put32(out, 0);
  put32(out, 256);                                               // palette entries
  put32(out, 0);                                                 // all of them important
  for (unsigned k = 0; k < 256; ++k) put32(out, k * 0x010101u);  // B, G, R = k; reserved 0
  for (unsigned r = 0; r < nj; ++r) {
    const unsigned j = nj - 1 - r;
    for (unsigned i = 0; i < ni; ++i) out.push_back(v(i, j));
    out.resize(out.size() + static_cast<std::size_t>(stride - ni), 0);
  }
  return out;
}

}  // namespace

extern const vil_file_format vil_bmp_file_format = {kFormat, sniff_bmp, read_bmp, write_bmp};
