// NITF 2.0 and 2.1 (and NSIF 1.0, laid out as 2.1), read only: MIL-STD-2500A and
// MIL-STD-2500C. A file header of fixed-width ASCII fields gives the lengths of the segments
// that follow it; the first image segment is read: its subheader, then uncompressed pixel
// data (IC NC, or NM with a block mask) cut into blocks, with the bands arranged by IMODE
// B, P, R or S. Samples are big-endian.
//
// Delivered: one plane per band in file band order, top row first, in the sample type of
// PVTYPE and NBPP (INT 8 bytes, INT 16 uint16, SI 16 int16, R 32 float, ...). Samples with
// fewer actual bits (ABPP) than stored bits (NBPP) are brought to their value: shifted down
// when left-justified, masked (or sign-extended) when right-justified. One band of IREP
// RGB/LUT with three LUTs is delivered through the LUT as three byte planes R, G, B; other
// LUTs are ignored and the stored values delivered. Blocks a mask marks as absent hold the
// pad pixel value, or 0 without one.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "vil/vil_error.h"
#include "vil/vil_file_format.h"
#include "vil/vil_image_view.h"

namespace {

constexpr const char* kFormat = "nitf";
constexpr std::uint64_t kAbsentBlock = 0xffffffffu;

std::string str(std::uint64_t v) { return std::to_string(v); }

// a * b, failing with the reason when the product does not fit in 64 bits.
std::uint64_t mul(std::uint64_t a, std::uint64_t b, const char* what) {
  std::uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) vil_fail(kFormat, std::string(what) + " is too large");
  return r;
}

// Fixed-width fields of one part of the file (the file header, an image subheader, the
// mask table). Every read is checked against the end of that part, and names the field.
class Fields {
 public:
  Fields(const unsigned char* data, std::size_t size, std::string part)
      : data_(data), size_(size), part_(std::move(part)) {}

  std::size_t position() const { return pos_; }
  std::size_t size() const { return size_; }
  void seek(std::size_t pos) { pos_ = pos; }
  // Valid when at least one byte is left.
  const unsigned char* here() const { return data_ + pos_; }

  const unsigned char* take(std::uint64_t n, const char* field) {
    if (pos_ > size_ || n > size_ - pos_)
      vil_fail(kFormat, part_ + " (" + str(size_) + " bytes) ends inside " + field + " at offset " +
                            str(pos_));
    const unsigned char* p = data_ + pos_;
    pos_ += static_cast<std::size_t>(n);
    return p;
  }

  std::string text(std::size_t n, const char* field) {
    const unsigned char* p = take(n, field);
    return std::string(reinterpret_cast<const char*>(p), n);
  }

  // A right-justified decimal field: digits, optionally padded with spaces on either side.
  std::uint64_t number(std::size_t n, const char* field) {
    const std::string t = text(n, field);
    std::size_t b = t.find_first_not_of(' '), e = t.find_last_not_of(' ');
    bool ok = b != std::string::npos;
    std::uint64_t v = 0;
    for (std::size_t i = b; ok && i <= e; ++i) {
      ok = t[i] >= '0' && t[i] <= '9';
      v = v * 10 + static_cast<unsigned>(t[i] - '0');
    }
    if (!ok)
      vil_fail(kFormat, std::string("field ") + field + " '" + printable(t) + "' is not a number");
    return v;
  }

  std::uint64_t u(std::size_t n, const char* field) {
    const unsigned char* p = take(n, field);
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
  }

 private:
  static std::string printable(std::string t) {
    for (char& c : t)
      if (c < 0x20 || c > 0x7e) c = '?';
    return t;
  }

  const unsigned char* data_;
  std::size_t size_;
  std::string part_;
  std::size_t pos_ = 0;
};

struct Image {
  bool v20 = false;
  std::uint64_t nrows = 0, ncols = 0;
  std::string pvtype, irep, ic;
  unsigned abpp = 0, nbpp = 0;
  char pjust = 'R';
  std::uint64_t nbands = 0;
  unsigned nluts = 0;  // of the first band
  std::uint64_t nelut = 0;
  const unsigned char* lut = nullptr;  // nluts tables of nelut entries
  char imode = 'B';
  std::uint64_t nbpr = 0, nbpc = 0, nppbh = 0, nppbv = 0;
  const unsigned char* data = nullptr;  // the image segment's data
  std::uint64_t li = 0;
};

// Checks the ENCRYP field at `encryp` and returns how far the fields after it are moved: in
// 2.0 a downgrade field of "999998" is followed by a 40-byte downgrade event.
std::size_t security_fields(Fields& f, bool v20, std::size_t downgrade, const char* downgrade_name,
                            std::size_t encryp, const char* what) {
  std::size_t c = 0;
  if (v20) {
    f.seek(downgrade);
    if (f.text(6, downgrade_name) == "999998") c = 40;
  }
  f.seek(encryp + c);
  if (f.text(1, "ENCRYP") != "0")
    vil_fail(kFormat, std::string("encrypted ") + what + " (ENCRYP is not 0)");
  return c;
}

// The file header up to the first image's lengths; returns the offset of its subheader.
std::uint64_t read_file_header(const vil_stream& s, Image& im, std::uint64_t& lish) {
  Fields f(s.data(), s.size(), "file header");
  const std::string version = f.text(9, "FHDR/FVER");
  if (version == "NITF02.00") {
    im.v20 = true;
  } else if (version != "NITF02.10" && version != "NSIF01.00") {
    vil_fail(kFormat, "unsupported NITF version " + version);
  }
  const std::size_t c = security_fields(f, im.v20, 280, "FSDWNG", 296, "file");
  f.seek(342 + c);
  f.number(12, "FL");  // the real size is what counts
  const std::uint64_t hl = f.number(6, "HL");
  const std::uint64_t numi = f.number(3, "NUMI");
  if (numi == 0) vil_fail(kFormat, "the file holds no image (NUMI 0)");
  if (hl < 363 + c + 16 * numi || hl > s.size())
    vil_fail(kFormat, "file header length HL " + str(hl) + " does not fit NUMI " + str(numi) +
                          " and the file size " + str(s.size()));
  Fields table(s.data(), static_cast<std::size_t>(hl), "file header");
  table.seek(363 + c);
  lish = table.number(6, "LISH1");
  im.li = table.number(10, "LI1");
  // Segments follow the header back to back; the first image's come first.
  if (lish > s.size() - hl || im.li > s.size() - hl - lish)
    vil_fail(kFormat, "image segment (subheader " + str(lish) + " bytes at offset " + str(hl) +
                          ", data " + str(im.li) + " bytes) lies beyond the end of the file (" +
                          str(s.size()) + " bytes)");
  im.data = s.data() + hl + lish;
  return hl;
}

bool all_digits(const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] < '0' || p[i] > '9') return false;
  return true;
}

void read_subheader(Fields& f, Image& im) {
  if (f.text(2, "IM") != "IM") vil_fail(kFormat, "image subheader does not start with IM");
  const std::size_t c = security_fields(f, im.v20, 284, "ISDWNG", 290, "image");
  f.seek(333 + c);
  im.nrows = f.number(8, "NROWS");
  im.ncols = f.number(8, "NCOLS");
  im.pvtype = f.text(3, "PVTYPE");
  im.irep = f.text(8, "IREP");
  f.text(8, "ICAT");
  im.abpp = static_cast<unsigned>(f.number(2, "ABPP"));
  im.pjust = f.text(1, "PJUST")[0];
  const char icords = f.text(1, "ICORDS")[0];
  // 2.0 uses N for "no coordinates"; in 2.1 N is UTM north and has IGEOLO, though some
  // writers leave it out, so there the 60 bytes must look like UTM digits.
  bool igeolo = icords != ' ';
  if (im.v20) {
    igeolo = igeolo && icords != 'N';
  } else if (icords == 'N' || icords == 'S') {
    igeolo = f.size() >= f.position() + 60 && all_digits(f.here(), 60);
  }
  if (igeolo) f.take(60, "IGEOLO");
  f.take(80 * f.number(1, "NICOM"), "ICOM");
  im.ic = f.text(2, "IC");
  if (im.ic != "NC" && im.ic != "NM") {
    const bool compressed = im.ic == "I1" || (im.ic[0] == 'C' || im.ic[0] == 'M');
    vil_fail(kFormat, (compressed ? "compressed imagery IC=" : "unknown compression code IC=") +
                          im.ic + " is not supported");
  }
  im.nbands = f.number(1, "NBANDS");
  if (im.nbands == 0 && !im.v20) im.nbands = f.number(5, "XBANDS");
  if (im.nbands == 0) vil_fail(kFormat, "image has no bands");
  for (std::uint64_t b = 0; b < im.nbands; ++b) {
    f.take(2 + 6 + 1 + 3, "IREPBAND/ISUBCAT/IFC/IMFLT");
    const unsigned nluts = static_cast<unsigned>(f.number(1, "NLUTS"));
    if (nluts > 4) vil_fail(kFormat, "band " + str(b + 1) + " has NLUTS " + str(nluts));
    if (nluts == 0) continue;
    const std::uint64_t nelut = f.number(5, "NELUT");
    if (nelut == 0) vil_fail(kFormat, "band " + str(b + 1) + " has NELUT 0");
    const unsigned char* lut = f.take(nluts * nelut, "LUTD");
    if (b == 0) {
      im.nluts = nluts;
      im.nelut = nelut;
      im.lut = lut;
    }
  }
  if (f.text(1, "ISYNC") != "0") vil_fail(kFormat, "invalid ISYNC (not 0)");
  im.imode = f.text(1, "IMODE")[0];
  if (im.imode != 'B' && im.imode != 'P' && im.imode != 'R' && im.imode != 'S')
    vil_fail(kFormat, std::string("invalid IMODE '") + im.imode + "'");
  im.nbpr = f.number(4, "NBPR");
  im.nbpc = f.number(4, "NBPC");
  im.nppbh = f.number(4, "NPPBH");
  im.nppbv = f.number(4, "NPPBV");
  im.nbpp = static_cast<unsigned>(f.number(2, "NBPP"));
  f.take(3 + 3 + 10 + 4, "IDLVL/IALVL/ILOC/IMAG");
  for (const char* field : {"UDIDL", "IXSHDL"}) {
    const std::uint64_t n = f.number(5, field);
    if (n > 0 && n < 3) vil_fail(kFormat, std::string("invalid ") + field + " " + str(n));
    f.take(n, "tagged records");
  }
  if (f.position() != f.size())
    vil_fail(kFormat, "image subheader length LISH1 " + str(f.size()) +
                          " does not match its fields (" + str(f.position()) + " bytes)");
}

// Fills in NPPBH and NPPBV of 0 and checks that the blocks cover the image.
void check_geometry(Image& im) {
  const auto fit = [](std::uint64_t& npp, std::uint64_t nb, std::uint64_t n, const char* npp_name,
                      const char* nb_name, const char* n_name) {
    // 0 pixels per block means one block over a side longer than 8192.
    if (npp == 0 && nb == 1 && n > 8192) npp = n;
    if (npp == 0 || nb == 0 || nb * npp < n)
      vil_fail(kFormat, std::string("blocks of ") + npp_name + " " + str(npp) + " times " +
                            nb_name + " " + str(nb) + " do not cover the " + str(n) + " " + n_name);
  };
  fit(im.nppbh, im.nbpr, im.ncols, "NPPBH", "NBPR", "NCOLS");
  fit(im.nppbv, im.nbpc, im.nrows, "NPPBV", "NBPC", "NROWS");
}

// Where the samples of band b of block k start and how they step, from the image data.
struct Layout {
  std::uint64_t s = 0, bsz = 0;  // bytes per sample and per block of one band
  std::uint64_t xs = 0, ys = 0;  // steps between columns and rows
  std::uint64_t blocks = 0;      // NBPR * NBPC

  Layout(const Image& im, std::uint64_t sample_bytes)
      : s(sample_bytes), bsz(im.nppbh * im.nppbv * s), xs(s), blocks(im.nbpr * im.nbpc) {
    // NPPBH and NPPBV are at most 10^8 and NBPR and NBPC below 10^4: no product wraps.
    if (im.imode == 'P') xs = im.nbands * s;
    ys = (im.imode == 'P' || im.imode == 'R' ? im.nbands : 1) * im.nppbh * s;
  }
  // Offset of band b within a block that holds all bands.
  std::uint64_t inner(const Image& im, std::uint64_t b) const {
    switch (im.imode) {
      case 'B':
        return b * bsz;
      case 'P':
        return b * s;
      case 'R':
        return b * im.nppbh * s;
      default:
        return 0;
    }
  }
  // Offset of band b of block k when the blocks are stored without gaps.
  std::uint64_t packed(const Image& im, std::uint64_t k, std::uint64_t b) const {
    if (im.imode == 'S') return (b * blocks + k) * bsz;
    return k * im.nbands * bsz + inner(im, b);
  }
};

// The image data's blocks: packed, or placed by the mask table of IC NM.
class BlockMap {
 public:
  static constexpr std::uint64_t absent = ~std::uint64_t{0};

  BlockMap(const Image& im, const Layout& l) : im_(im), l_(l) {
    const std::uint64_t per_band = mul(l.blocks, im.nbands, "block count");
    const std::uint64_t packed_size = mul(per_band, l.bsz, "image data");
    if (im.ic == "NM") read_mask_table(per_band);
    if (mask_ == nullptr && (start_ > im.li || packed_size > im.li - start_))
      vil_fail(kFormat, "image data is truncated: " + str(start_) + " + " + str(packed_size) +
                            " bytes needed, LI1 is " + str(im.li));
  }

  bool has_pad() const { return has_pad_; }
  std::uint64_t pad() const { return pad_; }

  // Byte offset of the first sample of band b in block k, or `absent`.
  std::uint64_t offset(std::uint64_t k, std::uint64_t b) const {
    if (mask_ == nullptr) return start_ + l_.packed(im_, k, b);
    const unsigned char* r = mask_ + 4 * (per_band_records_ ? b * l_.blocks + k : k);
    const std::uint64_t m = std::uint64_t{r[0]} << 24 | r[1] << 16 | r[2] << 8 | r[3];
    if (m == kAbsentBlock) return absent;
    const std::uint64_t extent = per_band_records_ ? l_.bsz : im_.nbands * l_.bsz;
    if (m > im_.li - start_ || extent > im_.li - start_ - m)
      vil_fail(kFormat, "block " + str(k) + " at mask offset " + str(m) +
                            " lies beyond the image data (LI1 " + str(im_.li) + ")");
    return start_ + m + (per_band_records_ ? 0 : l_.inner(im_, b));
  }

 private:
  void read_mask_table(std::uint64_t per_band) {
    Fields f(im_.data, static_cast<std::size_t>(im_.li), "block mask table");
    start_ = f.u(4, "IMDATOFF");
    const std::uint64_t bmrlnth = f.u(2, "BMRLNTH"), tmrlnth = f.u(2, "TMRLNTH");
    const std::uint64_t tpxcdlnth = f.u(2, "TPXCDLNTH");
    if ((bmrlnth != 0 && bmrlnth != 4) || (tmrlnth != 0 && tmrlnth != 4) || tpxcdlnth > 64)
      vil_fail(kFormat, "invalid block mask table (BMRLNTH " + str(bmrlnth) + ", TMRLNTH " +
                            str(tmrlnth) + ", TPXCDLNTH " + str(tpxcdlnth) + ")");
    has_pad_ = tpxcdlnth > 0;
    pad_ = f.u((tpxcdlnth + 7) / 8, "TPXCD");
    // One record per block, or per block and band for IMODE S. Some writers give every band
    // its own record with IMODE B too; IMDATOFF then tells which table follows.
    const std::uint64_t tables = (bmrlnth + tmrlnth) / 4;
    per_band_records_ = im_.imode == 'S' || (im_.imode == 'B' && tables > 0 && im_.nbands > 1 &&
                                             start_ == f.position() + 4 * tables * per_band);
    const std::uint64_t records = per_band_records_ ? per_band : l_.blocks;
    if (tables > 0 && records > (f.size() - f.position()) / 4 / tables)
      vil_fail(kFormat, "block mask table of " + str(records) + " records is longer than LI1 " +
                            str(im_.li));
    if (bmrlnth) mask_ = f.take(4 * records, "BMR");
    if (tmrlnth) f.take(4 * records, "TMR");
    if (start_ < f.position() || start_ > im_.li)
      vil_fail(kFormat, "IMDATOFF " + str(start_) + " lies outside the image data (LI1 " +
                            str(im_.li) + ")");
  }

  const Image& im_;
  const Layout& l_;
  std::uint64_t start_ = 0;  // IMDATOFF
  const unsigned char* mask_ = nullptr;
  bool per_band_records_ = false;
  bool has_pad_ = false;
  std::uint64_t pad_ = 0;
};

// One stored sample of n bytes, big-endian, brought to its actual bits.
template <class T>
T decode(const unsigned char* p, const Image& im) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v = v << 8 | p[i];
  if constexpr (std::is_integral_v<T>) {
    const unsigned shift = im.nbpp - im.abpp;
    if (shift > 0) {
      const unsigned top = 64 - im.nbpp;  // move the stored value to the top of 64 bits
      std::int64_t sv;
      v <<= top;
      if (im.pjust != 'L') v <<= shift;  // drop the unused high bits
      std::memcpy(&sv, &v, sizeof v);
      const unsigned down = top + shift;
      v = std::is_signed_v<T> ? static_cast<std::uint64_t>(sv >> down) : v >> down;
    }
    return static_cast<T>(v);
  } else {
    using U = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    const U bits = static_cast<U>(v);
    T out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
  }
}

template <class T>
vil_image_view_base_sptr read_pixels(const Image& im) {
  const std::size_t bytes = vil_image_bytes(kFormat, im.ncols, im.nrows, im.nbands, sizeof(T));
  // A mask can leave out any number of blocks, so the file no longer bounds the image.
  if (im.ic == "NM" && bytes / sizeof(T) > vil_max_image_pixels)
    vil_fail(kFormat, "masked image of " + str(bytes / sizeof(T)) + " samples is larger than " +
                          str(vil_max_image_pixels) + " samples");
  // Like run-length data, then, with no bound on the pixels per byte of the file.
  if (im.ic == "NM") vil_check_compressed_size(kFormat, im.ncols, im.nrows, bytes, im.li, 0);
  const Layout l(im, sizeof(T));
  const BlockMap map(im, l);
  const std::uint64_t bx_end = (im.ncols + im.nppbh - 1) / im.nppbh;
  const std::uint64_t by_end = (im.nrows + im.nppbv - 1) / im.nppbv;
  // Every block the image covers is checked before anything is allocated.
  for (std::uint64_t b = 0; b < im.nbands; ++b)
    for (std::uint64_t by = 0; by < by_end; ++by)
      for (std::uint64_t bx = 0; bx < bx_end; ++bx) map.offset(by * im.nbpr + bx, b);

  unsigned char pad_bytes[sizeof(T)];
  for (std::size_t i = 0; i < sizeof(T); ++i)
    pad_bytes[i] = static_cast<unsigned char>(map.pad() >> (8 * (sizeof(T) - 1 - i)));
  const T fill = map.has_pad() ? decode<T>(pad_bytes, im) : T{};

  const unsigned ni = static_cast<unsigned>(im.ncols), nj = static_cast<unsigned>(im.nrows);
  auto view = std::make_shared<vil_image_view<T>>(ni, nj, static_cast<unsigned>(im.nbands));
  for (unsigned b = 0; b < im.nbands; ++b)
    for (unsigned j = 0; j < nj; ++j) {
      const std::uint64_t by = j / im.nppbv, y = j % im.nppbv;
      for (std::uint64_t bx = 0; bx < bx_end; ++bx) {
        const std::uint64_t o = map.offset(by * im.nbpr + bx, b);
        const unsigned i0 = static_cast<unsigned>(bx * im.nppbh);
        const unsigned i1 = static_cast<unsigned>(std::min<std::uint64_t>(ni, i0 + im.nppbh));
        if (o == BlockMap::absent) {
          for (unsigned i = i0; i < i1; ++i) (*view)(i, j, b) = fill;
          continue;
        }
        const unsigned char* p = im.data + o + y * l.ys;
        for (unsigned i = i0; i < i1; ++i, p += l.xs) (*view)(i, j, b) = decode<T>(p, im);
      }
    }
  return view;
}

// One band of indices through its three LUTs into R, G and B byte planes.
vil_image_view_base_sptr apply_lut(const vil_image_view_base_sptr& indices, const Image& im) {
  auto rgb = std::make_shared<vil_image_view<vxl_byte>>(indices->ni(), indices->nj(), 3);
  const auto put = [&](const auto& index) {
    for (unsigned j = 0; j < rgb->nj(); ++j)
      for (unsigned i = 0; i < rgb->ni(); ++i) {
        const std::uint64_t k = index(i, j) < im.nelut ? index(i, j) : 0;
        for (unsigned p = 0; p < 3; ++p) (*rgb)(i, j, p) = im.lut[p * im.nelut + k];
      }
  };
  if (indices->pixel_format() == VIL_PIXEL_FORMAT_BYTE)
    put(static_cast<const vil_image_view<vxl_byte>&>(*indices));
  else
    put(static_cast<const vil_image_view<vxl_uint_16>&>(*indices));
  return rgb;
}

vil_image_view_base_sptr read_nitf(const vil_stream& s) {
  Image im;
  std::uint64_t lish = 0;
  const std::uint64_t hl = read_file_header(s, im, lish);
  Fields sub(s.data() + hl, static_cast<std::size_t>(lish), "image subheader");
  read_subheader(sub, im);
  check_geometry(im);

  const std::string type =
      im.pvtype.substr(0, im.pvtype.find_last_not_of(' ') + 1) + " with NBPP " + str(im.nbpp);
  if (im.abpp < 1 || im.abpp > im.nbpp)
    vil_fail(kFormat, "invalid ABPP " + str(im.abpp) + " for NBPP " + str(im.nbpp));
  if (im.pjust != 'L' && im.pjust != 'R')
    vil_fail(kFormat, std::string("invalid PJUST '") + im.pjust + "'");
  vil_image_view_base_sptr view;
  if (im.pvtype == "INT") {
    if (im.nbpp == 8) view = read_pixels<vxl_byte>(im);
    if (im.nbpp == 16) view = read_pixels<vxl_uint_16>(im);
    if (im.nbpp == 32) view = read_pixels<vxl_uint_32>(im);
  } else if (im.pvtype == "SI ") {
    if (im.nbpp == 8) view = read_pixels<vxl_sbyte>(im);
    if (im.nbpp == 16) view = read_pixels<vxl_int_16>(im);
    if (im.nbpp == 32) view = read_pixels<vxl_int_32>(im);
  } else if (im.pvtype == "R  ") {
    if (im.nbpp == 32) view = read_pixels<float>(im);
    if (im.nbpp == 64) view = read_pixels<double>(im);
  }
  if (!view) vil_fail(kFormat, "unsupported NITF pixel type " + type);
  if (im.irep == "RGB/LUT " && im.nbands == 1 && im.nluts == 3 && im.pvtype == "INT" &&
      im.nbpp <= 16)
    return apply_lut(view, im);
  return view;
}

bool sniff_nitf(const vil_stream& s) {
  // "NITF" or "NSIF" and a version; the reader names versions it does not know.
  return s.size() >= 9 && (s.starts_with("NITF", 4) || s.starts_with("NSIF", 4));
}

}  // namespace

extern const vil_file_format vil_nitf_file_format = {kFormat, sniff_nitf, read_nitf, nullptr};
