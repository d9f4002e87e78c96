#include "vil/file_formats/vil_codec_support.h"

#include <algorithm>
#include <iostream>

#include "vil/vil_error.h"

void vil_codec_warnings::warn(const char* text) noexcept {
  try {
    if (lines_.size() >= kMaxLines) return;
    std::string line = vil_one_line(text);
    if (std::find(lines_.begin(), lines_.end(), line) == lines_.end())
      lines_.push_back(std::move(line));
  } catch (...) {
    // Out of memory while keeping a warning: the warning is dropped, decoding goes on.
  }
}

void vil_codec_warnings::print() const noexcept {
  try {
    for (const std::string& line : lines_) std::cerr << prefix_ << ": warning: " << line << '\n';
    std::cerr.flush();
  } catch (...) {
  }
}
