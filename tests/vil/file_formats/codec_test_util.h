// Helpers for the tests of the formats that go through codec libraries: pictures made from a
// formula, Netpbm bytes for the independent tools to encode, and samples of any pixel type
// compared with what those tools decode.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/vil/file_formats/format_test_support.h"
#include "vil/vil_image_view_base.h"

// A sample of a picture at column i, row j, plane p.
using SampleFn = std::function<unsigned(unsigned i, unsigned j, unsigned p)>;

// Netpbm bytes: "P4" (a sample above 0 is black), "P5" and "P6" with the given maxval, or
// PAM ("P7") of 2 or 4 planes, grey or RGB with alpha.
std::vector<unsigned char> netpbm_bytes(const std::string& magic, unsigned ni, unsigned nj,
                                        unsigned maxval, const SampleFn& sample);
// A textured picture that uses the whole range 0..maxval in every plane.
unsigned texture(unsigned i, unsigned j, unsigned p, unsigned maxval);

// The samples of a view of any pixel type, as numbers (bool as 0 and 1).
struct Samples {
  unsigned ni = 0, nj = 0, np = 0;
  vil_pixel_format format = VIL_PIXEL_FORMAT_UNKNOWN;
  std::vector<double> values;  // plane by plane, row by row

  double at(unsigned i, unsigned j, unsigned p) const { return values[(p * nj + j) * ni + i]; }
  // The planes of `more` appended after these.
  Samples& append(const Samples& more);
  // Every value v becomes f(v).
  Samples& map(const std::function<double(double)>& f);
};
Samples samples_of(const vil_image_view_base_sptr& view);
Samples samples_of(const SampleFn& sample, unsigned ni, unsigned nj, unsigned np);
// Empty when the sizes and every value agree, else the first difference.
std::string difference(const Samples& ours, const Samples& theirs);

struct vil_file_format;
// The registered format of that name.
const vil_file_format& format_named(const char* name);
