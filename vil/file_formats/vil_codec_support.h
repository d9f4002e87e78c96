// Shared by the formats that go through a codec library (PNG, JPEG, TIFF). These libraries
// report through C callbacks, which must not throw, and two of them leave an error through
// longjmp, which must not skip a destructor.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <string>
#include <vector>

#include "vil/vil_image_view.h"

// Collects a library's warnings, one line each, a text that came before only once. print()
// writes them on standard error as "<prefix>: warning: <text>"; a reader calls it once the
// image is delivered, a writer once the file's bytes are made. A load or save that fails
// prints nothing of them: its one-line diagnostic says what went wrong. The prefix names the
// caller, the file and the format, e.g. "vil_load: a.png: png".
class vil_codec_warnings {
 public:
  explicit vil_codec_warnings(std::string prefix) : prefix_(std::move(prefix)) {}
  void warn(const char* text) noexcept;
  const std::vector<std::string>& lines() const { return lines_; }
  void print() const noexcept;

 private:
  // A hostile file can make a library warn without end; the first few warnings are kept.
  static constexpr std::size_t kMaxLines = 20;
  std::string prefix_;
  std::vector<std::string> lines_;
};

// Runs step(codec) with `jump` set as the target of the library's error callback: true when
// step returned, false when the callback jumped back. Neither this frame nor step's may hold
// an object with a destructor, since the jump skips them; whatever must be released lives in
// `codec`, which the caller owns.
template <class Codec>
bool vil_codec_guarded(std::jmp_buf& jump, Codec& codec, void (*step)(Codec&)) {
  if (setjmp(jump)) return false;
  step(codec);
  return true;
}
