/*
 * Makes Netpbm files from a sample function and reduces decoded views to lists of doubles, so that
 * pictures of different pixel types can be compared. One SampleFn can feed both netpbm_bytes and
 * samples_of, which gives a file and its expected values from the same formula. The file
 * interleaves the planes pixel by pixel, while Samples holds them one after another. Planes can be
 * joined and values rescaled with append and map before difference looks for the first mismatch.
 */
#include "tests/vil/file_formats/codec_test_util.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "vil/vil_error.h"
#include "vil/vil_file_format.h"
#include "vil/vil_image_view.h"
#include "vil/vil_load.h"

std::vector<unsigned char> netpbm_bytes(const std::string& magic, unsigned ni, unsigned nj,
                                        unsigned maxval, const SampleFn& sample) {
  const std::string size = std::to_string(ni) + " " + std::to_string(nj);
  unsigned np = magic == "P6" ? 3 : 1;
  std::string header;
  if (magic == "P4") {
    header = "P4\n" + size + "\n";
  } else if (magic == "P5" || magic == "P6") {
    header = magic + "\n" + size + "\n" + std::to_string(maxval) + "\n";
  } else {
    // Any other magic is taken as "P7 " plus a tuple type: "P7 RGB_ALPHA" gives 4 planes and
    // TUPLTYPE RGB_ALPHA.
    np = magic == "P7 GRAYSCALE_ALPHA" ? 2 : 4;
    header = "P7\nWIDTH " + std::to_string(ni) + "\nHEIGHT " + std::to_string(nj) + "\nDEPTH " +
             std::to_string(np) + "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " +
             magic.substr(3) + "\nENDHDR\n";
  }
  std::vector<unsigned char> bytes = bytes_of(header);
  for (unsigned j = 0; j < nj; ++j) {
    if (magic == "P4") {
      // Eight pixels share a byte, leftmost in the highest bit, and each row starts a new byte.
      // With ni = 10 a row takes 2 bytes, and column 9 is bit 0x40 of the second.
      for (unsigned i = 0; i < ni; i += 8) {
        unsigned char packed = 0;
        for (unsigned k = 0; k < 8 && i + k < ni; ++k)
          if (sample(i + k, j, 0)) packed |= static_cast<unsigned char>(0x80 >> k);
        bytes.push_back(packed);
      }
      continue;
    }
    for (unsigned i = 0; i < ni; ++i)
      for (unsigned p = 0; p < np; ++p) {
        const unsigned v = sample(i, j, p);
        // Above 255 a sample takes two bytes, high byte first: 0x1234 is written as 0x12, 0x34.
        if (maxval > 255) bytes.push_back(static_cast<unsigned char>(v >> 8));
        bytes.push_back(static_cast<unsigned char>(v));
      }
  }
  return bytes;
}

unsigned texture(unsigned i, unsigned j, unsigned p, unsigned maxval) {
  // For i = 2, j = 1, p = 1 and maxval 255 the sum is 28 + 13 + 10 + 303 = 354, giving 98. The
  // 64-bit 1ull keeps maxval + 1 from wrapping to a zero divisor.
  const unsigned long long v = 7ull * i * i + 13ull * j + 5ull * i * j + 101ull * p * (i + 1);
  return static_cast<unsigned>(v % (maxval + 1ull));
}

Samples& Samples::append(const Samples& more) {
  // An empty receiver takes over everything, format included. Otherwise only planes are added, so
  // `more` must have the same ni and nj for at() to find them.
  if (np == 0) {
    *this = more;
    return *this;
  }
  values.insert(values.end(), more.values.begin(), more.values.end());
  np += more.np;
  return *this;
}

Samples& Samples::map(const std::function<double(double)>& f) {
  for (double& v : values) v = f(v);
  return *this;
}

namespace {

template <class T>
bool add_samples(const vil_image_view_base_sptr& base, Samples& s) {
  // The exact format match makes the cast below valid, and a mismatch leaves s untouched for the
  // next type to try.
  if (base->pixel_format() != vil_pixel_format_of<T>::value) return false;
  const auto& v = static_cast<const vil_image_view<T>&>(*base);
  for (unsigned p = 0; p < v.nplanes(); ++p)
    for (unsigned j = 0; j < v.nj(); ++j)
      for (unsigned i = 0; i < v.ni(); ++i) s.values.push_back(static_cast<double>(v(i, j, p)));
  return true;
}

}  // namespace

Samples samples_of(const vil_image_view_base_sptr& view) {
  Samples s;
  if (!view) return s;
  s.ni = view->ni();
  s.nj = view->nj();
  s.np = view->nplanes();
  s.format = view->pixel_format();
  // The chain stops at the first type that matches, so the samples are added once. A format
  // outside the list is a test failure.
  const bool known = add_samples<bool>(view, s) || add_samples<vxl_byte>(view, s) ||
                     add_samples<vxl_sbyte>(view, s) || add_samples<vxl_uint_16>(view, s) ||
                     add_samples<vxl_int_16>(view, s) || add_samples<vxl_uint_32>(view, s) ||
                     add_samples<vxl_int_32>(view, s) || add_samples<float>(view, s);
  EXPECT_TRUE(known) << vil_pixel_format_name(s.format);
  return s;
}

Samples samples_of(const SampleFn& sample, unsigned ni, unsigned nj, unsigned np) {
  // The format stays unknown here, which does no harm in difference, as it compares sizes and
  // values only.
  Samples s;
  s.ni = ni;
  s.nj = nj;
  s.np = np;
  for (unsigned p = 0; p < np; ++p)
    for (unsigned j = 0; j < nj; ++j)
      for (unsigned i = 0; i < ni; ++i) s.values.push_back(sample(i, j, p));
  return s;
}

std::string difference(const Samples& ours, const Samples& theirs) {
  const auto size = [](const Samples& s) {
    return std::to_string(s.ni) + " x " + std::to_string(s.nj) + " x " + std::to_string(s.np);
  };
  // Sizes come first because at() does no range check. Values must then match exactly; any
  // rounding has to be done beforehand with map.
  if (ours.ni != theirs.ni || ours.nj != theirs.nj || ours.np != theirs.np)
    return "size " + size(ours) + " against " + size(theirs);
  for (unsigned p = 0; p < ours.np; ++p)
    for (unsigned j = 0; j < ours.nj; ++j)
      for (unsigned i = 0; i < ours.ni; ++i)
        if (ours.at(i, j, p) != theirs.at(i, j, p))
          return "at " + std::to_string(i) + "," + std::to_string(j) + " plane " +
                 std::to_string(p) + ": " + std::to_string(ours.at(i, j, p)) + " against " +
                 std::to_string(theirs.at(i, j, p));
  return "";
}

const vil_file_format& format_named(const char* name) {
  // The std::string makes this compare the text rather than two pointers.
  for (const vil_file_format* f : vil_file_formats())
    if (std::string(f->name) == name) return *f;
  throw std::runtime_error(std::string("no format ") + name);
}
