// PBM, PGM and PPM (P1 to P6), read and write. A header of ASCII tokens (magic, width,
// height and, but for bitmaps, maxval) is followed by the raster, raw or as plain text.
// See the Netpbm manuals pbm(5), pgm(5), ppm(5).
//
// Samples are delivered as stored, not rescaled: maxval up to 255 gives bytes, above it
// 16-bit samples; bitmaps give bool samples, true for black. PGM and PBM give one plane,
// PPM three planes interleaved pixel by pixel (red first).
#include <string>

#include "vil/vil_error.h"
#include "vil/vil_file_format.h"
#include "vil/vil_image_view.h"

namespace {

constexpr const char* kFormat = "pnm";

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

bool sniff_pnm(const vil_stream& s) {
  const unsigned char* d = s.data();
  return s.size() >= 3 && d[0] == 'P' && d[1] >= '1' && d[1] <= '6' &&
         (is_space(d[2]) || d[2] == '#');
}

// Reads the tokens of the header and the plain raster.
class Scanner {
 public:
  // Starts after the two bytes of the magic.
  explicit Scanner(const vil_stream& s) : data_(s.data()), size_(s.size()) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return size_ - pos_; }
  const unsigned char* here() const { return data_ + pos_; }

  // Skips white space and comments; a comment runs up to and including its line end.
  void skip_space() {
    while (pos_ < size_) {
      if (is_space(data_[pos_])) {
        ++pos_;
      } else if (data_[pos_] == '#') {
        skip_comment();
      } else {
        return;
      }
    }
  }

  // An unsigned decimal number after optional white space; `what` names it in errors.
  std::uint64_t number(const char* what, std::uint64_t max) {
    skip_space();
    if (pos_ == size_)
      vil_fail(kFormat, std::string("invalid header: file ends before the ") + what);
    if (!is_digit(data_[pos_]))
      vil_fail(kFormat, std::string("invalid header: ") + what + " is not a number");
    std::uint64_t value = 0;
    while (pos_ < size_ && is_digit(data_[pos_])) {
      value = value * 10 + (data_[pos_++] - '0');
      if (value > max)
        vil_fail(kFormat,
                 std::string("invalid header: ") + what + " exceeds " + std::to_string(max));
    }
    return value;
  }

  // The single delimiter between header and raw raster: one white-space byte, or a comment
  // whose own line end ends the header.
  void header_end() {
    if (pos_ < size_ && data_[pos_] == '#') {
      skip_comment();
    } else if (pos_ < size_ && is_space(data_[pos_])) {
      ++pos_;
    } else {
      vil_fail(kFormat, "invalid header: no white space after the last number");
    }
  }

  // One plain bitmap pixel: '0' or '1', white space between pixels optional.
  bool bit() {
    skip_space();
    if (pos_ == size_) vil_fail(kFormat, "truncated raster: file ends inside the plain pixels");
    const unsigned char c = data_[pos_++];
    if (c != '0' && c != '1')
      vil_fail(kFormat,
               std::string("plain bitmap pixel '") + static_cast<char>(c) + "' is not 0 or 1");
    return c == '1';
  }

  // One plain sample, at most maxval, followed by white space or the end of the file.
  std::uint32_t sample(std::uint32_t maxval) {
    skip_space();
    if (pos_ == size_) vil_fail(kFormat, "truncated raster: file ends inside the plain samples");
    if (!is_digit(data_[pos_])) vil_fail(kFormat, "plain sample is not a number");
    std::uint64_t value = 0;
    while (pos_ < size_ && is_digit(data_[pos_])) {
      value = value * 10 + (data_[pos_++] - '0');
      if (value > maxval)
        vil_fail(kFormat, "sample value exceeds the maxval " + std::to_string(maxval));
    }
    if (pos_ < size_ && !is_space(data_[pos_]) && data_[pos_] != '#')
      vil_fail(kFormat, "plain sample is not a number");
    return static_cast<std::uint32_t>(value);
  }

 private:
  void skip_comment() {
    while (pos_ < size_ && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
    if (pos_ == size_) vil_fail(kFormat, "invalid header: file ends inside a comment");
    ++pos_;
  }

  const unsigned char* data_;
  std::size_t size_;
  std::size_t pos_ = 2;
};

struct Header {
  char magic;
  unsigned ni, nj, nplanes;
  std::uint32_t maxval;  // 1 for bitmaps
  bool plain() const { return magic <= '3'; }
  bool bitmap() const { return magic == '1' || magic == '4'; }
};

Header read_header(Scanner& in, const vil_stream& s) {
  Header h{};
  h.magic = static_cast<char>(s.data()[1]);
  h.nplanes = (h.magic == '3' || h.magic == '6') ? 3 : 1;
  h.ni = static_cast<unsigned>(in.number("width", 0xffffffffu));
  h.nj = static_cast<unsigned>(in.number("height", 0xffffffffu));
  if (h.ni == 0 || h.nj == 0)
    vil_fail(kFormat, "bad dimension " + std::to_string(h.ni) + " x " + std::to_string(h.nj));
  h.maxval = h.bitmap() ? 1 : static_cast<std::uint32_t>(in.number("maxval", 65535));
  if (h.maxval == 0) vil_fail(kFormat, "invalid header: maxval 0");
  if (!h.plain()) in.header_end();
  return h;
}

void fail_truncated(std::size_t needed, std::size_t present, const char* unit) {
  vil_fail(kFormat, "truncated raster: " + std::to_string(needed) + " " + unit + " needed, " +
                        std::to_string(present) + " bytes present");
}

template <class T>
vil_image_view_base_sptr read_raw(Scanner& in, const Header& h) {
  const std::size_t bytes = vil_image_bytes(kFormat, h.ni, h.nj, h.nplanes, sizeof(T));
  if (bytes > in.remaining()) fail_truncated(bytes, in.remaining(), "bytes");
  auto view = std::make_shared<vil_image_view<T>>(h.ni, h.nj, h.nplanes, h.nplanes);
  T* out = view->top_left_ptr();
  const unsigned char* p = in.here();
  const std::size_t samples = bytes / sizeof(T);
  for (std::size_t k = 0; k < samples; ++k) {
    const std::uint32_t v = sizeof(T) == 2 ? std::uint32_t{p[2 * k]} << 8 | p[2 * k + 1] : p[k];
    if (v > h.maxval)
      vil_fail(kFormat, "sample value " + std::to_string(v) + " exceeds the maxval " +
                            std::to_string(h.maxval));
    out[k] = static_cast<T>(v);
  }
  return view;
}

vil_image_view_base_sptr read_raw_bitmap(Scanner& in, const Header& h) {
  vil_image_bytes(kFormat, h.ni, h.nj, 1, 1);
  const std::size_t row = (static_cast<std::size_t>(h.ni) + 7) / 8;
  const std::size_t bytes = row * h.nj;
  if (bytes > in.remaining()) fail_truncated(bytes, in.remaining(), "bytes");
  auto view = std::make_shared<vil_image_view<bool>>(h.ni, h.nj);
  const unsigned char* p = in.here();
  for (unsigned j = 0; j < h.nj; ++j)
    for (unsigned i = 0; i < h.ni; ++i) (*view)(i, j) = (p[j * row + i / 8] >> (7 - i % 8)) & 1;
  return view;
}

template <class T>
vil_image_view_base_sptr read_plain(Scanner& in, const Header& h) {
  const std::size_t samples = vil_image_bytes(kFormat, h.ni, h.nj, h.nplanes, 1);
  // Every plain sample takes at least one byte, so the file bounds the allocation.
  if (samples > in.remaining()) fail_truncated(samples, in.remaining(), "samples");
  auto view = std::make_shared<vil_image_view<T>>(h.ni, h.nj, h.nplanes, h.nplanes);
  T* out = view->top_left_ptr();
  for (std::size_t k = 0; k < samples; ++k)
    out[k] = static_cast<T>(h.bitmap() ? in.bit() : in.sample(h.maxval));
  return view;
}

vil_image_view_base_sptr read_pnm(const vil_stream& s) {
  Scanner in(s);
  const Header h = read_header(in, s);
  if (h.bitmap()) return h.plain() ? read_plain<bool>(in, h) : read_raw_bitmap(in, h);
  if (h.maxval > 255)
    return h.plain() ? read_plain<vxl_uint_16>(in, h) : read_raw<vxl_uint_16>(in, h);
  return h.plain() ? read_plain<vxl_byte>(in, h) : read_raw<vxl_byte>(in, h);
}

void append(std::vector<unsigned char>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

std::string dimensions(const vil_image_view_base& v) {
  return std::to_string(v.ni()) + " " + std::to_string(v.nj()) + "\n";
}

template <class T>
std::vector<unsigned char> write_samples(const vil_image_view<T>& v) {
  const unsigned np = v.nplanes();
  std::vector<unsigned char> out;
  append(out, std::string(np == 3 ? "P6" : "P5") + "\n" + dimensions(v) +
                  (sizeof(T) == 1 ? "255\n" : "65535\n"));
  out.reserve(out.size() + vil_image_bytes(kFormat, v.ni(), v.nj(), np, sizeof(T)));
  for (unsigned j = 0; j < v.nj(); ++j)
    for (unsigned i = 0; i < v.ni(); ++i)
      for (unsigned p = 0; p < np; ++p) {
        const unsigned value = v(i, j, p);
        if (sizeof(T) == 2) out.push_back(static_cast<unsigned char>(value >> 8));
        out.push_back(static_cast<unsigned char>(value));
      }
  return out;
}

std::vector<unsigned char> write_bitmap(const vil_image_view<bool>& v) {
  std::vector<unsigned char> out;
  append(out, "P4\n" + dimensions(v));
  const std::size_t row = (static_cast<std::size_t>(v.ni()) + 7) / 8;
  const std::size_t start = out.size();
  out.resize(start + vil_image_bytes(kFormat, row, v.nj(), 1, 1), 0);
  for (unsigned j = 0; j < v.nj(); ++j)
    for (unsigned i = 0; i < v.ni(); ++i)
      if (v(i, j)) out[start + j * row + i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
  return out;
}

std::vector<unsigned char> write_pnm(const vil_image_view_base& view) {
  const vil_pixel_format format = view.pixel_format();
  const unsigned np = view.nplanes();
  if (format == VIL_PIXEL_FORMAT_BOOL && np == 1)
    return write_bitmap(static_cast<const vil_image_view<bool>&>(view));
  if (format == VIL_PIXEL_FORMAT_BYTE && (np == 1 || np == 3))
    return write_samples(static_cast<const vil_image_view<vxl_byte>&>(view));
  if (format == VIL_PIXEL_FORMAT_UINT_16 && (np == 1 || np == 3))
    return write_samples(static_cast<const vil_image_view<vxl_uint_16>&>(view));
  vil_fail(kFormat, "cannot store " + std::to_string(np) + " planes of " +
                        vil_pixel_format_name(format) + " samples");
}

}  // namespace

extern const vil_file_format vil_pnm_file_format = {kFormat, sniff_pnm, read_pnm, write_pnm};
