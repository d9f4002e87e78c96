// The formats in the order vil_load tries them. The first format whose sniff accepts the
// data and whose reader delivers an image wins; every signature is checked in full, so the
// order only matters where two signatures could both match.
#include "vil/vil_file_format.h"

extern const vil_file_format vil_jpeg_file_format;
extern const vil_file_format vil_png_file_format;
extern const vil_file_format vil_tiff_file_format;
extern const vil_file_format vil_pnm_file_format;

const std::vector<const vil_file_format*>& vil_file_formats() {
  static const std::vector<const vil_file_format*> formats = {
      // Start of image and the next marker's 0xff: three bytes, but no other format starts so.
      &vil_jpeg_file_format,
      // The eight-byte PNG signature.
      &vil_png_file_format,
      // "II*\0" or "MM\0*" (and BigTIFF's 43): four bytes.
      &vil_tiff_file_format,
      // PBM, PGM and PPM, plain and raw (P1 to P6): a two-byte magic, so it is a weak
      // signature; the sniff also wants white space or '#' after it.
      &vil_pnm_file_format,
  };
  return formats;
}
