// The one exception type inside the image layer. Its text reads "<format>: <what went wrong>",
// with the values involved, e.g. "pnm: bad maxval 70000". vil_load and vil_save catch it
// and print it as a one-line diagnostic; it never leaves the layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

class vil_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text with line breaks and other control characters turned into spaces and trailing
// spaces removed, so that a library's message fits a one-line diagnostic.
std::string vil_one_line(const char* text);

// Throws vil_error("<format>: <what>").
[[noreturn]] void vil_fail(const char* format, const std::string& what);

// The largest image the layer delivers, in pixels: the pixel count of the image-processing
// library is a signed 32-bit number.
constexpr std::uint64_t vil_max_image_pixels = 2147483647;

// Bytes needed for ni x nj pixels of nplanes samples of sample_bytes each. Throws vil_error
// when ni or nj is 0, when ni*nj exceeds vil_max_image_pixels, or when the product does not
// fit in size_t. Call it on every header size before anything is allocated.
std::size_t vil_image_bytes(const char* format, std::uint64_t ni, std::uint64_t nj,
                            std::uint64_t nplanes, std::uint64_t sample_bytes);

// For readers of compressed pixel data, before the image is allocated: throws vil_error
// unless a file of `file_bytes` bytes, whose coding makes at most `max_ratio` bytes of image
// data from one byte, can hold the `image_bytes` bytes of ni x nj pixels. max_ratio 0 stands
// for a coding without such a bound (arithmetic coding, runs that end the image early ...),
// where only the pixel limit applies. Fuzzing builds (FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
// also refuse more than 2^16 pixels here: a small file can be a valid image far larger, and
// decoding it is slow work the fuzzer gains nothing from.
void vil_check_compressed_size(const char* format, std::uint64_t ni, std::uint64_t nj,
                               std::uint64_t image_bytes, std::uint64_t file_bytes,
                               std::uint64_t max_ratio);
