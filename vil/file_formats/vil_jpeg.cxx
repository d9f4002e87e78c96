// JPEG (JFIF and Adobe files) through libjpeg-turbo's libjpeg 62 API, read and write. See
// ITU-T T.81 and libjpeg's libjpeg.txt.
//
// Grey images give one byte plane; YCbCr and RGB images give three planes, red first,
// interleaved pixel by pixel. CMYK, YCCK and other colour spaces are refused. Decoding uses
// the library's defaults with the accurate integer IDCT (JDCT_ISLOW), so the pixels equal
// those of djpeg and other libjpeg-turbo decoders. One plane of 8-bit grey is written, at
// quality 90.
//
// libjpeg only warns when the data is damaged or ends early, and then makes up the missing
// pixels. Those warnings are errors here; the others go to standard error once each, when
// the image is delivered. A file may hold at most kMaxScans scans, which bounds the work on
// a file made of a great many small progressive scans.
//
// libjpeg leaves an error by longjmp from the error manager; the calls run in small steps
// under vil_codec_guarded, and what they allocate lives in objects of the calling frame.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "vil/file_formats/vil_codec_support.h"
#include "vil/file_formats/vil_format_writing.h"
#include "vil/vil_error.h"
#include "vil/vil_file_format.h"
#include "vil/vil_image_view.h"

namespace {

constexpr const char* kFormat = "jpeg";
// Scans in one file. A progressive image needs about ten; libjpeg-turbo's own fuzzing
// harness refuses more than 100 as well.
constexpr int kMaxScans = 100;
constexpr int kQuality = 90;
// A multi-scan (progressive) image is decoded into coefficient buffers of 128 bytes per 8 x 8
// block of every component. A hostile file of a few kilobytes can make them gigabytes, so
// they may take at most kCoefficientRatio bytes per byte of the file, or kCoefficientFloor:
// a photograph needs a few dozen bytes per byte of its file.
constexpr std::uint64_t kCoefficientRatio = 1024;
constexpr std::uint64_t kCoefficientFloor = std::uint64_t{256} << 20;
// jpeg_mem_src takes the size as unsigned long.
static_assert(sizeof(unsigned long) >= sizeof(std::size_t), "unsigned long holds a size");

// Start of image, then the 0xff of the next marker.
bool sniff_jpeg(const vil_stream& s) {
  static const unsigned char soi[3] = {0xff, 0xd8, 0xff};
  return s.starts_with(soi, sizeof soi);
}

// The error manager. libjpeg sees only `pub`, the first member.
struct Errors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  vil_codec_warnings* warnings;
  // While the data after the last pixel row is read: a missing end marker there loses nothing.
  bool finishing;
  bool warned[JMSG_LASTMSGCODE];
};

[[noreturn]] void jump_with(Errors* e, const char* text) {
  std::snprintf(e->message, sizeof e->message, "%s", text);
  std::longjmp(e->jump, 1);
}

void on_error(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<Errors*>(cinfo->err);
  char text[JMSG_LENGTH_MAX];
  cinfo->err->format_message(cinfo, text);
  jump_with(e, text);
}

// Warnings after which the decoded pixels are partly made up.
bool damages_pixels(int code, bool finishing) {
  switch (code) {
    case JWRN_JPEG_EOF:
      return !finishing;
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
      return true;
    default:
      return false;
  }
}

// Level -1 is a warning; higher levels are trace messages, which are dropped.
void on_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  auto* e = reinterpret_cast<Errors*>(cinfo->err);
  const int code = cinfo->err->msg_code;
  char text[JMSG_LENGTH_MAX];
  cinfo->err->format_message(cinfo, text);
  if (damages_pixels(code, e->finishing)) jump_with(e, text);
  if (code >= 0 && code < JMSG_LASTMSGCODE) {
    if (e->warned[code]) return;
    e->warned[code] = true;
  }
  e->warnings->warn(text);
}

void init_errors(Errors& e, vil_codec_warnings& warnings) {
  jpeg_std_error(&e.pub);
  e.pub.error_exit = on_error;
  e.pub.emit_message = on_message;
  e.message[0] = '\0';
  e.warnings = &warnings;
  e.finishing = false;
  std::memset(e.warned, 0, sizeof e.warned);
}

[[noreturn]] void fail_with(const Errors& e) {
  vil_fail(kFormat, vil_one_line(e.message[0] ? e.message : "unknown error"));
}

void check_scans(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
    char text[64];
    std::snprintf(text, sizeof text, "more than %d scans", kMaxScans);
    jump_with(reinterpret_cast<Errors*>(cinfo->err), text);
  }
}

struct Decoder {
  jpeg_decompress_struct cinfo{};
  Errors errors{};
  jpeg_progress_mgr progress{};
  const vil_stream* stream = nullptr;
  // Set by the caller before read_rows: the first row of the view and its step.
  JSAMPLE* pixels = nullptr;
  std::size_t row_step = 0;

  Decoder() = default;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  // Also right for a struct that jpeg_create_decompress never finished.
  ~Decoder() { jpeg_destroy_decompress(&cinfo); }
};

void read_header(Decoder& d) {
  jpeg_create_decompress(&d.cinfo);
  d.progress.progress_monitor = check_scans;
  d.cinfo.progress = &d.progress;
  jpeg_mem_src(&d.cinfo, d.stream->data(), static_cast<unsigned long>(d.stream->size()));
  jpeg_read_header(&d.cinfo, TRUE);
}

// For a progressive or otherwise multi-scan file this reads every scan.
void start(Decoder& d) { jpeg_start_decompress(&d.cinfo); }

void read_rows(Decoder& d) {
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    JSAMPROW row = d.pixels + d.cinfo.output_scanline * d.row_step;
    jpeg_read_scanlines(&d.cinfo, &row, 1);
  }
  d.errors.finishing = true;
  jpeg_finish_decompress(&d.cinfo);
}

std::string refused_colour_space(const jpeg_decompress_struct& cinfo) {
  switch (cinfo.jpeg_color_space) {
    case JCS_CMYK:
      return "cannot read CMYK images, only grey and colour";
    case JCS_YCCK:
      return "cannot read CMYK images (coded as YCCK), only grey and colour";
    default:
      return "cannot read images of colour space " + std::to_string(cinfo.jpeg_color_space) +
             " with " + std::to_string(cinfo.num_components) + " components, only grey and colour";
  }
}

void check_coefficients(const jpeg_decompress_struct& cinfo, std::size_t file_size) {
  std::uint64_t bytes = 0;
  for (int c = 0; c < cinfo.num_components; ++c)
    bytes += std::uint64_t{cinfo.comp_info[c].width_in_blocks} *
             cinfo.comp_info[c].height_in_blocks * sizeof(JBLOCK);
  const std::uint64_t allowed = std::max(kCoefficientFloor, kCoefficientRatio * file_size);
  if (bytes > allowed)
    vil_fail(kFormat, "a multi-scan image of " + std::to_string(cinfo.image_width) + " x " +
                          std::to_string(cinfo.image_height) + " pixels needs " +
                          std::to_string(bytes) + " bytes of coefficients, more than " +
                          std::to_string(allowed) + " for a file of " + std::to_string(file_size) +
                          " bytes");
}

// A single Huffman-coded scan spends at least two bits on each 8 x 8 block of samples (the
// codes of its DC difference and of its end of block), so one byte of the file makes at most
// 256 samples. Arithmetic coding and scans that refine others have no such bound.
void check_coded_size(const jpeg_decompress_struct& cinfo, std::size_t file_size,
                      bool huffman_single_scan) {
  std::uint64_t samples = 0;
  for (int c = 0; c < cinfo.num_components; ++c)
    samples += std::uint64_t{cinfo.comp_info[c].width_in_blocks} *
               cinfo.comp_info[c].height_in_blocks * DCTSIZE2;
  vil_check_compressed_size(kFormat, cinfo.image_width, cinfo.image_height, samples, file_size,
                            huffman_single_scan ? 256 : 0);
}

vil_image_view_base_sptr read_jpeg(const vil_stream& s) {
  vil_codec_warnings warnings("vil_load: " + s.name() + ": " + kFormat);
  Decoder d;
  d.stream = &s;
  init_errors(d.errors, warnings);
  d.cinfo.err = &d.errors.pub;
  if (!vil_codec_guarded(d.errors.jump, d, read_header)) fail_with(d.errors);

  unsigned planes = 0;
  switch (d.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      planes = 1;
      d.cinfo.out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_YCbCr:
    case JCS_RGB:
      planes = 3;
      d.cinfo.out_color_space = JCS_RGB;
      break;
    default:
      vil_fail(kFormat, refused_colour_space(d.cinfo));
  }
  d.cinfo.dct_method = JDCT_ISLOW;
  // Checked before libjpeg allocates its buffers, which start_decompress does.
  vil_image_bytes(kFormat, d.cinfo.image_width, d.cinfo.image_height, planes, 1);
  const bool multiple_scans = jpeg_has_multiple_scans(&d.cinfo);
  if (multiple_scans) check_coefficients(d.cinfo, s.size());
  check_coded_size(d.cinfo, s.size(), !multiple_scans && !d.cinfo.arith_code);
  if (!vil_codec_guarded(d.errors.jump, d, start)) fail_with(d.errors);
  if (d.cinfo.output_components != static_cast<int>(planes) ||
      d.cinfo.output_width != d.cinfo.image_width || d.cinfo.output_height != d.cinfo.image_height)
    vil_fail(kFormat, "decoder delivers an unexpected layout");

  auto view = std::make_shared<vil_image_view<vxl_byte>>(d.cinfo.output_width,
                                                         d.cinfo.output_height, planes, planes);
  d.pixels = view->top_left_ptr();
  d.row_step = static_cast<std::size_t>(view->jstep());
  if (!vil_codec_guarded(d.errors.jump, d, read_rows)) fail_with(d.errors);
  warnings.print();
  return view;
}

struct Encoder {
  jpeg_compress_struct cinfo{};
  Errors errors{};
  // The file, allocated and grown by libjpeg's memory destination; released here.
  unsigned char* file = nullptr;
  unsigned long file_size = 0;
  const vil_image_view<vxl_byte>* view = nullptr;
  JSAMPLE* row = nullptr;

  Encoder() = default;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  ~Encoder() {
    jpeg_destroy_compress(&cinfo);
    std::free(file);
  }
};

void encode(Encoder& e) {
  const vil_image_view<vxl_byte>& v = *e.view;
  jpeg_create_compress(&e.cinfo);
  jpeg_mem_dest(&e.cinfo, &e.file, &e.file_size);
  e.cinfo.image_width = v.ni();
  e.cinfo.image_height = v.nj();
  e.cinfo.input_components = 1;
  e.cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&e.cinfo);
  jpeg_set_quality(&e.cinfo, kQuality, TRUE);
  e.cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_compress(&e.cinfo, TRUE);
  for (unsigned j = 0; j < v.nj(); ++j) {
    for (unsigned i = 0; i < v.ni(); ++i) e.row[i] = v(i, j);
    JSAMPROW row = e.row;
    jpeg_write_scanlines(&e.cinfo, &row, 1);
  }
  jpeg_finish_compress(&e.cinfo);
}

std::vector<unsigned char> write_jpeg(const vil_image_view_base& view) {
  const vil_image_view<vxl_byte>& grey = vil_grey_byte_view(kFormat, view);
  if (view.ni() > JPEG_MAX_DIMENSION || view.nj() > JPEG_MAX_DIMENSION)
    vil_fail(kFormat, "image of " + std::to_string(view.ni()) + " x " + std::to_string(view.nj()) +
                          " pixels: at most " + std::to_string(JPEG_MAX_DIMENSION) +
                          " columns and rows");
  vil_codec_warnings warnings(std::string("vil_save: ") + kFormat);
  std::vector<JSAMPLE> row(view.ni());
  Encoder e;
  init_errors(e.errors, warnings);
  e.cinfo.err = &e.errors.pub;
  e.view = &grey;
  e.row = row.data();
  if (!vil_codec_guarded(e.errors.jump, e, encode)) fail_with(e.errors);
  warnings.print();
  return std::vector<unsigned char>(e.file, e.file + e.file_size);
}

}  // namespace

extern const vil_file_format vil_jpeg_file_format = {kFormat, sniff_jpeg, read_jpeg, write_jpeg};
