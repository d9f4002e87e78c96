// SGI IRIS images (.rgb, .bw, .sgi, .iris), read and write. A 512-byte big-endian header
// (magic 474, storage, bytes per channel, dimension, x/y/z sizes) is followed either by the
// samples verbatim, channel after channel, or by two tables of row offsets and lengths and
// run-length coded rows. See Paul Haeberli, "The SGI Image File Format", version 1.00.
//
// Rows are stored bottom row first; the reader delivers them top row first, one plane per
// channel (grey, or red, green, blue and alpha), 8-bit samples for one byte per channel and
// 16-bit samples for two. The writer stores one plane of 8-bit grey verbatim.
#include <string>

#include "vil/file_formats/vil_format_writing.h"
#include "vil/vil_error.h"
#include "vil/vil_file_format.h"
#include "vil/vil_image_view.h"

namespace {

constexpr const char* kFormat = "iris";
constexpr std::size_t kHeaderBytes = 512;
constexpr std::uint16_t kMagic = 474;

bool sniff_iris(const vil_stream& s) {
  const unsigned char* d = s.data();
  if (s.size() < 6 || d[0] != 0x01 || d[1] != 0xDA) return false;
  const unsigned dimension = d[4] << 8 | d[5];
  return d[2] <= 1 && (d[3] == 1 || d[3] == 2) && dimension >= 1 && dimension <= 3;
}

struct Header {
  bool rle;
  unsigned bpc;  // bytes per sample, 1 or 2
  unsigned ni, nj, nz;
};

Header read_header(vil_stream_cursor& in) {
  in.require(kHeaderBytes, "the header");
  if (in.u16be() != kMagic) vil_fail(kFormat, "bad magic number");
  Header h{};
  const unsigned storage = in.u8();
  h.bpc = in.u8();
  const unsigned dimension = in.u16be();
  h.ni = in.u16be();
  h.nj = in.u16be();
  h.nz = in.u16be();
  if (storage > 1) vil_fail(kFormat, "invalid storage " + std::to_string(storage));
  if (h.bpc != 1 && h.bpc != 2)
    vil_fail(kFormat, "invalid bytes per channel " + std::to_string(h.bpc));
  if (dimension < 1 || dimension > 3)
    vil_fail(kFormat, "invalid dimension " + std::to_string(dimension));
  h.rle = storage == 1;
  // One row of one channel, or one channel: the other sizes in the header do not count.
  if (dimension == 1) h.nj = 1;
  if (dimension < 3) h.nz = 1;
  in.seek(104);
  const std::uint32_t colormap = in.u32be();
  if (colormap != 0)
    vil_fail(kFormat, "colour-mapped/dithered SGI images not supported (colormap " +
                          std::to_string(colormap) + ")");
  if (h.nz == 0 || h.nz > 4)
    vil_fail(kFormat, "unsupported channel count " + std::to_string(h.nz) + " (1 to 4)");
  vil_image_bytes(kFormat, h.ni, h.nj, h.nz, h.bpc);
  in.seek(kHeaderBytes);
  return h;
}

// Row y (counted from the bottom) of channel z in the delivered, top-down view.
template <class T>
T* row_of(vil_image_view<T>& view, const Header& h, unsigned y, unsigned z) {
  return &view(0, h.nj - 1 - y, z);
}

template <class T>
std::uint32_t value_at(const unsigned char* p) {
  return sizeof(T) == 2 ? std::uint32_t{p[0]} << 8 | p[1] : p[0];
}

template <class T>
void read_verbatim(vil_stream_cursor& in, const Header& h, vil_image_view<T>& view) {
  const unsigned char* p = in.take(vil_image_bytes(kFormat, h.ni, h.nj, h.nz, h.bpc));
  for (unsigned z = 0; z < h.nz; ++z)
    for (unsigned y = 0; y < h.nj; ++y) {
      T* row = row_of(view, h, y, z);
      for (unsigned x = 0; x < h.ni; ++x, p += sizeof(T)) row[x] = static_cast<T>(value_at<T>(p));
    }
}

[[noreturn]] void fail_row(unsigned y, unsigned z, const std::string& what) {
  vil_fail(kFormat, "corrupt SGI RLE row " + std::to_string(y) + " of channel " +
                        std::to_string(z) + ": " + what);
}

// Decodes one run-length coded row of `length` bytes into exactly ni samples. Every code and
// value is one sample wide (a big-endian word for two bytes per channel, whose low byte is
// the code).
template <class T>
void decode_row(const unsigned char* p, std::size_t length, T* row, unsigned ni, unsigned y,
                unsigned z) {
  const std::size_t values = length / sizeof(T);
  std::size_t k = 0;
  unsigned x = 0;
  while (k < values) {
    const unsigned code = value_at<T>(p + k++ * sizeof(T)) & 0xFF;
    const unsigned count = code & 0x7F;
    if (count == 0) break;
    if (count > ni - x)
      fail_row(y, z,
               "a run of " + std::to_string(count) + " at column " + std::to_string(x) +
                   " passes the row end " + std::to_string(ni));
    const bool literal = code & 0x80;
    if ((literal ? count : 1) > values - k)
      fail_row(y, z, "the run needs more bytes than the row has");
    if (literal) {
      for (unsigned n = 0; n < count; ++n)
        row[x++] = static_cast<T>(value_at<T>(p + k++ * sizeof(T)));
    } else {
      const T v = static_cast<T>(value_at<T>(p + k++ * sizeof(T)));
      for (unsigned n = 0; n < count; ++n) row[x++] = v;
    }
  }
  if (x != ni)
    fail_row(y, z, "ends after " + std::to_string(x) + " of " + std::to_string(ni) + " samples");
}

// The two tables of a run-length coded file, right after the header: where each row's codes
// lie and how long they are, one entry per row and channel.
struct RowTable {
  const vil_stream& s;
  std::size_t rows;

  std::uint64_t entry_at(std::size_t offset) const {
    vil_stream_cursor in(s, kFormat);
    in.seek(offset);
    return in.u32be();
  }
  std::uint64_t start(std::size_t entry) const { return entry_at(kHeaderBytes + 4 * entry); }
  std::uint64_t length(std::size_t entry) const {
    return entry_at(kHeaderBytes + 4 * (rows + entry));
  }
};

// Reads the tables and checks every entry before any pixel memory exists: each row's codes
// lie inside the file, hold whole samples and are long enough to make a full row (repeat
// runs of 127 samples at best). Rows may share codes, so this bounds what a file can claim
// by its tables, not by its size alone.
RowTable read_tables(const vil_stream_cursor& in, const vil_stream& s, const Header& h) {
  const std::uint64_t rows = std::uint64_t{h.nj} * h.nz;
  if (8 * rows > in.remaining())
    vil_fail(kFormat, "offset tables of " + std::to_string(rows) + " rows need " +
                          std::to_string(8 * rows) + " bytes, " + std::to_string(in.remaining()) +
                          " left");
  const RowTable t{s, static_cast<std::size_t>(rows)};
  const std::uint64_t shortest = 2 * ((h.ni + 126) / 127) * h.bpc;
  for (unsigned z = 0; z < h.nz; ++z)
    for (unsigned y = 0; y < h.nj; ++y) {
      const std::size_t entry = static_cast<std::size_t>(z) * h.nj + y;
      const std::uint64_t start = t.start(entry), length = t.length(entry);
      if (start > s.size() || length > s.size() - start)
        fail_row(y, z,
                 std::to_string(length) + " bytes at offset " + std::to_string(start) +
                     " lie outside the file of " + std::to_string(s.size()) + " bytes");
      if (length % h.bpc != 0) fail_row(y, z, "odd length " + std::to_string(length));
      if (length < shortest)
        fail_row(
            y, z,
            std::to_string(length) + " bytes cannot code " + std::to_string(h.ni) + " samples");
    }
  return t;
}

template <class T>
vil_image_view_base_sptr read_samples(vil_stream_cursor& in, const vil_stream& s, const Header& h) {
  if (!h.rle) {
    in.require(vil_image_bytes(kFormat, h.ni, h.nj, h.nz, h.bpc), "the verbatim samples");
    auto view = std::make_shared<vil_image_view<T>>(h.ni, h.nj, h.nz);
    read_verbatim(in, h, *view);
    return view;
  }
  const RowTable t = read_tables(in, s, h);
  // Rows may share their codes: no bound on the pixels per byte of the file.
  vil_check_compressed_size(kFormat, h.ni, h.nj, std::uint64_t{h.ni} * h.nj * h.nz * h.bpc,
                            s.size(), 0);
  auto view = std::make_shared<vil_image_view<T>>(h.ni, h.nj, h.nz);
  for (unsigned z = 0; z < h.nz; ++z)
    for (unsigned y = 0; y < h.nj; ++y) {
      const std::size_t entry = static_cast<std::size_t>(z) * h.nj + y;
      decode_row(s.data() + t.start(entry), static_cast<std::size_t>(t.length(entry)),
                 row_of(*view, h, y, z), h.ni, y, z);
    }
  return view;
}

vil_image_view_base_sptr read_iris(const vil_stream& s) {
  vil_stream_cursor in(s, kFormat);
  const Header h = read_header(in);
  return h.bpc == 2 ? read_samples<vxl_uint_16>(in, s, h) : read_samples<vxl_byte>(in, s, h);
}

std::vector<unsigned char> write_iris(const vil_image_view_base& base) {
  const vil_image_view<vxl_byte>& v = vil_grey_byte_view(kFormat, base);
  if (v.ni() > 65535 || v.nj() > 65535)
    vil_fail(kFormat, "image of " + std::to_string(v.ni()) + " x " + std::to_string(v.nj()) +
                          " pixels exceeds the 65535 x 65535 limit of the format");
  const std::size_t bytes = vil_image_bytes(kFormat, v.ni(), v.nj(), 1, 1);
  std::vector<unsigned char> out(kHeaderBytes + bytes, 0);
  vil_put_be(out, 0, kMagic, 2);
  out[2] = 0;                // verbatim
  out[3] = 1;                // one byte per sample
  vil_put_be(out, 4, 2, 2);  // one channel of rows
  vil_put_be(out, 6, v.ni(), 2);
  vil_put_be(out, 8, v.nj(), 2);
  vil_put_be(out, 10, 1, 2);
  vil_put_be(out, 16, 255, 4);  // PIXMAX; PIXMIN, the name and the colour map stay 0
  std::size_t at = kHeaderBytes;
  for (unsigned y = v.nj(); y-- > 0;)
    for (unsigned x = 0; x < v.ni(); ++x) out[at++] = v(x, y);
  return out;
}

}  // namespace

extern const vil_file_format vil_iris_file_format = {kFormat, sniff_iris, read_iris, write_iris};
