// TIFF through libtiff, read and write. See TIFF 6.0 and libtiff's TIFFClientOpen(3tiff),
// TIFFReadEncodedStrip(3tiff) and TIFFReadEncodedTile(3tiff).
//
// The first image of the file is read, from strips or tiles, with contiguous or separate
// planes, in every compression the installed libtiff decodes, with 1 to 4 samples per pixel.
// 8-bit samples give byte planes, 16- and 32-bit integers and 32-bit floats their own pixel
// formats, signed where the file says so, and 1-bit samples bool, true for black as in PBM.
// Min-is-white unsigned samples are turned round so that 0 is black; palette images of 8-bit
// indices expand to RGB; YCbCr is read from JPEG-compressed files, which libtiff converts to
// RGB. Planes come in the file's sample order, rows as stored (the orientation tag is not
// applied). One plane of 8-bit grey is written, compressed
// losslessly with LZW and horizontal differencing.
//
// libtiff reads and writes through procedures over memory: the stream's bytes, or a buffer
// that grows as the file is written. Its messages go through handlers of this file, one line
// each, naming the file.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#include "vil/file_formats/vil_codec_support.h"
#include "vil/file_formats/vil_format_writing.h"
#include "vil/vil_error.h"
#include "vil/vil_file_format.h"
#include "vil/vil_image_view.h"

namespace {

constexpr const char* kFormat = "tiff";
// The largest single allocation libtiff makes for an image the layer accepts: a strip as
// large as the whole image, of 4 samples of 4 bytes.
constexpr tmsize_t kMaxSingleAlloc = static_cast<tmsize_t>(vil_max_image_pixels) * 4 * 4;
// A tile may reach past the image's edges; this much beyond the image's own bytes is allowed.
constexpr std::uint64_t kTileSlack = std::uint64_t{1} << 24;

// Classic TIFF and BigTIFF, little- and big-endian.
bool sniff_tiff(const vil_stream& s) {
  static const unsigned char signatures[4][4] = {
      {'I', 'I', 42, 0}, {'M', 'M', 0, 42}, {'I', 'I', 43, 0}, {'M', 'M', 0, 43}};
  for (const auto& signature : signatures)
    if (s.starts_with(signature, sizeof signature)) return true;
  return false;
}

// libtiff's messages for one file. Errors are held back until the result of the call shows
// whether they were fatal: then the first becomes the diagnostic and the others, which follow
// from it, are dropped; otherwise each counts as a warning.
class Messages {
 public:
  Messages(const std::string& prefix, std::string name)
      : warnings_(prefix), name_(std::move(name)) {}

  void error(const char* module, const char* text) noexcept {
    try {
      if (pending_.size() < kMaxPending) pending_.push_back(join(module, text));
    } catch (...) {
    }
  }
  void warn(const char* module, const char* text) noexcept {
    try {
      if (damages_pixels(module, text)) {
        damaged_ = true;
        error(module, text);
      } else {
        warnings_.warn(join(module, text).c_str());
      }
    } catch (...) {
    }
  }
  // After a libtiff call: throws when it failed, naming what was being done.
  void check(bool ok, const std::string& what) {
    std::vector<std::string> errors;
    errors.swap(pending_);
    if (damaged_) ok = false;
    if (!ok)
      vil_fail(kFormat,
               errors.empty() ? what : what + ": " + vil_one_line(errors[0].c_str()));
    for (const std::string& e : errors) warnings_.warn(e.c_str());
  }
  // Once the image is delivered or the file made.
  void print_warnings() const { warnings_.print(); }

 private:
  static constexpr std::size_t kMaxPending = 16;

  // libjpeg, inside libtiff's JPEG codec, only warns when the data is damaged or ends early
  // and makes up the missing pixels; as in JPEG files, that is an error here.
  static bool damages_pixels(const char* module, const char* text) {
    return module && std::strcmp(module, "JPEGLib") == 0 &&
           (std::strncmp(text, "Premature end of JPEG file", 26) == 0 ||
            (std::strncmp(text, "Corrupt JPEG data", 17) == 0 && !std::strstr(text, "extraneous")));
  }

  // libtiff names the function or the file as the module, and often starts the text with
  // the file's name; the file is named in every line anyway.
  std::string join(const char* module, const char* text) const {
    const std::string own = name_ + ": ";
    if (std::strncmp(text, own.c_str(), own.size()) == 0) text += own.size();
    if (!module || !*module || name_ == module) return text;
    return std::string(module) + ": " + text;
  }

  vil_codec_warnings warnings_;
  std::string name_;
  std::vector<std::string> pending_;
  bool damaged_ = false;
};

void format(char (&text)[512], const char* fmt, va_list ap) {
  if (std::vsnprintf(text, sizeof text, fmt, ap) < 0) std::snprintf(text, sizeof text, "%s", fmt);
}

int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  char text[512];
  format(text, fmt, ap);
  static_cast<Messages*>(user)->error(module, text);
  return 1;  // handled: libtiff's own handler prints nothing
}

int on_warning(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  char text[512];
  format(text, fmt, ap);
  static_cast<Messages*>(user)->warn(module, text);
  return 1;
}

struct Closer {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, Closer>;

// A file in memory for libtiff: the stream's bytes when reading, a growing buffer when
// writing. Positions may lie beyond the end; reads there find nothing.
struct MemoryFile {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  std::vector<unsigned char>* grown = nullptr;  // set when writing
  std::uint64_t position = 0;
};

MemoryFile& file_of(thandle_t handle) { return *static_cast<MemoryFile*>(handle); }

tmsize_t read_proc(thandle_t handle, void* out, tmsize_t n) {
  MemoryFile& f = file_of(handle);
  if (n <= 0 || f.position >= f.size) return 0;
  const std::size_t count = static_cast<std::size_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(n), f.size - f.position));
  std::memcpy(out, f.data + f.position, count);
  f.position += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t write_proc(thandle_t handle, void* in, tmsize_t n) {
  MemoryFile& f = file_of(handle);
  if (!f.grown || n < 0) return -1;
  const std::uint64_t end = f.position + static_cast<std::uint64_t>(n);
  if (end < f.position || end > static_cast<std::uint64_t>(kMaxSingleAlloc)) return -1;
  try {
    if (end > f.grown->size()) f.grown->resize(static_cast<std::size_t>(end));
  } catch (...) {
    return -1;
  }
  std::memcpy(f.grown->data() + f.position, in, static_cast<std::size_t>(n));
  f.data = f.grown->data();
  f.size = f.grown->size();
  f.position = end;
  return n;
}

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  MemoryFile& f = file_of(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = f.position;
  if (whence == SEEK_END) base = f.size;
  // libtiff hands negative relative offsets over as their two's complement.
  f.position = base + offset;
  return f.position;
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t handle) { return file_of(handle).size; }
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

TiffPtr open_tiff(const std::string& name, const char* mode, MemoryFile& file, Messages& m) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) vil_fail(kFormat, "out of memory");
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxSingleAlloc);
  TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, &m);
  TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, &m);
  TiffPtr tif(TIFFClientOpenExt(name.c_str(), mode, &file, read_proc, write_proc, seek_proc,
                                close_proc, size_proc, map_proc, unmap_proc, options));
  TIFFOpenOptionsFree(options);
  return tif;
}

// The first image's layout, as libtiff will deliver it.
struct Layout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 1, bits = 1, sample_format = SAMPLEFORMAT_UINT;
  std::uint16_t planar = PLANARCONFIG_CONTIG, photometric = PHOTOMETRIC_MINISBLACK;
  std::uint16_t compression = COMPRESSION_NONE;
  bool tiled = false;
  // A strip is a block as wide as the image.
  std::uint32_t block_width = 0, block_height = 0;

  bool separate() const { return planar == PLANARCONFIG_SEPARATE && samples > 1; }
  unsigned block_samples() const { return separate() ? 1 : samples; }
  unsigned block_planes() const { return separate() ? samples : 1; }
  std::uint64_t block_row_bytes() const {
    return (std::uint64_t{block_width} * block_samples() * bits + 7) / 8;
  }
  std::uint32_t blocks_across() const { return (width - 1) / block_width + 1; }
  std::uint32_t blocks_down() const { return (height - 1) / block_height + 1; }
};

std::string photometric_name(std::uint16_t photometric) {
  switch (photometric) {
    case PHOTOMETRIC_SEPARATED:
      return "separated (CMYK)";
    case PHOTOMETRIC_YCBCR:
      return "YCbCr without JPEG compression";
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
      return "CIE L*a*b*";
    case PHOTOMETRIC_MASK:
      return "transparency mask";
    default:
      return std::to_string(photometric);
  }
}

// The most bytes a codec makes from one byte of a strip or tile, or 0 where there is no such
// bound (the fax codes, JPEG, LZMA, ZSTD ...).
std::uint64_t max_ratio(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_PACKBITS:
      return 64;  // two bytes repeat one 128 times
    case COMPRESSION_LZW:
      return 4096;  // codes of 9 bits or more, for strings of at most 3840 bytes
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return 1032;  // 258 bytes from a code of two bits
    default:
      return 0;
  }
}

Layout read_layout(TIFF* tif, Messages& m, std::size_t file_size) {
  Layout l;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.sample_format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric))
    l.photometric = l.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  vil_image_bytes(kFormat, l.width, l.height, 1, 1);
  if (l.samples < 1 || l.samples > 4)
    vil_fail(kFormat, "cannot read " + std::to_string(l.samples) + " samples per pixel (1 to 4)");
  if (!TIFFIsCODECConfigured(l.compression))
    vil_fail(kFormat, "compression " + std::to_string(l.compression) +
                          " is not supported by the installed libtiff");

  switch (l.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      break;
    case PHOTOMETRIC_RGB:
      if (l.samples < 3)
        vil_fail(kFormat, "RGB image of " + std::to_string(l.samples) + " samples");
      break;
    case PHOTOMETRIC_PALETTE:
      if (l.samples != 1 || l.bits != 8)
        vil_fail(kFormat, "cannot read palette images of " + std::to_string(l.samples) + " x " +
                              std::to_string(l.bits) + "-bit indices, only 8-bit");
      break;
    case PHOTOMETRIC_YCBCR:
      if (l.compression == COMPRESSION_JPEG) {
        // libtiff's JPEG codec converts to RGB on the fly.
        m.check(TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) == 1,
                "cannot have YCbCr converted to RGB");
        l.photometric = PHOTOMETRIC_RGB;
        break;
      }
      [[fallthrough]];
    default:
      vil_fail(kFormat,
               "cannot read the photometric interpretation " + photometric_name(l.photometric));
  }

  l.tiled = TIFFIsTiled(tif) != 0;
  if (l.tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l.block_width);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &l.block_height);
  } else {
    std::uint32_t rows = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    l.block_width = l.width;
    l.block_height = std::min(std::max<std::uint32_t>(rows, 1), l.height);
  }
  if (l.block_width == 0 || l.block_height == 0)
    vil_fail(kFormat, "bad tile size " + std::to_string(l.block_width) + " x " +
                          std::to_string(l.block_height));

  // Blocks are decoded one at a time into a buffer of ours: its size is checked here.
  const std::uint64_t image_bytes =
      (std::uint64_t{l.width} * l.samples * l.bits + 7) / 8 * l.height;
  const std::uint64_t row_bytes = l.block_row_bytes();
  if (row_bytes > (image_bytes + kTileSlack) / l.block_height)
    vil_fail(kFormat, "tile of " + std::to_string(l.block_width) + " x " +
                          std::to_string(l.block_height) + " pixels is far larger than the image");
  // Uncompressed data must be in the file before the image is allocated.
  if (l.compression == COMPRESSION_NONE) {
    // Tiles are stored whole; the last strip of a plane holds only the rows that are left.
    const std::uint64_t blocks =
        l.tiled ? std::uint64_t{l.blocks_across()} * l.blocks_down() * l.block_planes()
                : l.block_planes();
    const std::uint64_t block_bytes = row_bytes * (l.tiled ? l.block_height : l.height);
    // Neither product can wrap: a block holds at most the image and 16 MiB, and there are
    // no more blocks than pixels and planes.
    if (blocks > file_size / block_bytes)
      vil_fail(kFormat, "file ends early: the uncompressed image data needs " +
                            std::to_string(blocks * block_bytes) + " bytes, the file has " +
                            std::to_string(file_size));
  } else {
    // And compressed data must be able to make the image.
    vil_check_compressed_size(kFormat, l.width, l.height, image_bytes, file_size,
                              max_ratio(l.compression));
  }
  return l;
}

// Decodes every strip or tile and hands each to store(buffer, x, y, rows, first plane).
template <class Store>
void for_each_block(TIFF* tif, const Layout& l, Messages& m, Store store) {
  const std::uint64_t row_bytes = l.block_row_bytes();
  // Left uninitialised: a file that claims a large strip and ends early then costs little.
  const std::size_t block_bytes = static_cast<std::size_t>(row_bytes * l.block_height);
  const std::unique_ptr<unsigned char[]> buffer(new unsigned char[block_bytes]);
  for (unsigned plane = 0; plane < l.block_planes(); ++plane)
    for (std::uint32_t y = 0; y < l.height; y += l.block_height)
      for (std::uint32_t x = 0; x < l.width; x += l.block_width) {
        const std::uint32_t rows = std::min(l.block_height, l.height - y);
        const std::string where = " at " + std::to_string(x) + "," + std::to_string(y) +
                                  " of plane " + std::to_string(plane);
        tmsize_t got;
        std::uint64_t needed;
        if (l.tiled) {
          needed = block_bytes;
          got = TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, plane), buffer.get(),
                                    static_cast<tmsize_t>(needed));
        } else {
          needed = row_bytes * rows;
          got = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, plane), buffer.get(),
                                     static_cast<tmsize_t>(needed));
        }
        m.check(got >= 0, std::string("cannot decode the ") + (l.tiled ? "tile" : "strip") + where);
        if (static_cast<std::uint64_t>(got) < needed)
          vil_fail(kFormat, std::string(l.tiled ? "tile" : "strip") + where + " holds " +
                                std::to_string(got) + " bytes, " + std::to_string(needed) +
                                " needed");
        store(buffer.get(), x, y, rows, plane);
      }
}

template <class T>
std::shared_ptr<vil_image_view<T>> read_samples(TIFF* tif, const Layout& l, Messages& m) {
  vil_image_bytes(kFormat, l.width, l.height, l.samples, sizeof(T));
  auto view = std::make_shared<vil_image_view<T>>(l.width, l.height, l.samples, l.samples);
  const unsigned n = l.block_samples();
  const std::uint64_t row_bytes = l.block_row_bytes();
  for_each_block(tif, l, m,
                 [&](const unsigned char* block, std::uint32_t x0, std::uint32_t y0,
                     std::uint32_t rows, unsigned plane) {
                   const std::uint32_t columns = std::min(l.block_width, l.width - x0);
                   for (std::uint32_t r = 0; r < rows; ++r) {
                     const unsigned char* src = block + r * row_bytes;
                     for (std::uint32_t c = 0; c < columns; ++c)
                       for (unsigned k = 0; k < n; ++k) {
                         const std::size_t index = std::size_t{c} * n + k;
                         T value;
                         if constexpr (std::is_same_v<T, bool>) {
                           value = (src[index / 8] >> (7 - index % 8)) & 1;
                         } else {
                           std::memcpy(&value, src + index * sizeof(T), sizeof(T));
                         }
                         (*view)(x0 + c, y0 + r, plane + k) = value;
                       }
                   }
                 });
  // Plane 0 reads with 0 as black (for bitmaps: true as black).
  const bool turn = std::is_same_v<T, bool> ? l.photometric != PHOTOMETRIC_MINISWHITE
                                            : l.photometric == PHOTOMETRIC_MINISWHITE;
  if (turn && (std::is_same_v<T, bool> || std::is_unsigned_v<T>))
    for (std::uint32_t j = 0; j < l.height; ++j)
      for (std::uint32_t i = 0; i < l.width; ++i) {
        T& v = (*view)(i, j, 0);
        if constexpr (std::is_same_v<T, bool>) {
          v = !v;
        } else {
          v = static_cast<T>(std::numeric_limits<T>::max() - v);
        }
      }
  return view;
}

vil_image_view_base_sptr read_palette(TIFF* tif, const Layout& l, Messages& m) {
  std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  m.check(TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) == 1 && red && green && blue,
          "palette image without a colour map");
  vil_image_bytes(kFormat, l.width, l.height, 4, 1);
  const auto indices = read_samples<vxl_byte>(tif, l, m);
  auto rgb = std::make_shared<vil_image_view<vxl_byte>>(l.width, l.height, 3, 3);
  // The map holds 16-bit values; an 8-bit value v is stored as v * 257.
  const auto to_byte = [](std::uint16_t v) { return static_cast<vxl_byte>((v + 128u) / 257u); };
  for (std::uint32_t j = 0; j < l.height; ++j)
    for (std::uint32_t i = 0; i < l.width; ++i) {
      const vxl_byte k = (*indices)(i, j);
      (*rgb)(i, j, 0) = to_byte(red[k]);
      (*rgb)(i, j, 1) = to_byte(green[k]);
      (*rgb)(i, j, 2) = to_byte(blue[k]);
    }
  return rgb;
}

vil_image_view_base_sptr read_image(TIFF* tif, Messages& m, std::size_t file_size) {
  const Layout l = read_layout(tif, m, file_size);
  if (l.photometric == PHOTOMETRIC_PALETTE) return read_palette(tif, l, m);

  const bool is_signed = l.sample_format == SAMPLEFORMAT_INT;
  const bool is_float = l.sample_format == SAMPLEFORMAT_IEEEFP;
  if (l.sample_format == SAMPLEFORMAT_UINT || l.sample_format == SAMPLEFORMAT_VOID || is_signed) {
    switch (l.bits) {
      case 1:
        if (!is_signed) return read_samples<bool>(tif, l, m);
        break;
      case 8:
        return is_signed ? vil_image_view_base_sptr(read_samples<vxl_sbyte>(tif, l, m))
                         : read_samples<vxl_byte>(tif, l, m);
      case 16:
        return is_signed ? vil_image_view_base_sptr(read_samples<vxl_int_16>(tif, l, m))
                         : read_samples<vxl_uint_16>(tif, l, m);
      case 32:
        return is_signed ? vil_image_view_base_sptr(read_samples<vxl_int_32>(tif, l, m))
                         : read_samples<vxl_uint_32>(tif, l, m);
    }
  } else if (is_float && l.bits == 32) {
    return read_samples<float>(tif, l, m);
  }
  static const char* const kinds[] = {"", "unsigned integer", "signed integer", "floating-point",
                                      "untyped"};
  const std::string kind = l.sample_format >= 1 && l.sample_format <= 4
                               ? kinds[l.sample_format]
                               : "sample format " + std::to_string(l.sample_format);
  vil_fail(kFormat, "cannot read " + std::to_string(l.bits) + "-bit " + kind + " samples");
}

vil_image_view_base_sptr read_tiff(const vil_stream& s) {
  Messages m("vil_load: " + s.name() + ": " + kFormat, s.name());
  MemoryFile file;
  file.data = s.data();
  file.size = s.size();
  const TiffPtr tif = open_tiff(s.name(), "r", file, m);
  m.check(tif != nullptr, "cannot read the first directory");
  vil_image_view_base_sptr image = read_image(tif.get(), m, s.size());
  m.print_warnings();
  return image;
}

std::vector<unsigned char> write_tiff(const vil_image_view_base& view) {
  const vil_image_view<vxl_byte>& v = vil_grey_byte_view(kFormat, view);
  Messages m(std::string("vil_save: ") + kFormat, "output");
  std::vector<unsigned char> bytes;
  MemoryFile file;
  file.grown = &bytes;
  TiffPtr tif = open_tiff("output", "wl", file, m);
  m.check(tif != nullptr, "cannot start the file");
  TIFF* t = tif.get();
  const bool fields =
      TIFFSetField(t, TIFFTAG_IMAGEWIDTH, v.ni()) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, v.nj()) &&
      TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1) &&
      TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
      TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
      TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
      TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  m.check(fields, "cannot set the image's fields");
  std::vector<unsigned char> row(v.ni());
  for (unsigned j = 0; j < v.nj(); ++j) {
    for (unsigned i = 0; i < v.ni(); ++i) row[i] = v(i, j);
    m.check(TIFFWriteScanline(t, row.data(), j, 0) == 1, "cannot write row " + std::to_string(j));
  }
  m.check(TIFFFlush(t) == 1, "cannot finish the file");
  tif.reset();
  m.print_warnings();
  return bytes;
}

}  // namespace

extern const vil_file_format vil_tiff_file_format = {kFormat, sniff_tiff, read_tiff, write_tiff};
