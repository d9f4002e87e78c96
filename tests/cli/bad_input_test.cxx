// Damaged and hostile inputs through the whole command: each ends with status 1, one line
// on standard error naming the input and the reason, and the output file as it was before
// the run. Every format has a truncated file, a size it cannot have, a header over data that
// is missing, and, where it compresses, data that does not decode; the damaged files start
// from what the command's own writers (or GDAL, for NITF) store for a small picture.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "tests/support/test_support.h"
#include "vil/vil_file_format.h"
#include "vil/vil_load.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct BadInput {
  std::string name;  // the input's file name; its ending says nothing to the loader
  Bytes bytes;
  std::string message;  // part of the diagnostic
};

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes cut(Bytes b, std::size_t size) {
  b.resize(size);
  return b;
}

// `b` with `part` written over it from `at` on.
Bytes over(Bytes b, std::size_t at, const Bytes& part) {
  std::copy(part.begin(), part.end(), b.begin() + at);
  return b;
}

Bytes big_endian(std::uint64_t value, int n) {
  Bytes out;
  for (int k = n - 1; k >= 0; --k) out.push_back(static_cast<unsigned char>(value >> (8 * k)));
  return out;
}

Bytes little_endian(std::uint64_t value, int n) {
  Bytes out = big_endian(value, n);
  std::reverse(out.begin(), out.end());
  return out;
}

std::size_t find(const Bytes& b, const Bytes& what) {
  const auto at = std::search(b.begin(), b.end(), what.begin(), what.end());
  if (at == b.end()) throw std::runtime_error("fixture lacks an expected part");
  return static_cast<std::size_t>(at - b.begin());
}

// What the command's writer for `format` stores for a 16 x 12 grey ramp.
Bytes written(const char* format) {
  vil_image_view<vxl_byte> ramp(16, 12);
  for (unsigned j = 0; j < 12; ++j)
    for (unsigned i = 0; i < 16; ++i) ramp(i, j) = static_cast<vxl_byte>(10 * i + 7 * j);
  for (const vil_file_format* f : vil_file_formats())
    if (std::strcmp(f->name, format) == 0) return f->write(ramp);
  throw std::runtime_error(std::string("no writer for ") + format);
}

// PNG: a chunk with its CRC, and where the first chunk of a type starts.
Bytes png_chunk(const char* type, const Bytes& data) {
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  const uLong crc = crc32(0, body.data(), static_cast<uInt>(body.size()));
  return concat(concat(big_endian(data.size(), 4), body), big_endian(crc, 4));
}
std::size_t png_chunk_at(const Bytes& png, const char* type) {
  return find(png, Bytes(type, type + 4)) - 4;
}
std::size_t png_chunk_end(const Bytes& png, std::size_t at) {
  return at + 12 +
         ((std::size_t{png[at]} << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3]);
}

std::vector<BadInput> png_inputs() {
  const Bytes png = written("png");
  const std::size_t idat = png_chunk_at(png, "IDAT"), idat_end = png_chunk_end(png, idat);
  const Bytes head(png.begin(), png.begin() + idat), tail(png.begin() + idat, png.end());
  const auto ihdr = [](std::uint64_t ni, std::uint64_t nj) {
    return png_chunk("IHDR", concat(concat(big_endian(ni, 4), big_endian(nj, 4)),
                                    {8, 0, 0, 0, 0}));  // 8-bit grey
  };
  const Bytes signature(png.begin(), png.begin() + 8);
  Bytes bad_crc = png;
  bad_crc[idat_end - 1] ^= 0xff;
  Bytes gamma = png_chunk("gAMA", big_endian(45455, 4));
  gamma.back() ^= 0xff;
  return {
      {"png-truncated", cut(png, idat + 20), "png: file ends early"},
      {"png-impossible-size", concat(concat(signature, ihdr(1000000, 1000000)), tail),
       "png: image of 1000000 x 1000000 pixels is larger than"},
      {"png-size-beyond-its-data", concat(concat(signature, ihdr(20000, 20000)), tail),
       "png: a file of " + std::to_string(png.size()) +
           " bytes is too small for the compressed data of 20000 x 20000 pixels"},
      {"png-corrupt-data",
       concat(concat(head, png_chunk("IDAT", Bytes(17, 0xa5))), png_chunk("IEND", {})),
       "png: IDAT: "},
      {"png-crc-error", bad_crc, "png: IDAT: CRC error"},
      {"png-header-without-data", concat(head, png_chunk("IEND", {})), "png: IEND: out of place"},
      // libpng warns about the chunk and reads on; the failure after it is the one line.
      {"png-bad-ancillary-chunk-then-truncated", concat(concat(head, gamma), cut(tail, 20)),
       "png: file ends early"},
  };
}

std::vector<BadInput> jpeg_inputs() {
  const Bytes jpeg = written("jpeg");
  const std::size_t sof = find(jpeg, {0xff, 0xc0}), sos = find(jpeg, {0xff, 0xda});
  const std::size_t scan = sos + 2 + (std::size_t{jpeg[sos + 2]} << 8 | jpeg[sos + 3]);
  const std::size_t middle = (scan + jpeg.size()) / 2;
  const auto sized = [&](unsigned ni, unsigned nj) {
    return over(jpeg, sof + 5, concat(big_endian(nj, 2), big_endian(ni, 2)));
  };
  Bytes junk_before_frame = cut(jpeg, sof);
  junk_before_frame.insert(junk_before_frame.end(), {'j', 'u', 'n', 'k'});
  return {
      {"jpeg-truncated", cut(jpeg, middle), "jpeg: Premature end of JPEG file"},
      {"jpeg-impossible-size", sized(65500, 65500),
       "jpeg: image of 65500 x 65500 pixels is larger than"},
      {"jpeg-size-beyond-its-data", sized(4000, 4000),
       "jpeg: a file of " + std::to_string(jpeg.size()) +
           " bytes is too small for the compressed data of 4000 x 4000 pixels"},
      // Huffman data carries no check; a marker amid it is what libjpeg can tell.
      {"jpeg-corrupt-data", over(jpeg, middle, {0xff, 0xc4}), "jpeg: Corrupt JPEG data"},
      {"jpeg-header-over-missing-data", concat(cut(jpeg, scan), {0xff, 0xd9}),
       "jpeg: Corrupt JPEG data: premature end of data segment"},
      {"jpeg-warning-then-truncated",
       concat(junk_before_frame, Bytes(jpeg.begin() + sof, jpeg.begin() + middle)),
       "jpeg: Premature end of JPEG file"},
  };
}

// TIFF, as the command writes it: little-endian, one LZW strip before the directory.
class TiffFile {
 public:
  TiffFile() : bytes_(written("tiff")) {}
  // The file with the field of `tag` made one LONG of `value`.
  TiffFile& set(unsigned tag, std::uint32_t value) {
    const std::size_t e = entry(tag);
    bytes_ =
        over(bytes_, e + 2,
             concat(concat(little_endian(4, 2), little_endian(1, 4)), little_endian(value, 4)));
    return *this;
  }
  // The field of `tag` renamed to a private tag libtiff does not know, which it warns about.
  TiffFile& unknown(unsigned tag) {
    bytes_ = over(bytes_, entry(tag), little_endian(65000, 2));
    return *this;
  }
  // The strip's bytes (it starts at 8) spoiled.
  TiffFile& spoil_strip() {
    for (std::size_t k = 8; k < 24; ++k) bytes_[k] = static_cast<unsigned char>(200 + k);
    return *this;
  }
  Bytes bytes() const { return bytes_; }

 private:
  std::size_t entry(unsigned tag) const {
    const std::size_t ifd = bytes_[4] | bytes_[5] << 8 | bytes_[6] << 16;
    for (std::size_t e = ifd + 2; e + 12 <= bytes_.size(); e += 12)
      if (unsigned{bytes_[e]} + 256u * bytes_[e + 1] == tag) return e;
    throw std::runtime_error("no TIFF field " + std::to_string(tag));
  }
  Bytes bytes_;
};

std::vector<BadInput> tiff_inputs() {
  constexpr unsigned kWidth = 256, kLength = 257, kStripOffsets = 273, kSampleFormat = 339;
  return {
      {"tiff-truncated", cut(TiffFile().bytes(), 100), "tiff: cannot read the first directory"},
      {"tiff-impossible-size", TiffFile().set(kWidth, 100000).set(kLength, 100000).bytes(),
       "tiff: image of 100000 x 100000 pixels is larger than"},
      {"tiff-size-beyond-its-data", TiffFile().set(kWidth, 30000).set(kLength, 30000).bytes(),
       "too small for the compressed data of 30000 x 30000 pixels"},
      {"tiff-corrupt-data", TiffFile().spoil_strip().bytes(),
       "tiff: cannot decode the strip at 0,0 of plane 0"},
      {"tiff-header-over-missing-data", TiffFile().set(kStripOffsets, 100000).bytes(),
       "tiff: cannot decode the strip at 0,0 of plane 0: TIFFFillStrip: Read error"},
      {"tiff-warning-then-corrupt-data", TiffFile().unknown(kSampleFormat).spoil_strip().bytes(),
       "tiff: cannot decode the strip"},
  };
}

std::vector<BadInput> pnm_inputs() {
  return {
      {"pnm-magic-only", bytes_of("P5\n"), "pnm: invalid header: file ends before the width"},
      {"pnm-truncated", concat(bytes_of("P5 16 16 255\n"), Bytes(100, 7)),
       "pnm: truncated raster: 256 bytes needed, 100 bytes present"},
      {"pnm-impossible-size", bytes_of("P5 4294967295 4294967295 255\n"),
       "pnm: image of 4294967295 x 4294967295 pixels is larger than"},
      {"pnm-header-over-missing-data", bytes_of("P6 30000 30000 255\n"),
       "pnm: truncated raster: 2700000000 bytes needed, 0 bytes present"},
      {"pnm-plain-junk", bytes_of("P2 2 2 255 1 2 3 junk"), "pnm: plain sample is not a number"},
  };
}

std::vector<BadInput> bmp_inputs() {
  const Bytes bmp = written("bmp");
  const std::size_t data = bmp[10] | bmp[11] << 8;
  const auto sized = [&](std::uint32_t ni, std::uint32_t nj) {
    return over(bmp, 18, concat(little_endian(ni, 4), little_endian(nj, 4)));
  };
  return {
      {"bmp-truncated", cut(bmp, data + 100), "bmp: file ends early: pixel data needs 192 bytes"},
      {"bmp-impossible-size", sized(0x7fffffff, 0x7fffffff),
       "bmp: image of 2147483647 x 2147483647 pixels is larger than"},
      {"bmp-size-beyond-its-data", sized(30000, 30000),
       "bmp: file ends early: pixel data needs 900000000 bytes"},
      {"bmp-header-over-missing-data", cut(bmp, data), "lies beyond the end of the file"},
      // Marked RLE8, the plain rows do not decode.
      {"bmp-corrupt-run-length-data", over(bmp, 30, little_endian(1, 4)),
       "bmp: run-length data runs past the end of row 0"},
  };
}

std::vector<BadInput> iris_inputs() {
  const Bytes sgi = written("iris");
  return {
      {"iris-truncated", cut(sgi, 600), "iris: file ends early: the verbatim samples needs 192"},
      // Three dimensions, 65535 x 65535 pixels of four channels.
      {"iris-impossible-size", over(sgi, 4, concat(big_endian(0x0003ffffffff, 6), {0, 4})),
       "iris: image of 65535 x 65535 pixels is larger than"},
      {"iris-header-over-missing-data", cut(sgi, 512), "iris: file ends early"},
      // Marked run-length coded, the samples are read as row tables.
      {"iris-corrupt-run-length-data", over(sgi, 2, {1}),
       "iris: corrupt SGI RLE row 0 of channel 0"},
  };
}

std::vector<BadInput> viff_inputs() {
  const Bytes viff = written("viff");
  return {
      {"viff-truncated", cut(viff, 1100), "viff: file ends early: image data of 192 bytes"},
      {"viff-impossible-size", over(viff, 520, big_endian(0xffffffffffffffff, 8)),
       "viff: image of 4294967295 x 4294967295 pixels is larger than"},
      {"viff-header-over-missing-data", cut(viff, 1024), "viff: file ends early"},
  };
}

// MIT files have no signature: damaged ones are declined like any other bytes.
std::vector<BadInput> mit_inputs() {
  const Bytes mit = written("mit");
  const std::string declined = "no image format recognises the data";
  return {
      {"mit-truncated", cut(mit, 100), declined},
      {"mit-impossible-size", over(mit, 4, big_endian(0xffffffff, 4)), declined},
      {"mit-header-over-missing-data", cut(mit, 8), declined},
  };
}

Bytes sun_raster(std::uint32_t ni, std::uint32_t nj, std::uint32_t type, const Bytes& data) {
  Bytes header = big_endian(0x59a66a95, 4);
  for (std::uint32_t field : {ni, nj, 8u, static_cast<std::uint32_t>(data.size()), type, 0u, 0u})
    header = concat(header, big_endian(field, 4));
  return concat(header, data);
}

std::vector<BadInput> sunras_inputs() {
  const Bytes pixels(12, 9);  // 4 x 3, 8 bits, rows of even length
  return {
      {"sunras-truncated", cut(sun_raster(4, 3, 1, pixels), 39),
       "sunras: file ends early: pixel data needs 12 bytes"},
      {"sunras-impossible-size", sun_raster(0xffffffff, 0xffffffff, 1, pixels),
       "sunras: image of 4294967295 x 4294967295 pixels is larger than"},
      {"sunras-header-over-missing-data", cut(sun_raster(4, 3, 1, pixels), 32),
       "sunras: file ends early"},
      // A run of 256 bytes without the byte to repeat.
      {"sunras-corrupt-run-length-data", sun_raster(4, 3, 2, {1, 0x80, 0xff}),
       "sunras: truncated Sun raster data"},
  };
}

// NITF, as GDAL writes a 16 x 12 grey picture.
std::vector<BadInput> nitf_inputs(const TempDir& dir) {
  const std::string pgm = dir.file("nitf-source.pgm");
  write_file(pgm, concat(bytes_of("P5 16 12 255\n"), Bytes(16 * 12, 90)));
  Bytes nitf, compressed;
  for (const char* compression : {"IC=NC", "IC=C3"}) {
    const std::string out = dir.file("nitf-source.ntf");
    const RunResult r = run({"gdal_translate", "-q", "--config", "GDAL_PAM_ENABLED", "NO", "-of",
                             "NITF", "-co", compression, pgm, out});
    EXPECT_EQ(r.status, 0) << r.err;
    (nitf.empty() ? nitf : compressed) = read_file(out);
    ::unlink(out.c_str());
  }
  ::unlink(pgm.c_str());
  const std::size_t rows = find(nitf, bytes_of("0000001200000016"));  // NROWS, NCOLS
  return {
      {"nitf-truncated", cut(nitf, nitf.size() - 100), "lies beyond the end of the file"},
      {"nitf-impossible-size", over(nitf, rows, bytes_of("9999999999999999")),
       "do not cover the 99999999 NCOLS"},
      {"nitf-header-over-missing-data", cut(nitf, nitf.size() - 16 * 12),
       "lies beyond the end of the file"},
      // The reader takes uncompressed imagery only.
      {"nitf-compressed", compressed, "nitf: compressed imagery IC=C3 is not supported"},
  };
}

std::vector<BadInput> bad_inputs(const TempDir& dir) {
  std::vector<BadInput> all = {
      {"empty", {}, "the file is empty"},
      {"text", bytes_of("hello, world\n"), "no image format recognises the data"},
  };
  for (std::vector<BadInput> more :
       {png_inputs(), jpeg_inputs(), tiff_inputs(), pnm_inputs(), iris_inputs(), mit_inputs(),
        viff_inputs(), bmp_inputs(), sunras_inputs(), nitf_inputs(dir)})
    all.insert(all.end(), more.begin(), more.end());
  return all;
}

TEST(BadInput, EveryDamagedFileFailsCleanly) {
  ASSERT_TRUE(have_program("gdal_translate"));
  TempDir dir;
  const std::string out = dir.file("out.pgm");
  const std::vector<BadInput> inputs = bad_inputs(dir);
  for (const BadInput& bad : inputs) {
    SCOPED_TRACE(bad.name);
    write_file(out, bytes_of("previous result"));
    const std::string in = dir.file(bad.name);
    write_file(in, bad.bytes);
    const RunResult r = run_watershed({in, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("vil_load: " + in + ": "), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(bad.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(out), bytes_of("previous result"));
  }
  EXPECT_EQ(list_dir(dir.path()).size(), inputs.size() + 1);
}

TEST(BadInput, DirectoryOfNonImagesLeavesTheOutputAsItWas) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("in").c_str(), 0755), 0);
  write_file(dir.file("in/notes.txt"), bytes_of("no pictures here\n"));
  write_file(dir.file("in/empty.pgm"), {});
  write_file(dir.file("out.pgm"), bytes_of("previous result"));
  const RunResult r = run_watershed({dir.file("in"), dir.file("out.pgm")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vil_load: " + dir.file("in") + ": pyramid: no image in the directory\n");
  EXPECT_EQ(read_file(dir.file("out.pgm")), bytes_of("previous result"));
  EXPECT_EQ(list_dir(dir.path()).size(), 2u);
}

// The other side of the size-beyond-its-data rows: files made by independent tools at their
// highest compression come close to the bounds (about 990 of deflate's 1032 bytes per byte,
// 253 of the 256 samples per byte of Huffman-coded JPEG, 58 of PackBits' 64) and still load.
TEST(BadInput, TheMostCompressedFilesStillLoad) {
  for (const char* tool : {"pbmmake", "pgmmake", "pnmtopng", "pamtotiff", "cjpeg"})
    ASSERT_TRUE(have_program(tool)) << tool;
  TempDir dir;
  const struct {
    const char* name;
    const char* make;
    unsigned ni, nj;
  } cases[] = {
      {"bitmap.png", "pbmmake -black 4000 4000 | pnmtopng -compression 9", 4000, 4000},
      {"bitmap-packbits.tif", "pbmmake -white 4000 4000 | pamtotiff -packbits", 4000, 4000},
      {"bitmap-deflate.tif", "pbmmake -white 4000 4000 | pamtotiff -flate", 4000, 4000},
      {"grey.jpg", "pgmmake 0.5 2000 2000 | cjpeg -optimize -grayscale", 2000, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    const RunResult made = run({"sh", "-c", std::string(c.make) + " 2>/dev/null > '" + path + "'"});
    ASSERT_EQ(made.status, 0);
    testing::internal::CaptureStderr();
    const vil_image_view_base_sptr image = vil_load(path.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->ni(), c.ni);
    EXPECT_EQ(image->nj(), c.nj);
  }
}

// libjpeg allocates the coefficients of a progressive image itself; when that fails inside
// the library, the load still ends in one line and status 1.
TEST(BadInput, LackOfMemoryInsideACodecIsOneLine) {
#ifdef WATERSHED_SANITIZE
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
#endif
  ASSERT_TRUE(have_program("pgmmake") && have_program("cjpeg"));
  TempDir dir;
  const std::string in = dir.file("in.jpg"), out = dir.file("out.pgm");
  // 8000 x 8000 pixels: 128 MB of coefficients, from a file of about 250 kB.
  const RunResult made =
      run({"sh", "-c", "pgmmake 0.5 8000 8000 | cjpeg -progressive -grayscale > '" + in + "'"});
  ASSERT_EQ(made.status, 0) << made.err;
  const RunResult r = run({"prlimit", "--as=100000000", WATERSHED_EXE, in, out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("vil_load: " + in + ": jpeg: Insufficient memory"), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_FALSE(file_exists(out));
}

TEST(BadInput, UnreadableFileIsReported) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  const std::string in = dir.file("secret.pgm");
  write_file(in, pgm_bytes(byte_image({{1, 2}, {3, 4}})));
  ::chmod(in.c_str(), 0);
  const RunResult r = run_watershed({in, dir.file("out.pgm")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  EXPECT_FALSE(file_exists(dir.file("out.pgm")));
}

}  // namespace
