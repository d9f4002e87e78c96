// The bytes of one input, held in memory, and the name they came from. Readers take their
// data from here, so a file, an HTTP body and a test's buffer are read alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class vil_stream {
 public:
  // Does not copy: the bytes must outlive the stream.
  vil_stream(std::string name, const unsigned char* data, std::size_t size)
      : name_(std::move(name)), data_(data), size_(size) {}

  const std::string& name() const { return name_; }
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

  // True when the stream starts with the n bytes of `magic`.
  bool starts_with(const void* magic, std::size_t n) const;

 private:
  std::string name_;
  const unsigned char* data_;
  std::size_t size_;
};

// Reads the file `name` into `bytes`, the whole of it or its first `max_bytes`. False, with
// errno set, when it cannot be opened or read; a directory gives EISDIR.
bool vil_read_file(const char* name, std::vector<unsigned char>& bytes,
                   std::size_t max_bytes = SIZE_MAX);

// Reads a stream front to back. Every read checks what is left first and throws vil_error
// ("<format>: file ends early ...") past the end, so readers need no checks of their own.
class vil_stream_cursor {
 public:
  vil_stream_cursor(const vil_stream& stream, const char* format)
      : stream_(stream), format_(format) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return stream_.size() - pos_; }
  const char* format() const { return format_; }

  // Moves to an absolute offset, which must lie within the stream (or at its end).
  void seek(std::size_t offset);
  void skip(std::size_t n);
  // The next n bytes, which stay valid as long as the stream's bytes.
  const unsigned char* take(std::size_t n);
  // Throws unless n more bytes are there; what names the data, e.g. "pixel data".
  void require(std::size_t n, const char* what) const;

  std::uint8_t u8();
  std::uint16_t u16be();
  std::uint16_t u16le();
  std::uint32_t u32be();
  std::uint32_t u32le();

 private:
  const vil_stream& stream_;
  const char* format_;
  std::size_t pos_ = 0;
};
