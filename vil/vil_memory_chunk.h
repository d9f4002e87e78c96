// A reference-counted block of pixel memory, shared by every view that looks into it.
#pragma once

#include <cstddef>
#include <memory>

#include "vil/vil_pixel_format.h"

class vil_memory_chunk {
 public:
  // Allocates `size` bytes, left uninitialised; throws std::bad_alloc.
  vil_memory_chunk(std::size_t size, vil_pixel_format format);

  void* data() { return data_.get(); }
  const void* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  vil_pixel_format pixel_format() const { return format_; }

 private:
  std::unique_ptr<unsigned char[]> data_;
  std::size_t size_;
  vil_pixel_format format_;
};

using vil_memory_chunk_sptr = std::shared_ptr<vil_memory_chunk>;
