/*
 * Turns problems found while reading or writing images into vil_error exceptions, and does the
 * size arithmetic that must pass before pixels are allocated. Both size checks report through
 * vil_fail, so they either return normally or throw. The compressed-size check multiplies ni by nj
 * unguarded, so run vil_image_bytes on the same dimensions first.
 */
#include "vil/vil_error.h"

#include <limits>

std::string vil_one_line(const char* text) {
  std::string line = text ? text : "";
  // The cast matters where char is signed: without it, bytes from 0x80 up, such as UTF-8 text,
  // would compare as negative and be blanked.
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

void vil_fail(const char* format, const std::string& what) {
  throw vil_error(std::string(format) + ": " + what);
}

std::size_t vil_image_bytes(const char* format, std::uint64_t ni, std::uint64_t nj,
                            std::uint64_t nplanes, std::uint64_t sample_bytes) {
  const std::string size = std::to_string(ni) + " x " + std::to_string(nj);
  if (ni == 0 || nj == 0) vil_fail(format, "bad dimension " + size);
  // ni and nj are each below 2^32 after these checks, so ni * nj cannot wrap.
  if (ni > vil_max_image_pixels || nj > vil_max_image_pixels || ni * nj > vil_max_image_pixels)
    vil_fail(format, "image of " + size + " pixels is larger than " +
                         std::to_string(vil_max_image_pixels) + " pixels");
  const std::uint64_t limit = std::numeric_limits<std::size_t>::max();
  const std::uint64_t pixels = ni * nj;
  // Dividing the limit avoids products that could wrap. The zero tests come first because both
  // values become divisors, and the first division proves that nplanes * sample_bytes fits before
  // the second uses it.
  if (nplanes == 0 || sample_bytes == 0 || nplanes > limit / sample_bytes ||
      pixels > limit / (nplanes * sample_bytes))
    vil_fail(format, "image of " + size + " pixels, " + std::to_string(nplanes) + " planes of " +
                         std::to_string(sample_bytes) + " bytes, does not fit in memory");
  return static_cast<std::size_t>(pixels * nplanes * sample_bytes);
}

void vil_check_compressed_size(const char* format, std::uint64_t ni, std::uint64_t nj,
                               std::uint64_t image_bytes, std::uint64_t file_bytes,
                               std::uint64_t max_ratio) {
  const std::string size = std::to_string(ni) + " x " + std::to_string(nj);
  // Same as image_bytes > file_bytes * max_ratio, without a product that could wrap. With 1001
  // image bytes and ratio 10, 1000 / 10 = 100, so a 100-byte file is refused and a 101-byte file
  // passes.
  if (max_ratio != 0 && image_bytes > 0 && (image_bytes - 1) / max_ratio >= file_bytes)
    vil_fail(format, "a file of " + std::to_string(file_bytes) +
                         " bytes is too small for the compressed data of " + size + " pixels (" +
                         std::to_string(image_bytes) + " bytes, at most " +
                         std::to_string(max_ratio) + " from each byte)");
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  if (ni * nj > (std::uint64_t{1} << 16))
    vil_fail(format, "fuzzing build: compressed image of " + size + " pixels not decoded");
#endif
}
