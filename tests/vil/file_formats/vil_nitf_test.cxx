// NITF reader. Files written by GDAL read to the pixels GDAL itself decodes from them;
// files built here cover what GDAL does not write (NITF 2.0, IMODE P, R and S, block masks,
// sample types and bit justification), checked against the values put in and, where GDAL
// reads them the same way, against GDAL too; damaged files fail with a diagnostic.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/vil/file_formats/format_test_support.h"
#include "vil/vil_error.h"
#include "vil/vil_file_format.h"
#include "vil/vil_load.h"
#include "vil/vil_save.h"

extern const vil_file_format vil_nitf_file_format;

namespace {

vil_image_view_base_sptr read_nitf(const std::vector<unsigned char>& bytes) {
  return read_with(vil_nitf_file_format, bytes);
}

// The diagnostic of a file the reader recognises and must refuse.
std::string failure_of(const std::vector<unsigned char>& bytes) {
  // Damage must leave the signature recognisable, so that the diagnostic comes from the reader.
  // The check is not fatal, so the caller still gets the message to compare.
  EXPECT_TRUE(vil_nitf_file_format.sniff(vil_stream("memory", bytes.data(), bytes.size())));
  return read_error(vil_nitf_file_format, bytes);
}

// ---------------------------------------------------------------------------------------
// Pixel comparison across sample types.

template <class T>
testing::AssertionResult same_typed(const vil_image_view_base& a, const vil_image_view_base& b) {
  // The casts are unchecked: same_image has to establish the pixel format and equal dimensions
  // first.
  const auto& x = static_cast<const vil_image_view<T>&>(a);
  const auto& y = static_cast<const vil_image_view<T>&>(b);
  // Stops at the first difference and names it. Writing the test as a negated equality makes a NaN
  // count as different. The unary plus prints 8-bit samples as numbers instead of characters.
  for (unsigned p = 0; p < x.nplanes(); ++p)
    for (unsigned j = 0; j < x.nj(); ++j)
      for (unsigned i = 0; i < x.ni(); ++i)
        if (!(x(i, j, p) == y(i, j, p)))
          return testing::AssertionFailure() << "pixel " << i << "," << j << " plane " << p << ": "
                                             << +x(i, j, p) << " != " << +y(i, j, p);
  return testing::AssertionSuccess();
}

// The checks build on each other: null before any access, the format before the casts in
// same_typed, the dimensions before its loops. A decoder that fails returns null, which ends up
// here as "missing image".
testing::AssertionResult same_image(const vil_image_view_base_sptr& a,
                                    const vil_image_view_base_sptr& b) {
  if (!a || !b) return testing::AssertionFailure() << "missing image";
  if (a->pixel_format() != b->pixel_format())
    return testing::AssertionFailure() << vil_pixel_format_name(a->pixel_format())
                                       << " != " << vil_pixel_format_name(b->pixel_format());
  if (a->ni() != b->ni() || a->nj() != b->nj() || a->nplanes() != b->nplanes())
    return testing::AssertionFailure()
           << a->ni() << "x" << a->nj() << "x" << a->nplanes() << " != " << b->ni() << "x"
           << b->nj() << "x" << b->nplanes();
  switch (a->pixel_format()) {
    case VIL_PIXEL_FORMAT_BYTE:
      return same_typed<vxl_byte>(*a, *b);
    case VIL_PIXEL_FORMAT_SBYTE:
      return same_typed<vxl_sbyte>(*a, *b);
    case VIL_PIXEL_FORMAT_UINT_16:
      return same_typed<vxl_uint_16>(*a, *b);
    case VIL_PIXEL_FORMAT_INT_16:
      return same_typed<vxl_int_16>(*a, *b);
    case VIL_PIXEL_FORMAT_UINT_32:
      return same_typed<vxl_uint_32>(*a, *b);
    case VIL_PIXEL_FORMAT_INT_32:
      return same_typed<vxl_int_32>(*a, *b);
    case VIL_PIXEL_FORMAT_FLOAT:
      return same_typed<float>(*a, *b);
    case VIL_PIXEL_FORMAT_DOUBLE:
      return same_typed<double>(*a, *b);
    default:
      return testing::AssertionFailure() << "unexpected pixel format";
  }
}

// ---------------------------------------------------------------------------------------
// GDAL as the independent decoder.

bool gdal(const std::vector<std::string>& args) {
  // Switching off GDAL's auxiliary metadata keeps sidecar files from being written or consulted.
  // The arguments go to the program without a shell, so an option such as "ICOM=a comment" stays
  // one argument despite its space.
  std::vector<std::string> argv{"gdal_translate", "--config", "GDAL_PAM_ENABLED", "NO", "-q"};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult r = run(argv);
  // Records the failure without ending the test; callers turn the false into a null image.
  EXPECT_EQ(r.status, 0) << r.err;
  return r.status == 0;
}

// GDAL's pixels of `ntf` as a PNM file, read by the PNM reader (8 and 16 bits, 1 or 3 bands).
vil_image_view_base_sptr gdal_pnm(const std::string& ntf, const std::vector<std::string>& opts) {
  const std::string out = ntf + ".pnm";
  std::vector<std::string> args{"-of", "PNM"};
  args.insert(args.end(), opts.begin(), opts.end());
  args.insert(args.end(), {ntf, out});
  return gdal(args) ? vil_load(out.c_str()) : nullptr;
}

template <class T>
vil_image_view_base_sptr raw_planes(const std::vector<unsigned char>& raw, unsigned ni, unsigned nj,
                                    unsigned np) {
  // Demands the exact size, so that a wrong type or band count read from the ENVI header gives
  // null instead of shifted pixels. Starting with std::size_t keeps the product from wrapping in
  // 32 bits.
  if (raw.size() != std::size_t{ni} * nj * np * sizeof(T)) return nullptr;
  auto view = std::make_shared<vil_image_view<T>>(ni, nj, np);
  std::size_t k = 0;
  for (unsigned p = 0; p < np; ++p)
    for (unsigned j = 0; j < nj; ++j)
      for (unsigned i = 0; i < ni; ++i, k += sizeof(T)) {
        std::uint64_t v = 0;  // little-endian, as the header below declares
        // Runs from the last byte of the sample to the first, so the bytes 02 01 become 0x0102
        // whatever the byte order of the host.
        for (std::size_t b = sizeof(T); b-- > 0;) v = v << 8 | raw[k + b];
        if constexpr (sizeof(T) == 1) (*view)(i, j, p) = static_cast<T>(v);
        // From here on the bits are copied rather than converted, which leaves the patterns of
        // signed and floating-point samples unchanged. An integer of the sample's own size is
        // copied, so the host's byte order does not matter.
        if constexpr (sizeof(T) == 2) {
          const std::uint16_t u = static_cast<std::uint16_t>(v);
          std::memcpy(&(*view)(i, j, p), &u, 2);
        }
        if constexpr (sizeof(T) == 4) {
          const std::uint32_t u = static_cast<std::uint32_t>(v);
          std::memcpy(&(*view)(i, j, p), &u, 4);
        }
        if constexpr (sizeof(T) == 8) std::memcpy(&(*view)(i, j, p), &v, 8);
      }
  return view;
}

// GDAL's pixels of `ntf` of any type and band count, through its raw band-sequential
// ENVI output.
vil_image_view_base_sptr gdal_raw(const std::string& ntf) {
  const std::string out = ntf + ".raw";
  if (!gdal({"-of", "ENVI", "-co", "INTERLEAVE=BSQ", ntf, out})) return nullptr;
  // GDAL puts the description beside the data, with .hdr in place of .raw.
  std::ifstream hdr(ntf + ".hdr");
  std::map<std::string, std::string> keys;
  // Keeps the "key = value" lines. Lines without an equals sign, such as the leading "ENVI", are
  // skipped.
  for (std::string line; std::getline(hdr, line);) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // A string of blanks comes out empty: the first erase removes everything, and in the second
    // npos + 1 wraps to 0.
    const auto trim = [](std::string s) {
      s.erase(0, s.find_first_not_of(' '));
      s.erase(s.find_last_not_of(" \r") + 1);
      return s;
    };
    keys[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  // raw_planes relies on both of these: little-endian samples, and whole bands one after the
  // other.
  EXPECT_EQ(keys["byte order"], "0");
  EXPECT_EQ(keys["interleave"], "bsq");
  // A missing key yields an empty string, for which std::stoul throws, so the test fails instead
  // of going on with a made-up size.
  const unsigned ni = std::stoul(keys["samples"]), nj = std::stoul(keys["lines"]);
  const unsigned np = std::stoul(keys["bands"]);
  const std::vector<unsigned char> raw = read_file(out);
  // The ENVI type code selects the sample type. A code not listed gives null, which the comparison
  // reports.
  switch (std::stoi(keys["data type"])) {
    case 1:
      return raw_planes<vxl_byte>(raw, ni, nj, np);
    case 2:
      return raw_planes<vxl_int_16>(raw, ni, nj, np);
    case 3:
      return raw_planes<vxl_int_32>(raw, ni, nj, np);
    case 4:
      return raw_planes<float>(raw, ni, nj, np);
    case 5:
      return raw_planes<double>(raw, ni, nj, np);
    case 12:
      return raw_planes<vxl_uint_16>(raw, ni, nj, np);
    case 13:
      return raw_planes<vxl_uint_32>(raw, ni, nj, np);
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------------------
// Files written by GDAL.

template <class T>
vil_image_view<T> ramp(unsigned ni, unsigned nj, unsigned np, unsigned a, unsigned b, unsigned c) {
  vil_image_view<T> image(ni, nj, np, np);
  // The cast wraps large sums, which spreads the values over the type's range. With steps 37 and
  // 11, byte pixel (12, 8) is 532, stored as 20; with 9001 and 13007, 16-bit pixel (8, 5) is
  // 137043, stored as 5971.
  for (unsigned p = 0; p < np; ++p)
    for (unsigned j = 0; j < nj; ++j)
      for (unsigned i = 0; i < ni; ++i) image(i, j, p) = static_cast<T>(i * a + j * b + p * c);
  return image;
}

struct GdalCase {
  const char* name;
  const char* source;  // grey.pgm, colour.ppm, grey16.pgm or palette.png
  // One element per command-line argument, placed before the file names.
  std::vector<std::string> options;
  // Needed for signed, 32-bit and floating-point samples and for band counts other than 1 and 3,
  // which the PNM route does not carry.
  bool raw;  // compare through GDAL's raw output instead of PNM
};

// The block sizes do not divide the images: 13 columns in blocks of 4 leave one column in the
// fourth block. Eleven bands are more than the one-digit band count can say, so the extended count
// is used. The -scale ranges reach negative and large values that the unsigned 16-bit source does
// not have.
const GdalCase kGdalCases[] = {
    {"grey", "grey.pgm", {}, false},
    {"rgb", "colour.ppm", {}, false},
    {"grey blocked", "grey.pgm", {"-co", "BLOCKXSIZE=4", "-co", "BLOCKYSIZE=3"}, false},
    {"rgb blocked", "colour.ppm", {"-co", "BLOCKXSIZE=4", "-co", "BLOCKYSIZE=2"}, false},
    {"uint16", "grey16.pgm", {"-ot", "UInt16"}, false},
    {"uint16 blocked", "grey16.pgm", {"-ot", "UInt16", "-co", "BLOCKSIZE=4"}, false},
    {"comment and corners", "grey.pgm", {"-co", "ICOM=a comment", "-co", "ICORDS=G"}, false},
    {"tagged records", "grey.pgm", {"-co", "TRE=CCINFA=0001", "-co", "FILE_TRE=ABCDEF=x"}, false},
    {"text segment after the image", "grey.pgm", {"-co", "TEXT=DATA_0=some text"}, false},
    {"nsif", "colour.ppm", {"-co", "FHDR=NSIF01.00"}, false},
    {"eleven bands",
     "colour.ppm",
     {"-b", "1",  "-b", "2",  "-b", "3",  "-b", "1",  "-b", "2",  "-b",
      "3",  "-b", "1",  "-b", "2",  "-b", "3",  "-b", "3",  "-b", "2"},
     true},
    {"int16", "grey16.pgm", {"-ot", "Int16", "-scale", "0", "65535", "-32768", "32767"}, true},
    {"uint32", "grey16.pgm", {"-ot", "UInt32", "-scale", "0", "65535", "0", "4000000000"}, true},
    {"int32", "grey16.pgm", {"-ot", "Int32", "-scale", "0", "65535", "-2e9", "2e9"}, true},
    {"float32", "grey16.pgm", {"-ot", "Float32", "-scale", "0", "65535", "-1", "1"}, true},
};

// Every test gets its own directory and freshly written source images. A fatal failure in SetUp,
// such as a missing program, keeps the test body from running.
class NitfFromGdal : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(have_program("gdal_translate"));
    ASSERT_TRUE(have_program("pnmtopng"));
    ASSERT_TRUE(vil_save(ramp<vxl_byte>(13, 9, 1, 37, 11, 0), dir.file("grey.pgm").c_str()));
    ASSERT_TRUE(vil_save(ramp<vxl_byte>(7, 5, 3, 37, 11, 80), dir.file("colour.ppm").c_str()));
    ASSERT_TRUE(
        vil_save(ramp<vxl_uint_16>(9, 6, 1, 9001, 13007, 0), dir.file("grey16.pgm").c_str()));
    // Four colours: pnmtopng writes a palette image.
    vil_image_view<vxl_byte> few(7, 5, 3, 3);
    const int colours[4][3] = {{10, 20, 30}, {200, 100, 50}, {0, 255, 0}, {255, 255, 255}};
    // Diagonal stripes: pixel (3, 1) takes colour (3 + 2) % 4 = 1, that is 200, 100, 50.
    for (unsigned j = 0; j < 5; ++j)
      for (unsigned i = 0; i < 7; ++i)
        for (unsigned p = 0; p < 3; ++p) few(i, j, p) = colours[(i + 2 * j) % 4][p];
    ASSERT_TRUE(vil_save(few, dir.file("palette.ppm").c_str()));
    // Goes through sh because pnmtopng writes to standard output, which needs a redirection.
    ASSERT_EQ(
        run({"sh", "-c", "pnmtopng " + dir.file("palette.ppm") + " > " + dir.file("palette.png")})
            .status,
        0);
  }

  // A new file each time, so that a failed run cannot leave an older one to be read.
  std::string make(const std::string& source, std::vector<std::string> options) {
    const std::string out = dir.file("out" + std::to_string(++made) + ".ntf");
    // The final order is the format, the options of the case, the source and then the output. If
    // GDAL fails, that is recorded and the path is returned all the same; the read that follows
    // finds no file there.
    options.insert(options.begin(), {"-of", "NITF"});
    options.insert(options.end(), {dir.file(source), out});
    gdal(options);
    return out;
  }

  TempDir dir;
  // Raised before use, so the first file is out1.ntf.
  int made = 0;
};

// A file that does not load ends the whole loop, as there is nothing to compare; differing pixels
// are reported and the remaining cases still run.
TEST_F(NitfFromGdal, ReadsThePixelsGdalDecodes) {
  for (const GdalCase& c : kGdalCases) {
    SCOPED_TRACE(c.name);
    const std::string ntf = make(c.source, c.options);
    const vil_image_view_base_sptr ours = vil_load(ntf.c_str());
    ASSERT_TRUE(ours);
    EXPECT_TRUE(same_image(ours, c.raw ? gdal_raw(ntf) : gdal_pnm(ntf, {})));
  }
}

TEST_F(NitfFromGdal, ReadsTheSamplesAsStored) {
  // The oracle itself must not hide a loss: 16-bit values come back exactly.
  const vil_image_view<vxl_uint_16> back(vil_load(make("grey16.pgm", {"-ot", "UInt16"}).c_str()));
  ASSERT_TRUE(!!back);
  EXPECT_TRUE(same_pixels(back, ramp<vxl_uint_16>(9, 6, 1, 9001, 13007, 0)));
  const vil_image_view<vxl_byte> rgb(vil_load(make("colour.ppm", {}).c_str()));
  EXPECT_TRUE(same_pixels(rgb, ramp<vxl_byte>(7, 5, 3, 37, 11, 80)));
}

TEST_F(NitfFromGdal, PaletteImageIsDeliveredThroughItsLut) {
  const std::string ntf = make("palette.png", {});
  const vil_image_view_base_sptr ours = vil_load(ntf.c_str());
  ASSERT_TRUE(ours);
  // The file stores one band of indices; the reader must expand them to three planes.
  EXPECT_EQ(ours->nplanes(), 3u);
  // GDAL needs -expand to apply the table as well. The next line compares with the picture from
  // before the palette was made, so a table misread by both decoders would still show.
  EXPECT_TRUE(same_image(ours, gdal_pnm(ntf, {"-expand", "rgb"})));
  EXPECT_TRUE(same_image(ours, vil_load(dir.file("palette.ppm").c_str())));
}

// Both GDAL's plain and its masked form of JPEG compression must be named in the message. Loading
// through the general entry point must then give null instead of throwing.
TEST_F(NitfFromGdal, CompressedImageryIsRefused) {
  for (const char* ic : {"C3", "M3"}) {
    const std::vector<unsigned char> bytes =
        read_file(make("grey.pgm", {"-co", std::string("IC=") + ic, "-co", "BLOCKSIZE=8"}));
    EXPECT_EQ(failure_of(bytes),
              std::string("nitf: compressed imagery IC=") + ic + " is not supported");
    EXPECT_FALSE(vil_load_from_memory("c3.ntf", bytes.data(), bytes.size()));
  }
}

// ---------------------------------------------------------------------------------------
// Files built here, from the field tables of MIL-STD-2500A/C.

// Appends fixed-width fields and remembers where each named one starts.
class FieldWriter {
 public:
  void put(const std::string& name, const std::string& value) {
    // The offset is taken before the value goes in. A name used again replaces the earlier offset,
    // so for fields repeated per band or comment the last one is found.
    at_[name] = bytes_.size();
    bytes_.insert(bytes_.end(), value.begin(), value.end());
  }
  // Left-justified and filled with spaces. The value must fit the width.
  void text(const std::string& name, const std::string& value, std::size_t width) {
    EXPECT_LE(value.size(), width) << name;
    put(name, value + std::string(width - value.size(), ' '));
  }
  // Right-justified and filled with zeros: 404 in 6 characters is 000404.
  void num(const std::string& name, std::uint64_t value, std::size_t width) {
    const std::string digits = std::to_string(value);
    EXPECT_LE(digits.size(), width) << name;
    put(name, std::string(width - digits.size(), '0') + digits);
  }
  // Binary, most significant byte first: 258 in 4 bytes is 0 0 1 2. The width may not exceed 8,
  // the size of the value.
  void be(const std::string& name, std::uint64_t value, std::size_t width) {
    std::string b(width, '\0');
    for (std::size_t i = 0; i < width; ++i)
      b[i] = static_cast<char>(value >> (8 * (width - 1 - i)));
    put(name, b);
  }
  void append(const FieldWriter& other) {
    // Must run before the bytes are added, because the current size is the distance by which the
    // other writer's offsets move. A name present in both ends up pointing into the appended part,
    // which is why the subheader's encryption field is called "image ENCRYP".
    for (const auto& [name, pos] : other.at_) at_[name] = bytes_.size() + pos;
    bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end());
  }
  std::size_t size() const { return bytes_.size(); }
  const std::vector<unsigned char>& bytes() const { return bytes_; }
  // Throws for a name that was not written, so a misspelt field in a test cannot pass unnoticed.
  std::size_t at(const std::string& name) const { return at_.at(name); }

 private:
  std::vector<unsigned char> bytes_;
  std::map<std::string, std::size_t> at_;
};

// Describes one NITF file. The defaults give a 5 x 3 image with one 8-bit band in a single block,
// and a test sets just what it is about. build turns the description into bytes, and
// expected_bytes into the pixels a reader should return.
struct Fixture {
  std::string name;
  bool v20 = false;
  bool downgrade = false;  // FSDWNG and ISDWNG 999998, with FSDEVT and ISDEVT
  unsigned ni = 5, nj = 3, nbands = 1;
  std::string pvtype = "INT";
  unsigned nbpp = 8, abpp = 0;  // 0: as NBPP
  char pjust = 'R';
  char imode = 'B';
  unsigned nppbh = 0, nppbv = 0;  // 0: one block
  unsigned nbpr = 0;              // 0: as many as the columns need
  // Changes the written text alone; the block layout still follows bh().
  std::string nppbh_field;        // written instead of NPPBH
  char icords = ' ';
  std::string igeolo;  // written after ICORDS when not empty
  unsigned nicom = 0;
  std::string irep = "";
  std::vector<unsigned char> luts;  // with nluts: NLUTS tables of NELUT entries, band 1
  unsigned nluts = 0;
  std::string udid, ixshd;  // tagged records of the subheader
  bool masked = false;      // IC NM
  bool bmr = true;          // with a block mask record table
  bool per_band_records = false;
  // These are record numbers as record() counts them: plain block numbers, or band times blocks
  // plus block when records are kept per band. Without a record table they have no effect.
  std::set<unsigned> absent;          // with a mask: records marking blocks not stored
  // A negative value means that no pad pixel is written; blocks left out are then expected to read
  // as 0.
  int pad = -1;                       // pad pixel value
  // Holds the raw bits as stored, before any sign or justification is applied. When given, it must
  // have ni * nj * nbands entries.
  std::vector<std::uint64_t> stored;  // samples band by band, row by row; empty: a ramp
  bool gdal_agrees = true;            // GDAL decodes it to the same pixels

  // Rounds up: 5 columns in blocks of 4 need (5 + 3) / 4 = 2 blocks. nbpr overrides this to write
  // more blocks than needed.
  unsigned bpr() const { return nbpr ? nbpr : (ni + bh() - 1) / bh(); }
  unsigned bpc() const { return (nj + bv() - 1) / bv(); }
  unsigned bh() const { return nppbh ? nppbh : ni; }
  unsigned bv() const { return nppbv ? nppbv : nj; }
  std::uint64_t sample(unsigned i, unsigned j, unsigned b) const {
    if (!stored.empty()) return stored[(b * nj + j) * ni + i];
    // Pixel (4, 2) of band 1 is 160 + 14 + 90 = 264, which wraps to 8.
    return (i * 40 + j * 7 + b * 90) % 256;
  }
  // The mask record that covers pixel (i, j) of band b.
  unsigned record(unsigned i, unsigned j, unsigned b) const {
    // The division comes first and gives the row of blocks. With 5 x 3 pixels in blocks of 2 x 2
    // there are 3 by 2 blocks, and pixel (4, 2) is in block 1 * 3 + 2 = 5.
    const unsigned k = j / bv() * bpr() + i / bh();
    // With records per band, that pixel in band 2 has record 2 * 6 + 5 = 17.
    return imode == 'S' || per_band_records ? b * bpr() * bpc() + k : k;
  }
};

// Bytes of the image data without a mask: blocks in IMODE order, padding 0.
std::vector<unsigned char> block_data(const Fixture& f) {
  // bsz is the size of one block of one band. nbpp has to be a multiple of 8, as samples are
  // placed on whole bytes.
  const std::size_t s = f.nbpp / 8, bsz = std::size_t{f.bh()} * f.bv() * s;
  const std::size_t blocks = std::size_t{f.bpr()} * f.bpc(), n = f.nbands;
  // The zeros remain wherever no pixel lands: the parts of edge blocks outside the image, and
  // whole blocks when nbpr asks for more than the columns need.
  std::vector<unsigned char> data(blocks * n * bsz, 0);
  for (unsigned b = 0; b < n; ++b)
    for (unsigned j = 0; j < f.nj; ++j)
      for (unsigned i = 0; i < f.ni; ++i) {
        // x and y are the position within the block, k is the block's number counted row by row.
        const std::size_t x = i % f.bh(), y = j % f.bv();
        const std::size_t k = j / f.bv() * f.bpr() + i / f.bh();
        std::size_t o = 0;
        // The modes differ in where the band enters the offset. For 5 x 3 pixels of one byte,
        // three bands and blocks of 4 x 2, pixel (1, 1) of band 1 goes to byte 8 + 5 = 13 in B, 5
        // * 3 + 1 = 16 in P, (3 + 1) * 4 + 1 = 17 in R and 4 * 8 + 5 = 37 in S, where the four
        // blocks of band 0 come first.
        switch (f.imode) {
          case 'B':
            o = k * n * bsz + b * bsz + (y * f.bh() + x) * s;
            break;
          case 'P':
            o = k * n * bsz + ((y * f.bh() + x) * n + b) * s;
            break;
          case 'R':
            o = k * n * bsz + (y * n + b) * f.bh() * s + x * s;
            break;
          case 'S':
            o = (b * blocks + k) * bsz + (y * f.bh() + x) * s;
            break;
        }
        const std::uint64_t v = f.sample(i, j, b);
        // Writes the sample big-endian, most significant byte first.
        for (std::size_t q = 0; q < s; ++q)
          data[o + q] = static_cast<unsigned char>(v >> (8 * (s - 1 - q)));
      }
  return data;
}

// The image data of IC NM: the mask table, then the stored blocks in their order.
FieldWriter masked_data(const Fixture& f) {
  // Starts from the data without a mask and copies across the pieces that are to be stored, so the
  // order of samples inside a block is decided in one place.
  const std::vector<unsigned char> packed = block_data(f);
  const std::size_t s = f.nbpp / 8, bsz = std::size_t{f.bh()} * f.bv() * s;
  const std::size_t blocks = std::size_t{f.bpr()} * f.bpc();
  const bool band_units = f.imode == 'S' || f.per_band_records;
  const std::size_t records = band_units ? blocks * f.nbands : blocks;
  // The piece that is stored or left out as a whole: one band of a block in mode S, otherwise the
  // block with all its bands.
  const std::size_t unit = f.imode == 'S' ? bsz : f.nbands * bsz;
  std::vector<std::uint64_t> offsets;
  std::vector<unsigned char> body;
  std::map<std::size_t, std::uint64_t> placed;  // block (or band-block) -> offset in body
  // Notes where each piece would start, even one that is skipped; the next loop does not use that
  // offset.
  for (std::size_t u = 0; u < packed.size() / unit; ++u) {
    placed[u] = body.size();
    // With per_band_records, absent counts records while u counts blocks, so nothing is dropped
    // here. The samples stay in the body and just their record says absent, which a reader has to
    // respect.
    if (!f.bmr || f.per_band_records || !f.absent.count(static_cast<unsigned>(u)))
      body.insert(body.end(), packed.begin() + u * unit, packed.begin() + (u + 1) * unit);
  }
  for (std::size_t r = 0; r < records; ++r) {
    // A record with all bits set marks a block that is not stored.
    if (f.absent.count(static_cast<unsigned>(r))) {
      offsets.push_back(0xffffffff);
    } else if (f.per_band_records && f.imode == 'B') {
      // With 6 blocks of 4 bytes per band and 3 bands, record 13 is block 1 of band 2: the block
      // starts at 12 and its third band 8 bytes later, at 20.
      offsets.push_back(placed[r % blocks] + r / blocks * bsz);  // band r / blocks of the block
    } else {
      offsets.push_back(placed[r]);
    }
  }
  // The pad pixel takes as many bytes as a sample, or none.
  const std::size_t pad_bytes = f.pad >= 0 ? s : 0;
  FieldWriter w;
  // The distance from the start of the table to the first block: 4 + 2 + 2 + 2 fixed bytes, the
  // pad pixel and 4 bytes per record. Six records without a pad give 34.
  w.be("IMDATOFF", 10 + pad_bytes + (f.bmr ? 4 * records : 0), 4);
  // The record length also says whether there is a record table: 4 with one, 0 without.
  w.be("BMRLNTH", f.bmr ? 4 : 0, 2);
  w.be("TMRLNTH", 0, 2);
  // This length is in bits, so a pad pixel of one byte is written as 8.
  w.be("TPXCDLNTH", 8 * pad_bytes, 2);
  if (pad_bytes) w.be("TPXCD", static_cast<std::uint64_t>(f.pad), pad_bytes);
  // Record 0 has a name of its own. Were the name reused, put would leave it pointing at the last
  // record, and the damage test overwrites the first.
  if (f.bmr)
    for (std::size_t r = 0; r < records; ++r) w.be(r == 0 ? "BMR" : "BMR+", offsets[r], 4);
  w.put("blocks", std::string(body.begin(), body.end()));
  return w;
}

// Works from the inside out: the image data and the subheader come first, because the file header
// states their sizes. Appending in file order at the end turns every recorded offset into an
// offset in the whole file.
FieldWriter build(const Fixture& f) {
  FieldWriter data;
  if (f.masked) {
    data = masked_data(f);
  } else {
    const std::vector<unsigned char> d = block_data(f);
    data.put("blocks", std::string(d.begin(), d.end()));
  }

  FieldWriter sub;
  sub.put("IM", "IM");
  sub.text("IID", "Missing", 10);
  sub.num("IDATIM", 0, 14);
  sub.text("TGTID", "", 17);
  sub.text("IID2", "", 80);
  sub.put("ISCLAS", "U");
  // Both versions take 166 bytes here (160 + 6 in 2.0), so the header length depends on the
  // version only through the 40 characters of the downgrade event.
  if (f.v20) {
    sub.text("ISCODE...ISCTLN", "", 160);
    sub.put("ISDWNG", f.downgrade ? "999998" : "      ");
    // Present just when the field before it reads 999998; a reader that ignores this is 40 bytes
    // off from here on.
    if (f.downgrade) sub.text("ISDEVT", "event", 40);
  } else {
    sub.text("ISCLSY...ISCTLN", "", 166);
  }
  sub.put("image ENCRYP", "0");
  sub.text("ISORCE", "", 42);
  sub.num("NROWS", f.nj, 8);
  sub.num("NCOLS", f.ni, 8);
  sub.text("PVTYPE", f.pvtype, 3);
  // An explicit IREP wins; otherwise the number of bands decides.
  sub.text("IREP", !f.irep.empty() ? f.irep : f.nbands == 1 ? "MONO" : "MULTI", 8);
  sub.text("ICAT", "VIS", 8);
  sub.num("ABPP", f.abpp ? f.abpp : f.nbpp, 2);
  sub.put("PJUST", std::string(1, f.pjust));
  sub.put("ICORDS", std::string(1, f.icords));
  // Whether the corners are present is up to the fixture, not derived from ICORDS, so that a file
  // can announce them and leave them out.
  if (!f.igeolo.empty()) sub.text("IGEOLO", f.igeolo, 60);
  sub.num("NICOM", f.nicom, 1);
  for (unsigned c = 0; c < f.nicom; ++c) sub.text("ICOM", "comment " + std::to_string(c), 80);
  sub.put("IC", f.masked ? "NM" : "NC");
  // The count has a single digit. From ten bands on it is written as 0 and a five-digit count
  // follows.
  if (f.nbands < 10) {
    sub.num("NBANDS", f.nbands, 1);
  } else {
    sub.put("NBANDS", "0");
    sub.num("XBANDS", f.nbands, 5);
  }
  for (unsigned b = 0; b < f.nbands; ++b) {
    sub.text("IREPBAND", f.nluts ? "LU" : "", 2);
    sub.text("ISUBCAT", "", 6);
    sub.put("IFC", "N");
    sub.text("IMFLT", "", 3);
    // The first band alone carries tables; the others write a count of 0 and no table length or
    // data.
    sub.num("NLUTS", b == 0 ? f.nluts : 0, 1);
    if (b == 0 && f.nluts) {
      // The entries per table: 9 bytes in 3 tables make 3.
      sub.num("NELUT", f.luts.size() / f.nluts, 5);
      sub.put("LUTD", std::string(f.luts.begin(), f.luts.end()));
    }
  }
  sub.put("ISYNC", "0");
  sub.put("IMODE", std::string(1, f.imode));
  sub.num("NBPR", f.bpr(), 4);
  sub.num("NBPC", f.bpc(), 4);
  // The override is put as it stands and must be 4 characters long, or the fields after it shift.
  if (f.nppbh_field.empty()) {
    sub.num("NPPBH", f.bh(), 4);
  } else {
    sub.put("NPPBH", f.nppbh_field);
  }
  sub.num("NPPBV", f.bv(), 4);
  sub.num("NBPP", f.nbpp, 2);
  sub.put("IDLVL/IALVL", "001000");
  sub.num("ILOC", 0, 10);
  sub.put("IMAG", "1.0 ");
  const std::pair<const char*, std::string> tagged[] = {{"UDIDL", f.udid}, {"IXSHDL", f.ixshd}};
  for (const auto& [length, records] : tagged) {
    // The length includes the three characters "000" put before the records: 15 characters of
    // records are written as 18. Without records the length is 0 and nothing follows it.
    sub.num(length, records.empty() ? 0 : records.size() + 3, 5);
    if (!records.empty()) sub.put(std::string(length) + " data", "000" + records);
  }

  FieldWriter file;
  file.put("FHDR/FVER", f.v20 ? "NITF02.00" : "NITF02.10");
  file.put("CLEVEL", "03");
  file.put("STYPE", "BF01");
  file.text("OSTAID", "test", 10);
  file.num("FDT", 0, 14);
  file.text("FTITLE", "", 80);
  file.put("FSCLAS", "U");
  if (f.v20) {
    file.text("FSCODE...FSCTLN", "", 160);
    file.put("FSDWNG", f.downgrade ? "999998" : "      ");
    if (f.downgrade) file.text("FSDEVT", "event", 40);
  } else {
    file.text("FSCLSY...FSCTLN", "", 166);
  }
  file.num("FSCOP", 0, 5);
  file.num("FSCPYS", 0, 5);
  file.put("ENCRYP", "0");
  // Either way these fields fill 27 bytes: one name of 27 in 2.0, 3 binary bytes and a name of 24
  // in 2.1.
  if (f.v20) {
    file.text("ONAME", "", 27);
  } else {
    file.put("FBKGC", std::string(3, '\0'));
    file.text("ONAME", "", 24);
  }
  file.text("OPHONE", "", 18);
  const std::size_t c = f.v20 && f.downgrade ? 40 : 0;
  // The length has to be known before the header is finished, since the header states it itself;
  // the check on file.size() below confirms the constant.
  const std::size_t hl = 404 + c;
  // The whole file: for the default fixture 404 + 439 + 15 = 858 bytes.
  file.num("FL", hl + sub.size() + data.size(), 12);
  file.num("HL", hl, 6);
  file.num("NUMI", 1, 3);
  file.num("LISH1", sub.size(), 6);
  file.num("LI1", data.size(), 10);
  // Zero counts for the remaining kinds of segment, so no tables for them follow. The next line
  // gives two five-digit lengths of 0 for the header's tagged records.
  file.put("NUMS...NUMRES", "000000000000000");
  file.put("UDHDL/XHDL", "0000000000");
  EXPECT_EQ(file.size(), hl);
  file.append(sub);
  file.append(data);
  return file;
}

// The pixels a fixture holds: its samples, and the pad value (or 0) in blocks left out.
vil_image_view_base_sptr expected_bytes(const Fixture& f) {
  auto view = std::make_shared<vil_image_view<vxl_byte>>(f.ni, f.nj, f.nbands);
  // Asks for the mask record of each pixel, so the same set of absent records serves every mode.
  // Without a record table all samples are expected, even when a pad value is set.
  for (unsigned b = 0; b < f.nbands; ++b)
    for (unsigned j = 0; j < f.nj; ++j)
      for (unsigned i = 0; i < f.ni; ++i)
        (*view)(i, j, b) = f.masked && f.bmr && f.absent.count(f.record(i, j, b))
                               ? static_cast<vxl_byte>(f.pad >= 0 ? f.pad : 0)
                               : static_cast<vxl_byte>(f.sample(i, j, b));
  return view;
}

std::vector<Fixture> byte_fixtures() {
  std::vector<Fixture> t;
  // Each edit starts from a fresh default fixture, so no setting carries over from one case to the
  // next.
  const auto add = [&](const std::string& name, auto edit) {
    Fixture f;
    f.name = name;
    edit(f);
    t.push_back(f);
  };
  add("2.1 one block", [](Fixture&) {});
  add("2.0", [](Fixture& f) { f.v20 = true; });
  add("2.0 with downgrade events and corners", [](Fixture& f) {
    f.v20 = f.downgrade = true;
    f.icords = 'G';
    f.igeolo = std::string(60, '0');
  });
  // In 2.0 this letter means that no corner field follows, while in 2.1 the 60 characters do
  // follow. Mixing them up misplaces every later field.
  add("2.0 ICORDS N has no corners", [](Fixture& f) {
    f.v20 = true;
    f.icords = 'N';
  });
  add("2.1 ICORDS N has corners", [](Fixture& f) {
    f.icords = 'N';
    f.igeolo =
        "326000000000000"
        "326000000000000"
        "326000000000000"
        "326000000000000";
  });
  // Some writers leave the corners out; GDAL refuses such files.
  add("2.1 ICORDS N without its corners", [](Fixture& f) {
    f.icords = 'N';
    f.gdal_agrees = false;
  });
  add("comments", [](Fixture& f) { f.nicom = 2; });
  add("tagged records", [](Fixture& f) {
    f.udid = "ABCDEF00004abcd";
    f.ixshd = "XYZXYZ00002xy";
  });
  // 5 x 3 pixels in blocks of 4 x 2 make 2 by 2 blocks, with one column left for the right-hand
  // blocks and one row for the bottom ones.
  for (const char mode : {'B', 'P', 'R', 'S'}) {
    add(std::string("IMODE ") + mode + " blocked", [mode](Fixture& f) {
      f.nbands = 3;
      f.imode = mode;
      f.nppbh = 4;
      f.nppbv = 2;
    });
  }
  add("ten bands (XBANDS)", [](Fixture& f) {
    f.nbands = 10;
    f.imode = 'P';
  });
  add("one block of a side over 8192 (NPPBH 0)", [](Fixture& f) {
    f.ni = 8200;
    f.nj = 2;
    // Zero stands for a block as wide as the image and is taken for wide images; the damage test
    // expects it to be refused at 5 columns. The data is still laid out as one block of 8200.
    f.nppbh_field = "0000";
  });
  add("a column of blocks more than needed", [](Fixture& f) {
    f.nppbh = 2;
    // Three blocks of 2 cover the 5 columns. The fourth holds zeros, which the reader must step
    // over without delivering them.
    f.nbpr = 4;
  });
  add("NM with absent blocks", [](Fixture& f) {
    f.masked = true;
    f.nppbh = f.nppbv = 2;
    // Of the 3 by 2 blocks these are the middle one of the top row and the left one of the bottom
    // row. There is no pad value, so they read as 0.
    f.absent = {1, 3};
  });
  add("NM with absent blocks and a pad value", [](Fixture& f) {
    f.masked = true;
    f.nppbh = f.nppbv = 2;
    f.absent = {0, 5};
    f.pad = 77;
  });
  add("NM without block records", [](Fixture& f) {
    f.masked = true;
    // The table is there but has no records, so the blocks must be taken as stored in full and in
    // order, and the pad value must not show up anywhere.
    f.bmr = false;
    f.nppbh = f.nppbv = 2;
    f.pad = 9;
  });
  add("NM IMODE S, records per band", [](Fixture& f) {
    f.masked = true;
    f.nbands = 3;
    f.imode = 'S';
    f.nppbh = f.nppbv = 2;
    // With 6 blocks per band these are block 1 of band 0, block 2 of band 1 and block 5 of band 2.
    f.absent = {1, 8, 17};
  });
  add("NM IMODE P", [](Fixture& f) {
    f.masked = true;
    f.nbands = 3;
    f.imode = 'P';
    f.nppbh = f.nppbv = 2;
    // One record covers the block in all three bands.
    f.absent = {2};
  });
  // The standard's reading (one record per block); GDAL expects one per band and block.
  for (const char mode : {'B', 'R'})
    add(std::string("NM IMODE ") + mode + ", records per block", [mode](Fixture& f) {
      f.masked = true;
      f.nbands = 3;
      f.imode = mode;
      f.nppbh = f.nppbv = 2;
      f.absent = {1};
      f.gdal_agrees = false;
    });
  add("NM IMODE B, records per band and block", [](Fixture& f) {
    f.masked = true;
    f.nbands = 3;
    f.imode = 'B';
    f.per_band_records = true;
    f.nppbh = f.nppbv = 2;
    // Block 1 is missing in bands 0 and 1, block 0 in band 2. Band 2 of block 1 must still be read
    // from its own offset.
    f.absent = {1, 7, 12};
  });
  return t;
}

// The values put in come first as the reference; GDAL is a second opinion where it reads the file
// the same way.
TEST(NitfFixtures, ByteImagesReadToTheirSamples) {
  ASSERT_TRUE(have_program("gdal_translate"));
  TempDir dir;
  int n = 0;
  for (const Fixture& f : byte_fixtures()) {
    SCOPED_TRACE(f.name);
    // Counted before the skip below, so a file's number is the fixture's position in the list.
    ++n;
    // A copy, since bytes() refers into a writer that is gone after this statement.
    const std::vector<unsigned char> bytes = build(f).bytes();
    const vil_image_view_base_sptr ours = read_nitf(bytes);
    EXPECT_TRUE(same_image(ours, expected_bytes(f)));
    if (!f.gdal_agrees) continue;
    const std::string ntf = dir.file("fixture" + std::to_string(n) + ".ntf");
    write_file(ntf, bytes);
    EXPECT_TRUE(same_image(ours, gdal_raw(ntf))) << "GDAL decodes it differently";
  }
}

// Reads from row 0 of the first plane. A double holds every value of these types exactly, so one
// table of expected values serves them all. The fallback value appears in none of the tables.
double value_at(const vil_image_view_base& v, unsigned i) {
  switch (v.pixel_format()) {
    case VIL_PIXEL_FORMAT_BYTE:
      return static_cast<const vil_image_view<vxl_byte>&>(v)(i, 0);
    case VIL_PIXEL_FORMAT_SBYTE:
      return static_cast<const vil_image_view<vxl_sbyte>&>(v)(i, 0);
    case VIL_PIXEL_FORMAT_UINT_16:
      return static_cast<const vil_image_view<vxl_uint_16>&>(v)(i, 0);
    case VIL_PIXEL_FORMAT_INT_16:
      return static_cast<const vil_image_view<vxl_int_16>&>(v)(i, 0);
    case VIL_PIXEL_FORMAT_UINT_32:
      return static_cast<const vil_image_view<vxl_uint_32>&>(v)(i, 0);
    case VIL_PIXEL_FORMAT_INT_32:
      return static_cast<const vil_image_view<vxl_int_32>&>(v)(i, 0);
    case VIL_PIXEL_FORMAT_FLOAT:
      return static_cast<const vil_image_view<float>&>(v)(i, 0);
    case VIL_PIXEL_FORMAT_DOUBLE:
      return static_cast<const vil_image_view<double>&>(v)(i, 0);
    default:
      return -12345;
  }
}

TEST(NitfFixtures, SampleTypesAndJustification) {
  // stored is what the file contains, expected what it means. With 12 of 16 bits on the right,
  // 0xf123 loses its top four bits and reads as 0x123; on the left, 0x1230 is shifted down to the
  // same value. Signed samples take bit 11 as the sign: 0x0800 gives -2048, and 0xf7ff gives 2047
  // because the bits above do not count.
  struct Case {
    const char* name;
    std::string pvtype;
    unsigned nbpp, abpp;
    char pjust;
    std::vector<std::uint64_t> stored;  // one row of four samples
    vil_pixel_format format;
    std::vector<double> expected;
  };
  // clang-format off
  const Case cases[] = {
      {"INT 8", "INT", 8, 8, 'R', {0, 1, 128, 255}, VIL_PIXEL_FORMAT_BYTE, {0, 1, 128, 255}},
      {"INT 16 big-endian", "INT", 16, 16, 'R', {0x0102, 0xff00, 0x00ff, 65535},
       VIL_PIXEL_FORMAT_UINT_16, {258, 65280, 255, 65535}},
      {"INT 16 with 12 bits right-justified", "INT", 16, 12, 'R', {0x0fff, 0xf123, 0x1000, 7},
       VIL_PIXEL_FORMAT_UINT_16, {4095, 0x123, 0, 7}},
      {"INT 16 with 12 bits left-justified", "INT", 16, 12, 'L', {0xfff0, 0x1230, 0x000f, 0x0010},
       VIL_PIXEL_FORMAT_UINT_16, {4095, 0x123, 0, 1}},
      {"INT 32", "INT", 32, 32, 'R', {0x01020304, 0xffffffff, 0, 1},
       VIL_PIXEL_FORMAT_UINT_32, {16909060, 4294967295.0, 0, 1}},
      {"SI 8", "SI", 8, 8, 'R', {0x80, 0xff, 0x7f, 0}, VIL_PIXEL_FORMAT_SBYTE, {-128, -1, 127, 0}},
      {"SI 16", "SI", 16, 16, 'R', {0x8000, 0xfffe, 0x7fff, 1},
       VIL_PIXEL_FORMAT_INT_16, {-32768, -2, 32767, 1}},
      {"SI 16 with 12 bits right-justified", "SI", 16, 12, 'R', {0x0800, 0x0fff, 0xf7ff, 0x0001},
       VIL_PIXEL_FORMAT_INT_16, {-2048, -1, 2047, 1}},
      {"SI 16 with 12 bits left-justified", "SI", 16, 12, 'L', {0x8000, 0xfff0, 0x7ff0, 0x0010},
       VIL_PIXEL_FORMAT_INT_16, {-2048, -1, 2047, 1}},
      {"SI 32", "SI", 32, 32, 'R', {0x80000000, 0xffffffff, 5, 0},
       VIL_PIXEL_FORMAT_INT_32, {-2147483648.0, -1, 5, 0}},
      {"R 32", "R", 32, 32, 'R', {0x3f800000, 0xc0490fdb, 0, 0x7f7fffff},
       VIL_PIXEL_FORMAT_FLOAT, {1.0, -3.14159274101257324, 0, 3.4028234663852886e38}},
      {"R 64", "R", 64, 64, 'R', {0x3ff0000000000000, 0xbff8000000000000, 0, 0x4059000000000000},
       VIL_PIXEL_FORMAT_DOUBLE, {1.0, -1.5, 0, 100}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.ni = 4;
    f.nj = 1;
    f.pvtype = c.pvtype;
    f.nbpp = c.nbpp;
    f.abpp = c.abpp;
    f.pjust = c.pjust;
    f.stored = c.stored;
    const vil_image_view_base_sptr v = read_nitf(build(f).bytes());
    ASSERT_TRUE(v);
    ASSERT_EQ(v->pixel_format(), c.format);
    // Exact comparison, also for floating point: the expected value is the double that equals the
    // stored bits.
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(value_at(*v, i), c.expected[i]) << i;
  }
}

TEST(NitfFixtures, LutIndicesOutsideTheTableTakeEntryZero) {
  Fixture f;
  f.ni = 4;
  f.nj = 1;
  f.irep = "RGB/LUT";
  f.nluts = 3;
  // The tables follow one another, so index 2 picks 12, 22 and 32. Index 200 lies beyond the three
  // entries and must give 10, 20 and 30.
  f.luts = {10, 11, 12, 20, 21, 22, 30, 31, 32};  // three entries: all R, all G, all B
  f.stored = {0, 2, 1, 200};
  const vil_image_view<vxl_byte> v(read_nitf(build(f).bytes()));
  ASSERT_EQ(v.nplanes(), 3u);
  const int expected[4][3] = {{10, 20, 30}, {12, 22, 32}, {11, 21, 31}, {10, 20, 30}};
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned p = 0; p < 3; ++p) EXPECT_EQ(v(i, 0, p), expected[i][p]) << i << " " << p;
}

// ---------------------------------------------------------------------------------------
// Damaged files.

TEST(NitfFixtures, DamagedFilesFailWithADiagnostic) {
  Fixture grey;    // 5 x 3, one band, one block: LISH1 439, LI1 15
  Fixture masked;  // 3 bands of 2 x 2 blocks, block 1 absent
  masked.masked = true;
  masked.nbands = 3;
  masked.nppbh = masked.nppbv = 2;
  masked.absent = {1};
  // Three tables of 256 entries, so each possible 8-bit index is in range and the damage to NELUT
  // is the sole fault.
  Fixture lut;
  lut.irep = "RGB/LUT";
  lut.nluts = 3;
  lut.luts = std::vector<unsigned char>(3 * 256, 1);

  struct Damage {
    const char* what;
    const Fixture* base;
    // Replacements overwrite in place, so they are as long as the field and nothing after it
    // moves. Binary ones pass their length to std::string, because a zero byte would otherwise end
    // the text.
    std::vector<std::pair<std::string, std::string>> edits;  // field, replacement
    // Zero keeps the whole file.
    long keep;  // > 0: keep this many bytes; < 0: drop this many from the end
    const char* message;
  };
  // Some numbers in the messages follow from the edits. NBPR 99 with the 2 rows of blocks makes
  // 198 records. An image of 46340 x 46340 has 2147395600 pixels, just within the limit, but its
  // three bands make 6442186800 samples, so that case reaches the check on samples. LI1 8 leaves
  // room for the first three mask fields and ends before TPXCDLNTH.
  const Damage damages[] = {
      {"cut inside the file header", &grey, {}, 300, "file header (300 bytes) ends inside"},
      {"cut inside the image subheader", &grey, {}, 600, "lies beyond the end of the file"},
      {"cut inside the pixels", &grey, {}, -1, "lies beyond the end of the file"},
      {"unknown version", &grey, {{"FHDR/FVER", "NITF01.10"}}, 0, "unsupported NITF version"},
      {"encrypted", &grey, {{"ENCRYP", "1"}}, 0, "encrypted file"},
      {"HL not a number", &grey, {{"HL", "00a404"}}, 0, "field HL '00a404' is not a number"},
      {"HL with a space inside", &grey, {{"HL", "00 404"}}, 0, "field HL '00 404' is not a number"},
      {"HL blank", &grey, {{"HL", "      "}}, 0, "field HL '      ' is not a number"},
      {"HL beyond the end of the file", &grey, {{"HL", "999999"}}, 0, "does not fit"},
      {"HL inside the image table", &grey, {{"HL", "000370"}}, 0, "does not fit"},
      {"no image", &grey, {{"NUMI", "000"}}, 0, "no image (NUMI 0)"},
      {"LISH1 beyond the end of the file",
       &grey,
       {{"LISH1", "999999"}},
       0,
       "lies beyond the end of the file"},
      {"LI1 beyond the end of the file",
       &grey,
       {{"LI1", "9999999999"}},
       0,
       "lies beyond the end of the file"},
      {"LI1 shorter than the blocks",
       &grey,
       {{"LI1", "0000000014"}},
       0,
       "image data is truncated: 0 + 15 bytes needed, LI1 is 14"},
      {"LISH1 shorter than the fields",
       &grey,
       {{"LISH1", "000438"}},
       0,
       "image subheader (438 bytes) ends inside IXSHDL"},
      {"subheader not IM", &grey, {{"IM", "XX"}}, 0, "does not start with IM"},
      {"image encrypted", &grey, {{"image ENCRYP", "1"}}, 0, "encrypted image"},
      {"NROWS not a number", &grey, {{"NROWS", "0000000x"}}, 0, "field NROWS '0000000x'"},
      {"NROWS 0", &grey, {{"NROWS", "00000000"}}, 0, "bad dimension 5 x 0"},
      {"beyond the pixel limit",
       &grey,
       {{"NROWS", "99999999"}, {"NCOLS", "99999999"}, {"NPPBH", "0000"}, {"NPPBV", "0000"}},
       0,
       "larger than 2147483647 pixels"},
      {"blocks do not cover the columns",
       &grey,
       {{"NPPBH", "0004"}},
       0,
       "blocks of NPPBH 4 times NBPR 1 do not cover the 5 NCOLS"},
      {"NPPBH 0 on a narrow image", &grey, {{"NPPBH", "0000"}}, 0, "NPPBH 0 times NBPR 1"},
      {"no blocks", &grey, {{"NBPC", "0000"}}, 0, "NBPC 0 do not cover"},
      {"NBANDS not a number", &grey, {{"NBANDS", "x"}}, 0, "field NBANDS 'x' is not a number"},
      {"NLUTS 5", &grey, {{"NLUTS", "5"}}, 0, "band 1 has NLUTS 5"},
      {"LUT of no entries", &lut, {{"NELUT", "00000"}}, 0, "band 1 has NELUT 0"},
      {"LUT longer than the subheader", &lut, {{"NELUT", "65536"}}, 0, "ends inside LUTD"},
      {"compressed, hand-made", &grey, {{"IC", "C8"}}, 0, "compressed imagery IC=C8"},
      {"unknown compression", &grey, {{"IC", "ZZ"}}, 0, "unknown compression code IC=ZZ"},
      {"ISYNC 1", &grey, {{"ISYNC", "1"}}, 0, "invalid ISYNC"},
      {"IMODE X", &grey, {{"IMODE", "X"}}, 0, "invalid IMODE 'X'"},
      {"NBPP 12", &grey, {{"NBPP", "12"}}, 0, "unsupported NITF pixel type INT with NBPP 12"},
      {"NBPP 64 unsigned",
       &grey,
       {{"NBPP", "64"}},
       0,
       "unsupported NITF pixel type INT with NBPP 64"},
      {"complex samples", &grey, {{"PVTYPE", "C  "}}, 0, "unsupported NITF pixel type C"},
      {"bi-level samples",
       &grey,
       {{"PVTYPE", "B  "}, {"NBPP", "01"}, {"ABPP", "01"}},
       0,
       "unsupported NITF pixel type B"},
      {"ABPP 0", &grey, {{"ABPP", "00"}}, 0, "invalid ABPP 0 for NBPP 8"},
      {"ABPP over NBPP", &grey, {{"ABPP", "09"}}, 0, "invalid ABPP 9 for NBPP 8"},
      {"PJUST X", &grey, {{"PJUST", "X"}}, 0, "invalid PJUST 'X'"},
      {"UDIDL below 3", &grey, {{"UDIDL", "00002"}}, 0, "invalid UDIDL 2"},
      {"UDIDL beyond the subheader", &grey, {{"UDIDL", "00010"}}, 0, "ends inside tagged records"},
      {"mask: IMDATOFF beyond the data",
       &masked,
       {{"IMDATOFF", std::string("\xff\xff\0\0", 4)}},
       0,
       "IMDATOFF 4294901760 lies outside"},
      {"mask: IMDATOFF inside the table",
       &masked,
       {{"IMDATOFF", std::string("\0\0\0\x0c", 4)}},
       0,
       "IMDATOFF 12 lies outside"},
      {"mask: block beyond the data",
       &masked,
       {{"BMR", std::string("\0\x01\0\0", 4)}},
       0,
       "block 0 at mask offset 65536 lies beyond the image data"},
      {"mask: bad record length",
       &masked,
       {{"BMRLNTH", std::string("\0\x03", 2)}},
       0,
       "invalid block mask table (BMRLNTH 3"},
      {"mask: table longer than the data",
       &masked,
       {{"NBPR", "0099"}},
       0,
       "block mask table of 198 records is longer than LI1"},
      {"mask: cut inside the table",
       &masked,
       {{"LI1", "0000000008"}},
       0,
       "block mask table (8 bytes) ends inside TPXCDLNTH"},
      {"mask: too many samples",
       &masked,
       {{"NROWS", "00046340"},
        {"NCOLS", "00046340"},
        {"NBPR", "0001"},
        {"NBPC", "0001"},
        {"NPPBH", "0000"},
        {"NPPBV", "0000"}},
       0,
       "masked image of 6442186800 samples is larger than 2147483647 samples"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    const FieldWriter w = build(*d.base);
    std::vector<unsigned char> bytes = w.bytes();
    for (const auto& [field, value] : d.edits) {
      // Guards the copy below, which does not check bounds itself.
      ASSERT_LE(w.at(field) + value.size(), bytes.size());
      std::copy(value.begin(), value.end(), bytes.begin() + w.at(field));
    }
    // Cutting comes after the edits, so their offsets are still those of the complete file.
    if (d.keep > 0) bytes.resize(static_cast<std::size_t>(d.keep));
    if (d.keep < 0) bytes.resize(bytes.size() - static_cast<std::size_t>(-d.keep));
    // Shows that the refusal below is due to the damage and not to a fixture that never worked.
    ASSERT_NE(read_nitf(w.bytes()), nullptr) << "the undamaged file reads";
    const std::string message = failure_of(bytes);
    EXPECT_EQ(message.rfind("nitf: ", 0), 0u) << message;
    EXPECT_NE(message.find(d.message), std::string::npos) << message;
    // The general loader must report the same damage as a null image, without letting an exception
    // out.
    EXPECT_FALSE(vil_load_from_memory("damaged.ntf", bytes.data(), bytes.size()));
  }
}

TEST(NitfFixtures, SniffWantsTheSignature) {
  // The last one is recognised although the reader refuses its version; that way the user gets the
  // message about the version instead of one about an unknown format.
  for (const char* start : {"NITF02.10", "NITF02.00", "NSIF01.00", "NITF01.10"}) {
    const vil_stream s("x", reinterpret_cast<const unsigned char*>(start), 9);
    EXPECT_TRUE(vil_nitf_file_format.sniff(s)) << start;
  }
  // The first has 8 of the 9 characters needed, the second two letters swapped, and the third
  // belongs to another format.
  for (const char* start : {"NITF02.1", "NIFT02.10", "P5 1 1 255"}) {
    const vil_stream s("x", reinterpret_cast<const unsigned char*>(start), std::strlen(start));
    EXPECT_FALSE(vil_nitf_file_format.sniff(s)) << start;
  }
}

}  // namespace
