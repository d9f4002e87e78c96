#include "vil/file_formats/vil_codec_support.h"

#include <iostream>

#include "vil/vil_error.h"


void vil_codec_warnings::warn(const char* text) noexcept {
  try {
    const std::string line = vil_one_line(text);
    if (printed_.insert(line).second) std::cerr << prefix_ << ": warning: " << line << std::endl;
  } catch (...) {
    // Out of memory while reporting a warning: the warning is dropped, decoding goes on.
  }
}

