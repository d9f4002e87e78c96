// Arbitrary bytes handed to one format's reader. Its seed corpus carries the format's
// signature, so mutations spend their time in that reader.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>

#include "vil/vil_error.h"
#include "vil/vil_file_format.h"

namespace {

const vil_file_format* fuzzed_format() {
  for (const vil_file_format* f : vil_file_formats())
    if (std::strcmp(f->name, FUZZ_FORMAT) == 0) return f;
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::cerr.setstate(std::ios::failbit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vil_file_format* format = fuzzed_format();
  const vil_stream stream("fuzz", data, size);
  if (!format->sniff(stream)) return 0;
  try {
    format->read(stream);
  } catch (const vil_error&) {
  }
  return 0;
}
