// watershed <input> <output>: segments the first plane of the input into the watershed
// regions of its squared gradient magnitude and writes a one-plane 8-bit image in which
// every pixel holds the rounded mean grey value of its region.
//
// Exit status 0 when the output was written; 1 for a wrong number of arguments, an input
// that cannot be loaded or is not 8-bit, an input too large to segment, a failure while
// segmenting, and an output that cannot be written.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <string>

#include "tools/segmentation/vil_vigra_adapter.h"
#include "tools/segmentation/watershed_segmentation.h"
#include "vil/vil_load.h"
#include "vil/vil_save.h"

// Segments plane 0 of `im` at `scale` and returns the region means as a new one-plane view.
vil_byte_image vigra_watershed(vil_byte_image const& im, double scale) {
  return segmentFirstPlane(im,
                           [scale](auto& in, auto& out) { watershedSegmentation(in, out, scale); });
}

namespace {

// The segmentation's images count their pixels in a signed 32-bit int.
constexpr unsigned long long kMaxPixels = 2147483647;

bool fits_segmentation(vil_byte_image const& im) {
  return im.ni() <= kMaxPixels && im.nj() <= kMaxPixels &&
         static_cast<unsigned long long>(im.ni()) * im.nj() <= kMaxPixels;
}

// An exception's text on one line: VIGRA's precondition messages span several.
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "Usage: watershed input.pgm output.pgm" << std::endl;
    std::exit(1);
  }
  const double scale = 0.8;
  try {
    const vil_byte_image input(vil_load(argv[1]));
    if (!input || input.ni() == 0 || input.nj() == 0 || input.nplanes() == 0) std::exit(1);
    if (!fits_segmentation(input)) {
      std::cerr << "watershed: " << argv[1] << ": image of " << input.ni() << " x " << input.nj()
                << " pixels is larger than " << kMaxPixels << " pixels" << std::endl;
      std::exit(1);
    }

    const vil_byte_image output = vigra_watershed(input, scale);
    if (!output) std::exit(1);

    if (!vil_save(output, argv[2])) return 1;
  } catch (const std::bad_alloc&) {
    std::cerr << "watershed: out of memory" << std::endl;
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "watershed: " << one_line(e.what()) << std::endl;
    return 1;
  }
  return 0;
}
