// Shared by the formats that go through a codec library (PNG, JPEG, TIFF). These libraries
// report through C callbacks, which must not throw, and two of them leave an error through
// longjmp, which must not skip a destructor.
#pragma once

#include <csetjmp>
#include <set>
#include <string>

#include "vil/vil_image_view.h"

// Prints a library's warnings on standard error, one line each, as
// "<prefix>: warning: <text>"; a text that was already printed is not printed again.
// The prefix names the caller, the file and the format, e.g. "vil_load: a.png: png".
class vil_codec_warnings {
 public:
  explicit vil_codec_warnings(std::string prefix) : prefix_(std::move(prefix)) {}
  void warn(const char* text) noexcept;

 private:
  std::string prefix_;
  std::set<std::string> printed_;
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
