#include "vil/vil_stream.h"

#include <cstring>

#include "vil/vil_error.h"

bool vil_stream::starts_with(const void* magic, std::size_t n) const {
  return size_ >= n && std::memcmp(data_, magic, n) == 0;
}

void vil_stream_cursor::seek(std::size_t offset) {
  if (offset > stream_.size())
    vil_fail(format_, "offset " + std::to_string(offset) + " lies beyond the end of the file (" +
                          std::to_string(stream_.size()) + " bytes)");
  pos_ = offset;
}

void vil_stream_cursor::require(std::size_t n, const char* what) const {
  if (n > remaining())
    vil_fail(format_, std::string("file ends early: ") + what + " needs " + std::to_string(n) +
                          " bytes at offset " + std::to_string(pos_) + ", " +
                          std::to_string(remaining()) + " left");
}

void vil_stream_cursor::skip(std::size_t n) {
  require(n, "data");
  pos_ += n;
}

const unsigned char* vil_stream_cursor::take(std::size_t n) {
  require(n, "data");
  const unsigned char* p = stream_.data() + pos_;
  pos_ += n;
  return p;
}

std::uint8_t vil_stream_cursor::u8() { return *take(1); }

std::uint16_t vil_stream_cursor::u16be() {
  const unsigned char* p = take(2);
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint16_t vil_stream_cursor::u16le() {
  const unsigned char* p = take(2);
  return static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

std::uint32_t vil_stream_cursor::u32be() {
  const unsigned char* p = take(4);
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint32_t vil_stream_cursor::u32le() {
  const unsigned char* p = take(4);
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}
