// The command over PNG, JPEG and TIFF files: every input format segments to what the same
// pixels give as PGM, every output format holds that result for the tools to decode, and
// inputs it cannot use end with status 1, a diagnostic where the library has one, and no
// output file. Also what the three writers refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

#include "tests/vil/file_formats/codec_test_util.h"
#include "vil/vil_error.h"
#include "vil/vil_file_format.h"
#include "vil/vil_image_view.h"
#include "vil/vil_load.h"

namespace {

// Soft blobs with a little texture: a picture that falls into many regions.
unsigned photo(unsigned i, unsigned j, unsigned p) {
  const double v = 128 + 70 * std::sin(i / 4.0 + p) * std::cos(j / 5.0) + (i * 7 + j * 3) % 9;
  return static_cast<unsigned>(std::lround(std::fmin(255, std::fmax(0, v))));
}

struct Input {
  const char* ending;
  const char* make;    // in.ppm to in.<ending>
  const char* decode;  // in.<ending> to the PNM the reference runs on
};
const Input kInputs[] = {
    {"png", "pnmtopng in.ppm > in.png", "pngtopnm in.png"},
    {"jpg", "cjpeg in.ppm > in.jpg", "djpeg -dct int -pnm in.jpg"},
    {"tif", "pamtotiff -lzw in.ppm > in.tif", "tifftopnm in.tif"},
};
struct Output {
  const char* ending;
  const char* decode;  // out.<ending> to PGM on standard output
  bool lossless;
};
const Output kOutputs[] = {
    {"png", "pngtopnm", true},
    {"tif", "tifftopnm", true},
    {"tiff", "tifftopnm", true},
    {"jpg", "djpeg -dct int -pnm", false},
    {"jpeg", "djpeg -dct int -pnm", false},
};

TEST(CodecCommand, EveryInputAndOutputFormatGivesTheRegionsOfTheSamePixels) {
  for (const char* tool : {"pnmtopng", "pngtopnm", "cjpeg", "djpeg", "pamtotiff", "tifftopnm"})
    ASSERT_TRUE(have_program(tool)) << tool;
  TempDir dir;
  const unsigned ni = 64, nj = 48;
  write_file(dir.file("in.ppm"), netpbm_bytes("P6", ni, nj, 255, photo));
  for (const Input& in : kInputs) {
    SCOPED_TRACE(in.ending);
    shell("cd " + dir.path() + " && " + in.make);
    // The reference: the decoded pixels as PNM, segmented by the same command.
    write_file(dir.file("ref.pnm"),
               shell_output("cd " + dir.path() + " && " + in.decode + " 2>/dev/null"));
    ASSERT_EQ(run_watershed({dir.file("ref.pnm"), dir.file("ref.pgm")}).status, 0);
    const Samples expected = samples_of(vil_load(dir.file("ref.pgm").c_str()));
    ASSERT_EQ(expected.np, 1u);
    for (const Output& out : kOutputs) {
      SCOPED_TRACE(out.ending);
      const std::string output = dir.file(std::string("out.") + out.ending);
      const RunResult r = run_watershed({dir.file(std::string("in.") + in.ending), output});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      const Samples theirs = samples_of(
          load_bytes(shell_output(std::string(out.decode) + " " + output + " 2>/dev/null")));
      ASSERT_EQ(theirs.format, VIL_PIXEL_FORMAT_BYTE);
      if (out.lossless) {
        EXPECT_EQ(difference(theirs, expected), "");
        continue;
      }
      EXPECT_EQ(difference(theirs, samples_of(vil_load(output.c_str()))), "");
      ASSERT_EQ(theirs.values.size(), expected.values.size());
      double error = 0;
      for (std::size_t k = 0; k < expected.values.size(); ++k)
        error += std::fabs(theirs.values[k] - expected.values[k]);
      // Region edges are sharp, so JPEG rings a little around them.
      EXPECT_LT(error / expected.values.size(), 4.0);
    }
  }
}

TEST(CodecCommand, UnusableInputsGiveStatus1AndNoOutput) {
  for (const char* tool : {"pnmtopng", "cjpeg", "pamtotiff", "convert"})
    ASSERT_TRUE(have_program(tool)) << tool;
  TempDir dir;
  write_file(dir.file("in.ppm"), netpbm_bytes("P6", 40, 30, 255, photo));
  write_file(dir.file("in16.pgm"),
             netpbm_bytes("P5", 40, 30, 65535,
                          [](unsigned i, unsigned j, unsigned) { return i * 1000 + j; }));
  write_file(
      dir.file("in.pbm"),
      netpbm_bytes("P4", 40, 30, 1, [](unsigned i, unsigned j, unsigned) { return (i + j) % 2; }));
  struct Case {
    const char* input;
    const char* make;        // in the scratch directory
    const char* diagnostic;  // part of the one line on standard error; null: nothing printed
  } cases[] = {
      {"cut.png", "pnmtopng in.ppm | head -c 300 > cut.png", "cut.png: png: file ends early"},
      {"cut.jpg", "cjpeg in.ppm | head -c 300 > cut.jpg",
       "cut.jpg: jpeg: Premature end of JPEG file"},
      {"cut.tif", "pamtotiff -lzw in.ppm | head -c 300 > cut.tif", "cut.tif: tiff: "},
      {"cmyk.jpg", "convert in.ppm -colorspace CMYK cmyk.jpg", "cmyk.jpg: jpeg: cannot read CMYK"},
      {"wide.png", "pnmtopng in16.pgm > wide.png", nullptr},
      {"wide.tif", "pamtotiff in16.pgm > wide.tif", nullptr},
      {"bitmap.tif", "pamtotiff in.pbm > bitmap.tif", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    shell("cd " + dir.path() + " && " + c.make + " 2>/dev/null");
    const std::string output = dir.file("out.png");
    const RunResult r = run_watershed({dir.file(c.input), output});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(file_exists(output));
    if (!c.diagnostic) {
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_NE(r.err.find(c.diagnostic), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

TEST(CodecWriters, StoreOnlyOnePlaneOf8BitGrey) {
  const vil_image_view<vxl_byte> rgb(4, 3, 3, 3);
  const vil_image_view<vxl_uint_16> wide(4, 3);
  const vil_image_view<bool> bitmap(4, 3);
  for (const char* name : {"png", "jpeg", "tiff"})
    for (const vil_image_view_base* view :
         std::initializer_list<const vil_image_view_base*>{&rgb, &wide, &bitmap}) {
      try {
        format_named(name).write(*view);
        ADD_FAILURE() << name << " wrote " << view->nplanes() << " planes of "
                      << vil_pixel_format_name(view->pixel_format());
      } catch (const vil_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind(std::string(name) + ": cannot store ", 0), 0u)
            << e.what();
      }
    }
}

}  // namespace
