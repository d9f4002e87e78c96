// Helpers for the tests of the file formats: shell commands and independent tools as
// oracles, reading bytes with one format or the registry, and the command's refusal of
// damaged files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "vil/vil_error.h"
#include "vil/vil_file_format.h"

// A file made by an independent tool: `encode` writes x.<ending> in a scratch directory
// (from the inputs the test puts there), `decode` turns it into o.pnm with the same or
// another tool, and the layer's reading must have `planes` planes and the tool's pixels.
struct ToolCase {
  const char* name;
  const char* encode;
  const char* decode;
  unsigned planes;
};
// The test name of a ToolCase parameter.
std::string tool_case_name(const testing::TestParamInfo<ToolCase>& info);
// Runs the case in `dir`: encodes, decodes, reads x.<ending> with `format`, compares.
void expect_tool_file_loads(const vil_file_format& format, const TempDir& dir,
                            const std::string& ending, const ToolCase& c);

// Runs a shell command; with `out` set, its standard output. Adds a test failure, with the
// command's standard error, and returns false when it does not exit with status 0.
bool shell(const std::string& command, std::vector<unsigned char>* out = nullptr);
// The same in `dir`.
void shell(const TempDir& dir, const std::string& command);
// The standard output of a shell command run as by shell().
std::vector<unsigned char> shell_output(const std::string& command);

// The layer's reading of a file: by one format (which must recognise it), or through the
// registry (from memory, or a file such as PNM from a tool); null when no format takes it.
vil_image_view_base_sptr read_with(const vil_file_format& format,
                                   const std::vector<unsigned char>& bytes);
vil_image_view_base_sptr load_bytes(const std::vector<unsigned char>& bytes);
vil_image_view_base_sptr load_file(const std::string& path);
// The text of the vil_error that reading the bytes with the format throws; empty (and a test
// failure) when it delivers an image instead.
std::string read_error(const vil_file_format& format, const std::vector<unsigned char>& bytes);

// Same size, planes, pixel format and pixels.
template <class T>
void expect_same_image(const vil_image_view_base_sptr& a, const vil_image_view_base_sptr& b) {
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->pixel_format(), b->pixel_format());
  EXPECT_TRUE(same_pixels(vil_image_view<T>(a), vil_image_view<T>(b)));
}

// The command refuses `file` (saved under the name "in" + ending): status 1, one line on
// standard error containing `fragment`, and no output file.
void expect_command_refuses(const std::vector<unsigned char>& file, const std::string& ending,
                            const std::string& fragment);

// A grey test image with long flat runs (over 127 pixels), ramps and busy stretches, so that
// every kind of run-length code occurs.
vil_image_view<vxl_byte> run_test_image(unsigned ni, unsigned nj);
// Raw PPM bytes of a three-plane byte image.
std::vector<unsigned char> ppm_bytes(const vil_image_view<vxl_byte>& image);
