// PNG through libpng, read and write. See the PNG standard (ISO/IEC 15948) and libpng's
// manual, libpng-manual.txt.
//
// Every colour type and bit depth is read. 8-bit grey, grey with alpha, RGB and RGBA give
// 1, 2, 3 or 4 byte planes, interleaved pixel by pixel; palette images expand to RGB, or to
// RGBA when they carry transparency (the single transparent colour of a grey or RGB image is
// not turned into alpha); grey of 1, 2 or 4 bits expands to 0 to 255 by the standard's
// scaling (bit replication); 16-bit images give 16-bit samples. Interlaced images are
// assembled by libpng. libpng's default limits on width, height and chunk sizes stay on.
// One plane of 8-bit grey is written.
//
// libpng leaves an error by longjmp from its error callback. Everything that must be
// released therefore lives in an object of the calling frame, and the libpng calls run in
// small steps under vil_codec_guarded, whose frames hold nothing with a destructor.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vil/file_formats/vil_codec_support.h"
#include "vil/file_formats/vil_format_writing.h"
#include "vil/vil_error.h"
#include "vil/vil_file_format.h"
#include "vil/vil_image_view.h"

namespace {

constexpr const char* kFormat = "png";
constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

bool sniff_png(const vil_stream& s) { return s.starts_with(kSignature, sizeof kSignature); }

// What libpng's callbacks need: the message of the error that ended a step, and where
// warnings go. The error is kept in a fixed buffer, because its callback must not allocate.
struct Messages {
  char error[256] = "";
  vil_codec_warnings* warnings = nullptr;
};

void on_error(png_structp png, png_const_charp text) {
  auto* m = static_cast<Messages*>(png_get_error_ptr(png));
  std::snprintf(m->error, sizeof m->error, "%s", text ? text : "unknown error");
  png_longjmp(png, 1);
}

void on_warning(png_structp png, png_const_charp text) {
  static_cast<Messages*>(png_get_error_ptr(png))->warnings->warn(text);
}

[[noreturn]] void fail_with(const Messages& m, const char* fallback) {
  vil_fail(kFormat, vil_one_line(m.error[0] ? m.error : fallback));
}

// libpng states each problem of an IHDR chunk in a warning and then fails with "Invalid IHDR
// data": those warnings, the only ones before it, are the reasons.
void check_header(const Messages& m, bool ok) {
  if (ok) return;
  const std::vector<std::string>& held = m.warnings->lines();
  if (std::strcmp(m.error, "Invalid IHDR data") == 0 && !held.empty()) {
    std::string reasons;
    for (const std::string& h : held) reasons += (reasons.empty() ? "" : "; ") + h;
    vil_fail(kFormat, std::string(m.error) + ": " + reasons);
  }
  fail_with(m, "cannot read the header");
}

bool host_is_little_endian() {
  const std::uint16_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

struct Reader {
  const vil_stream* stream = nullptr;
  std::size_t position = 0;
  Messages messages;
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Filled by read_header: the image as delivered, after the expansions.
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, channels = 0;
  std::size_t row_bytes = 0;
  // Bits per pixel of the image data as coded, before the expansions.
  int coded_bits = 0;
  // Set by the caller before read_pixels: one pointer per row of the view.
  png_bytepp rows = nullptr;

  Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void read_bytes(png_structp png, png_bytep out, std::size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (n > r->stream->size() - r->position) png_error(png, "file ends early");
  std::memcpy(out, r->stream->data() + r->position, n);
  r->position += n;
}

void read_header(Reader& r) {
  png_set_read_fn(r.png, &r, read_bytes);
  // Only IHDR, PLTE, tRNS, IDAT and IEND shape the pixels; every other chunk is skipped
  // unread. libpng 1.6.39 only warns about an ancillary chunk over its size limit and then
  // allocates its whole claimed length anyway (a text chunk of 1.6 GB in a 300-byte file).
  png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // Mutated data seldom keeps its checksums right; ignoring them lets it reach the decoder.
  png_set_crc_action(r.png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_set_option(r.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
  png_read_info(r.png, r.info);
  const int colour = png_get_color_type(r.png, r.info);
  const int depth = png_get_bit_depth(r.png, r.info);
  r.coded_bits = png_get_channels(r.png, r.info) * depth;
  // Palette expansion also turns a tRNS chunk into an alpha channel.
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r.png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(r.png);
  if (depth == 16 && host_is_little_endian()) png_set_swap(r.png);
  png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  r.width = png_get_image_width(r.png, r.info);
  r.height = png_get_image_height(r.png, r.info);
  r.bit_depth = png_get_bit_depth(r.png, r.info);
  r.channels = png_get_channels(r.png, r.info);
  r.row_bytes = png_get_rowbytes(r.png, r.info);
}

void read_pixels(Reader& r) {
  png_read_image(r.png, r.rows);
  // Reads the chunks after the image data up to IEND, so a file cut short there fails too.
  png_read_end(r.png, nullptr);
}

template <class T>
vil_image_view_base_sptr read_samples(Reader& r) {
  auto view = std::make_shared<vil_image_view<T>>(r.width, r.height, r.channels, r.channels);
  std::vector<png_bytep> rows(r.height);
  for (png_uint_32 j = 0; j < r.height; ++j)
    rows[j] = reinterpret_cast<png_bytep>(view->top_left_ptr() + j * view->jstep());
  r.rows = rows.data();
  if (!vil_codec_guarded(png_jmpbuf(r.png), r, read_pixels))
    fail_with(r.messages, "cannot decode the image data");
  return view;
}

vil_image_view_base_sptr read_png(const vil_stream& s) {
  vil_codec_warnings warnings("vil_load: " + s.name() + ": " + kFormat);
  Reader r;
  r.stream = &s;
  r.messages.warnings = &warnings;
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.messages, on_error, on_warning);
  if (r.png) r.info = png_create_info_struct(r.png);
  if (!r.png || !r.info) vil_fail(kFormat, "out of memory");
  check_header(r.messages, vil_codec_guarded(png_jmpbuf(r.png), r, read_header));

  if (r.bit_depth != 8 && r.bit_depth != 16)
    vil_fail(kFormat, "unexpected bit depth " + std::to_string(r.bit_depth) + " after expansion");
  const std::size_t sample_bytes = r.bit_depth / 8;
  // A header may claim up to 1,000,000 x 1,000,000 pixels within libpng's limits: refused
  // here, before anything is allocated.
  const std::size_t bytes = vil_image_bytes(kFormat, r.width, r.height, r.channels, sample_bytes);
  // The image data inflates to at least the coded samples of every pixel, and deflate makes
  // at most 1032 bytes from one byte (258 bytes from a code of two bits): a header over too
  // little data is refused before anything is allocated.
  vil_check_compressed_size(kFormat, r.width, r.height,
                            std::uint64_t{r.width} * r.height * r.coded_bits / 8, s.size(), 1032);
  if (r.row_bytes != bytes / r.height)
    vil_fail(kFormat, "row of " + std::to_string(r.row_bytes) + " bytes does not match the width " +
                          std::to_string(r.width));
  vil_image_view_base_sptr image =
      sample_bytes == 1 ? read_samples<vxl_byte>(r) : read_samples<vxl_uint_16>(r);
  warnings.print();
  return image;
}

struct Writer {
  Messages messages;
  png_structp png = nullptr;
  png_infop info = nullptr;
  const vil_image_view<vxl_byte>* view = nullptr;
  std::vector<unsigned char>* bytes = nullptr;
  // One row of the view, gathered through its steps.
  png_bytep row = nullptr;

  Writer() = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

void write_bytes(png_structp png, png_bytep data, std::size_t n) {
  auto* w = static_cast<Writer*>(png_get_io_ptr(png));
  bool stored = true;
  try {
    w->bytes->insert(w->bytes->end(), data, data + n);
  } catch (...) {
    stored = false;
  }
  // Outside the handler: the jump must not leave a catch block.
  if (!stored) png_error(png, "out of memory");
}

void flush_bytes(png_structp) {}

void write_image(Writer& w) {
  const vil_image_view<vxl_byte>& v = *w.view;
  png_set_write_fn(w.png, &w, write_bytes, flush_bytes);
  png_set_IHDR(w.png, w.info, v.ni(), v.nj(), 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(w.png, w.info);
  for (unsigned j = 0; j < v.nj(); ++j) {
    for (unsigned i = 0; i < v.ni(); ++i) w.row[i] = v(i, j);
    png_write_row(w.png, w.row);
  }
  png_write_end(w.png, nullptr);
}

std::vector<unsigned char> write_png(const vil_image_view_base& view) {
  const vil_image_view<vxl_byte>& grey = vil_grey_byte_view(kFormat, view);
  vil_codec_warnings warnings(std::string("vil_save: ") + kFormat);
  std::vector<unsigned char> bytes;
  std::vector<unsigned char> row(view.ni());
  Writer w;
  w.messages.warnings = &warnings;
  w.view = &grey;
  w.bytes = &bytes;
  w.row = row.data();
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w.messages, on_error, on_warning);
  if (w.png) w.info = png_create_info_struct(w.png);
  if (!w.png || !w.info) vil_fail(kFormat, "out of memory");
  if (!vil_codec_guarded(png_jmpbuf(w.png), w, write_image))
    fail_with(w.messages, "cannot encode the image");
  warnings.print();
  return bytes;
}

}  // namespace

extern const vil_file_format vil_png_file_format = {kFormat, sniff_png, read_png, write_png};
