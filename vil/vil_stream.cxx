/*
 * Loads a file into a byte vector and decodes bytes held in memory through a moving position. The
 * integer readers all go through take, which has require check the length before pos_ moves, so a
 * read that fails leaves the position unchanged. Seek and skip check first too, which keeps pos_
 * at or below the stream size and remaining() from wrapping around.
 */
#include "vil/vil_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vil/vil_error.h"

bool vil_stream::starts_with(const void* magic, std::size_t n) const {
  return size_ >= n && std::memcmp(data_, magic, n) == 0;
}

bool vil_read_file(const char* name, std::vector<unsigned char>& bytes, std::size_t max_bytes) {
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool known = ::fstat(fd, &st) == 0;
  if (known && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return false;
  }
  // A regular file is read in one go (one byte more than its size, to see its end); pipes
  // and devices grow the buffer as they deliver.
  bytes.clear();
  // Taking the minimum before adding 1 avoids overflow when max_bytes is SIZE_MAX. A 10-byte file
  // gets 11 bytes of buffer, or 4 when max_bytes is 4.
  if (known && S_ISREG(st.st_mode) && max_bytes > 0)
    bytes.resize(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), max_bytes - 1) + 1);
  std::size_t used = 0;
  bool ok = true;
  while (used < max_bytes) {
    // Also reached when a regular file has grown since fstat. Without a first size the buffer goes
    // 65536, 131072 and so on, capped at max_bytes.
    if (used == bytes.size())
      bytes.resize(std::min(max_bytes, std::max<std::size_t>(65536, 2 * bytes.size())));
    const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    used += static_cast<std::size_t>(n);
  }
  // close may change errno, so the value from a failed read is kept across it.
  const int saved = errno;
  ::close(fd);
  bytes.resize(used);
  errno = saved;
  return ok;
}

void vil_stream_cursor::seek(std::size_t offset) {
  if (offset > stream_.size())
    vil_fail(format_, "offset " + std::to_string(offset) + " lies beyond the end of the file (" +
                          std::to_string(stream_.size()) + " bytes)");
  pos_ = offset;
}

void vil_stream_cursor::require(std::size_t n, const char* what) const {
  // Comparing with what is left, not pos_ + n with the size, cannot overflow for a huge n.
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
  // Widening before the shift matters: a byte of 0x80 or more shifted by 24 would not fit a signed
  // int.
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint32_t vil_stream_cursor::u32le() {
  const unsigned char* p = take(4);
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}
