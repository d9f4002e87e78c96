// Sun raster: files written by Netpbm and ImageMagick, and hand-built ones for the variants no
// tool writes, load to the pixels those tools decode; damaged files are refused.
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/vil/file_formats/raster_test_support.h"

namespace {

// The decoders used as oracles; both print PNM. ImageMagick misreads byte-encoded data (it
// takes encoded 24-bit pixels as R, G, B and drops the last bytes of encoded 8-bit ones), so
// only rasttopnm judges those files.
std::vector<Oracle> oracles(const std::string& file, bool magick) {
  const Oracle netpbm{"rasttopnm", "rasttopnm " + file};
  if (magick) return {netpbm, {"ImageMagick", "convert " + file + " -depth 8 ppm:-"}};
  return {netpbm};
}

struct ToolFile {
  const char* what;
  const char* make;  // shell command writing a rasterfile from the test images in $D
  vil_pixel_format format;
  unsigned planes;
  bool magick;  // ImageMagick is an oracle too: the data is not byte-encoded
};

const ToolFile kToolFiles[] = {
    {"pnmtorast byte-encoded grey", "pnmtorast $D/ramp.pgm", VIL_PIXEL_FORMAT_BYTE, 1, false},
    {"pnmtorast standard grey", "pnmtorast -standard $D/ramp.pgm", VIL_PIXEL_FORMAT_BYTE, 1, true},
    {"pnmtorast byte-encoded bitmap", "pnmtorast $D/two.pbm", VIL_PIXEL_FORMAT_BOOL, 1, false},
    {"pnmtorast standard bitmap", "pnmtorast -standard $D/two.pbm", VIL_PIXEL_FORMAT_BOOL, 1, true},
    {"pnmtorast 24-bit", "pnmtorast $D/colour.ppm", VIL_PIXEL_FORMAT_BYTE, 3, true},
    {"pnmtorast byte-encoded colour map", "pnmtorast $D/few.ppm", VIL_PIXEL_FORMAT_BYTE, 3, false},
    {"pnmtorast standard colour map", "pnmtorast -standard $D/few.ppm", VIL_PIXEL_FORMAT_BYTE, 3,
     true},
    {"ImageMagick grey as 24-bit RGB", "convert $D/ramp.pgm RAS:-", VIL_PIXEL_FORMAT_BYTE, 3, true},
    {"ImageMagick colour as 24-bit RGB", "convert $D/colour.ppm RAS:-", VIL_PIXEL_FORMAT_BYTE, 3,
     true},
    {"ImageMagick 32-bit RGB", "convert $D/rgba.pam RAS:-", VIL_PIXEL_FORMAT_BYTE, 3, true},
    {"ImageMagick grey colour map", "convert $D/pal.png RAS:-", VIL_PIXEL_FORMAT_BYTE, 1, true},
    {"ImageMagick colour map", "convert $D/few.png RAS:-", VIL_PIXEL_FORMAT_BYTE, 3, true},
    {"ImageMagick bitmap", "convert $D/two.gif RAS:-", VIL_PIXEL_FORMAT_BOOL, 1, true},
};

TEST(SunrasRead, FilesFromIndependentToolsLoadAsTheToolsDecodeThem) {
  ASSERT_TRUE(have_program("pnmtorast") && have_program("rasttopnm") && have_program("convert"));
  TempDir dir;
  write_test_images(dir);
  const std::string file = dir.file("out.ras");
  for (const ToolFile& t : kToolFiles) {
    SCOPED_TRACE(t.what);
    ASSERT_TRUE(shell("D=" + dir.path() + " && " + t.make + " > " + file));
    const vil_image_view_base_sptr ours = expect_loads_as_decoded(file, oracles(file, t.magick));
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->pixel_format(), t.format);
    EXPECT_EQ(ours->nplanes(), t.planes);
  }
}

// A rasterfile built field by field.
struct Ras {
  std::uint32_t width = 3, height = 2, depth = 8, type = 1, map_type = 0;
  long long length = -1, map_length = -1;  // -1: the sizes of data and map
  std::vector<unsigned char> map, data;

  std::vector<unsigned char> bytes() const {
    std::vector<unsigned char> out;
    put_be(out, 0x59a66a95, 4);
    for (const unsigned long long v :
         {0ull + width, 0ull + height, 0ull + depth,
          length >= 0 ? static_cast<unsigned long long>(length) : data.size(), 0ull + type,
          0ull + map_type,
          map_length >= 0 ? static_cast<unsigned long long>(map_length) : map.size()})
      put_be(out, v, 4);
    out.insert(out.end(), map.begin(), map.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
  }
};

struct HandBuilt {
  const char* what;
  Ras ras;
  bool magick;
};

std::vector<HandBuilt> hand_built_files() {
  std::vector<HandBuilt> files;
  {
    Ras r;
    r.depth = 32;
    r.data = {0x00, 0x01, 0x02, 0x03, 0xff, 0x10, 0x20, 0x30, 0x7f, 0xff, 0x00, 0x80,
              0x00, 0xa0, 0xb0, 0xc0, 0x55, 0xfe, 0xfd, 0xfc, 0x00, 0x00, 0x00, 0x00};
    files.push_back({"32-bit X, B, G, R", r, true});
  }
  {  // rows of 9 bytes padded to 10; runs cross the row end, 0x80 0x00 is a literal 0x80
    Ras r;
    r.depth = 24;
    r.type = 2;
    r.data = {0x80, 0x04, 0x11, 0x80, 0x00, 0x22, 0x33, 0x44, 0x80,
              0x05, 0x55, 0x80, 0x01, 0x80, 0x66, 0x77, 0x88};
    files.push_back({"byte-encoded 24-bit", r, false});
  }
  {
    Ras r;
    r.data = {0x00, 0x7f, 0xff, 0x00, 0x10, 0x20, 0x30, 0x00};
    files.push_back({"8-bit grey without a colour map", r, true});
  }
  {
    Ras r;
    r.width = 19;
    r.depth = 1;
    r.map_type = 1;
    r.map = {0x20, 0xff, 0x40, 0xff, 0xff, 0x00};
    r.data = {0xa5, 0x3c, 0xe0, 0x00, 0x0f, 0xf0, 0x40, 0x00};
    // ImageMagick takes a set bit as entry 0 here; rasttopnm, like the format, as entry 1.
    files.push_back({"1-bit through a colour map", r, false});
  }
  return files;
}

TEST(SunrasRead, HandBuiltVariantsLoadAsTheToolsDecodeThem) {
  ASSERT_TRUE(have_program("rasttopnm") && have_program("convert"));
  TempDir dir;
  const std::string file = dir.file("hand.ras");
  for (const HandBuilt& h : hand_built_files()) {
    SCOPED_TRACE(h.what);
    write_file(file, h.ras.bytes());
    expect_loads_as_decoded(file, oracles(file, h.magick));
  }
}

// Layouts no tool reads, each against a file of the same pixels that the tools do read: the
// old type (data length 0), a raw colour map (skipped), a colour map beside 24-bit pixels
// (skipped), and a byte-encoded run that passes the end of the image (cut there).
TEST(SunrasRead, OtherLayoutsOfTheSamePixelsGiveTheSameImage) {
  const std::vector<HandBuilt> files = hand_built_files();
  const Ras& colour = files[0].ras;
  const Ras& grey = files[2].ras;
  ASSERT_EQ(colour.depth, 32u);
  ASSERT_EQ(grey.map_type, 0u);
  Ras old = colour;
  old.type = 0;
  old.length = 0;
  Ras raw_map = grey;
  raw_map.map_type = 2;
  raw_map.map = {1, 2, 3, 4, 5};
  Ras skipped_map = colour;
  skipped_map.map_type = 1;
  skipped_map.map = {1, 2, 3, 4, 5, 6};
  Ras long_run = grey;
  long_run.type = 2;
  long_run.data = {0x00, 0x7f, 0xff, 0x00, 0x10, 0x20, 0x30, 0x80, 0x09, 0x00};
  const std::pair<const Ras*, const Ras*> pairs[] = {
      {&old, &colour}, {&raw_map, &grey}, {&skipped_map, &colour}, {&long_run, &grey}};
  for (const auto& [other, known] : pairs) {
    const vil_image_view<vxl_byte> a(load_bytes(other->bytes())), b(load_bytes(known->bytes()));
    ASSERT_TRUE(!!a);
    EXPECT_TRUE(same_pixels(a, b));
  }
}

std::vector<unsigned char> ras(void (*change)(Ras&)) {
  Ras r;
  r.map_type = 1;
  r.map = {0, 0xff, 0, 0xff, 0, 0xff};
  r.data = {0, 1, 0, 0, 1, 0, 1, 0};
  change(r);
  return r.bytes();
}

TEST(SunrasRead, DamagedFilesAreRefused) {
  const std::vector<unsigned char> good = ras([](Ras&) {});
  const DamagedFile files[] = {
      {"header cut short", {good.begin(), good.begin() + 20}, "file ends early: header"},
      {"width 0", ras([](Ras& r) { r.width = 0; }), "bad dimension 0 x 2"},
      {"height 0", ras([](Ras& r) { r.height = 0; }), "bad dimension 3 x 0"},
      {"depth 7", ras([](Ras& r) { r.depth = 7; }), "unsupported Sun raster depth 7"},
      {"TIFF type", ras([](Ras& r) { r.type = 4; }), "unsupported Sun raster type 4"},
      {"experimental type", ras([](Ras& r) { r.type = 0xffff; }), "type 65535"},
      {"colour map type 3", ras([](Ras& r) { r.map_type = 3; }), "unsupported colour map type 3"},
      {"map without a map type", ras([](Ras& r) { r.map_type = 0; }),
       "colour map length 6 without a colour map"},
      {"map of 10 bytes", ras([](Ras& r) { r.map_length = 10; }), "not a multiple of 3"},
      {"map of 257 entries", ras([](Ras& r) { r.map.resize(771); }),
       "colour map length 771 for 8-bit pixels"},
      {"empty map", ras([](Ras& r) { r.map.clear(); }), "colour map length 0 for 8-bit pixels"},
      {"map beyond the file", ras([](Ras& r) { r.map_length = 768; }),
       "file ends early: colour map"},
      {"pixel data one byte short", ras([](Ras& r) { r.data.resize(7); }),
       "file ends early: pixel data"},
      {"50000 x 40000 in a few bytes", ras([](Ras& r) { r.width = 50000, r.height = 40000; }),
       "file ends early: pixel data"},
      {"over 2^31 pixels", ras([](Ras& r) { r.width = 65536, r.height = 65536; }),
       "larger than 2147483647 pixels"},
      {"colour index beyond the map", ras([](Ras& r) { r.data[5] = 5; }),
       "colour index 5 at pixel (1, 1) beyond the 2 colour table entries"},
      {"encoded length 0", ras([](Ras& r) { r.type = 2, r.length = 0; }),
       "byte-encoded data of length 0"},
      {"encoded length beyond the file", ras([](Ras& r) { r.type = 2, r.length = 9; }),
       "file ends early: byte-encoded data"},
      {"escape at the end", ras([](Ras& r) { r.type = 2, r.data = {0, 1, 0, 0, 1, 0x80}; }),
       "truncated Sun raster data"},
      {"run without its value", ras([](Ras& r) { r.type = 2, r.data = {0, 1, 0, 0, 0x80, 0x03}; }),
       "truncated Sun raster data"},
      {"encoded data ending early",
       ras([](Ras& r) { r.type = 2, r.data = {0, 1, 0, 0x80, 0x02, 1}; }),
       "truncated Sun raster data: 6 encoded bytes give 6 of the 8 bytes"},
      {"encoded bomb", ras([](Ras& r) {
         r.type = 2, r.width = 40000, r.height = 40000, r.data = {0x80, 0xff, 0};
       }),
       "3 encoded bytes give at most 256 of the 1600000000 bytes"},
  };
  for (const DamagedFile& f : files) expect_refused_by_command(f);
}

}  // namespace
