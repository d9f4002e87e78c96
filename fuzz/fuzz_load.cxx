// Arbitrary bytes offered to every registered format in order.
#include <cstddef>
#include <cstdint>
#include <iostream>

#include "vil/vil_load.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::cerr.setstate(std::ios::failbit);  // diagnostics are expected; keep the log readable
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vil_load_from_memory("fuzz", data, size);
  return 0;
}
