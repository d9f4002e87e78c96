// The formats in the order vil_load tries them. The first format whose sniff accepts the
// data and whose reader delivers an image wins; every signature is checked in full, so the
// order only matters where two signatures could both match.
#include "vil/vil_file_format.h"

extern const vil_file_format vil_pnm_file_format;
extern const vil_file_format vil_bmp_file_format;
extern const vil_file_format vil_sunras_file_format;

const std::vector<const vil_file_format*>& vil_file_formats() {
  static const std::vector<const vil_file_format*> formats = {
      // PBM, PGM and PPM, plain and raw (P1 to P6): a two-byte magic, so it is a weak
      // signature; the sniff also wants white space or '#' after it.
      &vil_pnm_file_format,
      // "BM" is only two bytes, so BMP is a weak signature; the sniff also wants a known
      // info header size in the four bytes at offset 14.
      &vil_bmp_file_format,
      // Sun raster: a four-byte magic number.
      &vil_sunras_file_format,
  };
  return formats;
}
