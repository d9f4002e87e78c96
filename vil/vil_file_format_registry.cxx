// The formats in the order vil_load tries them. The first format whose sniff accepts the
// data and whose reader delivers an image wins; every signature is checked in full, so the
// order only matters where two signatures could both match.
#include "vil/vil_file_format.h"

extern const vil_file_format vil_jpeg_file_format;
extern const vil_file_format vil_png_file_format;
extern const vil_file_format vil_tiff_file_format;
extern const vil_file_format vil_pyramid_image_list_file_format;
extern const vil_file_format vil_pnm_file_format;
extern const vil_file_format vil_iris_file_format;
extern const vil_file_format vil_mit_file_format;
extern const vil_file_format vil_viff_file_format;
extern const vil_file_format vil_bmp_file_format;
extern const vil_file_format vil_sunras_file_format;
extern const vil_file_format vil_nitf_file_format;

const std::vector<const vil_file_format*>& vil_file_formats() {
  static const std::vector<const vil_file_format*> formats = {
      // Start of image and the next marker's 0xff: three bytes, but no other format starts so.
      &vil_jpeg_file_format,
      // The eight-byte PNG signature.
      &vil_png_file_format,
      // "II*\0" or "MM\0*" (and BigTIFF's 43): four bytes.
      &vil_tiff_file_format,
      // A directory of resolution levels: it declines every stream and reads directories only.
      &vil_pyramid_image_list_file_format,
      // PBM, PGM and PPM, plain and raw (P1 to P6): a two-byte magic, so it is a weak
      // signature; the sniff also wants white space or '#' after it.
      &vil_pnm_file_format,
      // SGI IRIS: the two-byte magic 01 DA, with storage, bytes per channel and dimension
      // in range, which leaves little to chance.
      &vil_iris_file_format,
      // MIT has no magic at all: its sniff wants the header words type 1 and 8 or 16 bits,
      // a non-zero size and every announced pixel in the stream. Later formats cannot pass
      // that (their first words read 0x01AB, 0x4D42, 0xA659, 0x494E, never 1), and the
      // formats before it have their own magic, so its place right after them is safe.
      &vil_mit_file_format,
      // Khoros VIFF: the four bytes AB 01 01 03 (identifier, file type, release, version).
      &vil_viff_file_format,
      // "BM" is only two bytes, so BMP is a weak signature; the sniff also wants a known
      // info header size in the four bytes at offset 14.
      &vil_bmp_file_format,
      // Sun raster: a four-byte magic number.
      &vil_sunras_file_format,
      // NITF 2.0 and 2.1, NSIF 1.0: "NITF" or "NSIF" and a version.
      &vil_nitf_file_format,
  };
  return formats;
}
