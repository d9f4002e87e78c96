// Helpers for the tests of the raster formats (BMP, Sun raster): the test images the tools
// start from, running a tool as an oracle, comparing what two decoders deliver, and running
// the command on damaged files.
#pragma once

#include <string>
#include <vector>

#include "tests/vil/file_formats/format_test_support.h"
#include "vil/vil_image_view.h"

// Writes into `dir` the images the tool-made files start from:
//   ramp.pgm    37 x 23 grey, all 256 values     colour.ppm  37 x 23, over 256 colours
//   few.ppm     37 x 23 in 12 colours            two.pbm     37 x 23 black and white
//   rgba.pam    37 x 23 colour with varying alpha
// and, made from them by ImageMagick, the palette images pal.png (the ramp), few.png and
// two.gif.
void write_test_images(const TempDir& dir);

// What a decoder delivered, as three byte planes red, green, blue: grey is repeated, bitmaps
// give 0 for black (true) and 255 for white, a fourth (alpha) plane is left out. Empty for a
// null pointer or another pixel type.
vil_image_view<vxl_byte> rgb_of(const vil_image_view_base_sptr& image);

// The image a tool decodes a file to: `command` writes PNM to its standard output, which is
// read with the layer's PNM reader. Null (and a test failure) when the tool fails.
vil_image_view_base_sptr decoded_by(const std::string& command);

// Expects `ours` and the oracle's image to hold the same colours, pixel by pixel.
void expect_same_colours(const vil_image_view_base_sptr& ours,
                         const vil_image_view_base_sptr& oracle, const std::string& what);

// A decoder used as an oracle: `command` prints the file's image as PNM.
struct Oracle {
  const char* name;
  std::string command;
};
// Loads `file` through the registry and expects each oracle to decode it to the same colours.
// Returns what was loaded (null, with a test failure, when nothing was).
vil_image_view_base_sptr expect_loads_as_decoded(const std::string& file,
                                                 const std::vector<Oracle>& oracles);

// A file the command must refuse (see expect_command_refuses).
struct DamagedFile {
  const char* what;
  std::vector<unsigned char> bytes;
  const char* message;
};
void expect_refused_by_command(const DamagedFile& file);

// Appends little- and big-endian fields to a byte fixture.
void put_le(std::vector<unsigned char>& out, unsigned long long value, int bytes);
void put_be(std::vector<unsigned char>& out, unsigned long long value, int bytes);
