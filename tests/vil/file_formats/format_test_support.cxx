/*
 * Runs outside tools through sh and checks the format readers against what those tools decode. In
 * a tool case the commands leave an encoded file and o.pnm in the scratch directory; the first is
 * read by the format under test, the second through the registry, and the pixels are compared.
 * Damaged input is checked at two levels: the error thrown by one format, and the behaviour of the
 * whole command.
 */
#include "tests/vil/file_formats/format_test_support.h"

#include "vil/vil_load.h"

bool shell(const std::string& command, std::vector<unsigned char>* out) {
  const RunResult r = run({"sh", "-c", command});
  if (r.status != 0) {
    ADD_FAILURE() << "command failed with status " << r.status << ": " << command << "\n" << r.err;
    return false;
  }
  // Output is copied by length, so zero bytes in binary data survive. After a failure *out is left
  // as it was.
  if (out) *out = bytes_of(r.out);
  return true;
}

void shell(const TempDir& dir, const std::string& command) {
  shell("cd '" + dir.path() + "' && " + command);
}

std::vector<unsigned char> shell_output(const std::string& command) {
  std::vector<unsigned char> out;
  shell(command, &out);
  return out;
}

vil_image_view_base_sptr read_with(const vil_file_format& format,
                                   const std::vector<unsigned char>& bytes) {
  const vil_stream stream("memory", bytes.data(), bytes.size());
  // A failed sniff is recorded but does not stop the test, so the read is still tried.
  EXPECT_TRUE(format.sniff(stream)) << format.name << " does not recognise the data";
  return format.read(stream);
}

vil_image_view_base_sptr load_bytes(const std::vector<unsigned char>& bytes) {
  return vil_load_from_memory("memory", bytes.data(), bytes.size());
}

vil_image_view_base_sptr load_file(const std::string& path) { return vil_load(path.c_str()); }

std::string read_error(const vil_file_format& format, const std::vector<unsigned char>& bytes) {
  const vil_stream stream("memory", bytes.data(), bytes.size());
  try {
    // Returning at all is the failure here, and a null image is reported as 0 x 0. Exceptions
    // other than vil_error pass through to the test.
    const vil_image_view_base_sptr image = format.read(stream);
    ADD_FAILURE() << "an image of " << (image ? image->ni() : 0) << " x "
                  << (image ? image->nj() : 0) << " was delivered";
  } catch (const vil_error& e) {
    return e.what();
  }
  return "";
}

std::string tool_case_name(const testing::TestParamInfo<ToolCase>& info) { return info.param.name; }

void expect_tool_file_loads(const vil_file_format& format, const TempDir& dir,
                            const std::string& ending, const ToolCase& c) {
  shell(dir, c.encode);
  shell(dir, c.decode);
  const vil_image_view_base_sptr ours = read_with(format, read_file(dir.file("x" + ending)));
  const vil_image_view_base_sptr theirs = load_file(dir.file("o.pnm"));
  // Leaves the function on a null image, before either pointer is used below. The pixel type of
  // the tool's picture then decides which comparison runs.
  ASSERT_TRUE(ours && theirs);
  EXPECT_EQ(ours->nplanes(), c.planes);
  if (theirs->pixel_format() == VIL_PIXEL_FORMAT_UINT_16) {
    expect_same_image<vxl_uint_16>(ours, theirs);
  } else {
    expect_same_image<vxl_byte>(ours, theirs);
  }
}

void expect_command_refuses(const std::vector<unsigned char>& file, const std::string& ending,
                            const std::string& fragment) {
  TempDir dir;
  write_file(dir.file("in" + ending), file);
  const RunResult r = run_watershed({dir.file("in" + ending), dir.file("out.pgm")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(fragment), std::string::npos) << r.err;
  // The first newline must be the last character, so "a\nb\n" fails. The empty check is needed
  // because find would give npos and size() - 1 wraps to that same value.
  EXPECT_TRUE(!r.err.empty() && r.err.find('\n') == r.err.size() - 1) << "not one line: " << r.err;
  EXPECT_TRUE(r.out.empty());
  EXPECT_FALSE(file_exists(dir.file("out.pgm")));
}

vil_image_view<vxl_byte> run_test_image(unsigned ni, unsigned nj) {
  vil_image_view<vxl_byte> image(ni, nj);
  for (unsigned j = 0; j < nj; ++j)
    for (unsigned i = 0; i < ni; ++i) {
      // The left half holds one value per row; the right half switches between ramp and busy every
      // 20 columns. Flat runs over 127 pixels need ni of at least 256. Values wrap to a byte: row
      // 9 has 40 + 225 = 265, stored as 9.
      const unsigned flat = 40 + 25 * j, ramp = 3 * i + j, busy = (i * 131 + j * 71) ^ (i >> 2);
      image(i, j) = static_cast<vxl_byte>(i < ni / 2 ? flat : i % 40 < 20 ? ramp : busy);
    }
  return image;
}

std::vector<unsigned char> ppm_bytes(const vil_image_view<vxl_byte>& image) {
  std::vector<unsigned char> bytes =
      bytes_of("P6\n" + std::to_string(image.ni()) + " " + std::to_string(image.nj()) + "\n255\n");
  // PPM wants the three samples of a pixel together, so the plane loop is innermost. The image
  // must have at least 3 planes.
  for (unsigned j = 0; j < image.nj(); ++j)
    for (unsigned i = 0; i < image.ni(); ++i)
      for (unsigned p = 0; p < 3; ++p) bytes.push_back(image(i, j, p));
  return bytes;
}
