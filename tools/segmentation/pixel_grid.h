// Small helpers shared by the seed and region-growing stages: pixel coordinates from an
// index, float ordering as integers, squared distances and a heap of values.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace watershed_detail {

// Row and column of pixel index n < 2^31 in an image of the given width, by one
// multiplication instead of a division: with l = ceil(log2 width) and
// m = floor(2^(31 + l) / width) + 1, floor(n / width) = floor(n * m / 2^(31 + l)) for every
// n < 2^31 (Granlund and Montgomery), and n * m stays below 2^64.
class PixelCoordinates {
 public:
  explicit PixelCoordinates(std::uint32_t width) : width_(width) {
    int l = 0;
    while ((std::uint64_t{1} << l) < width) ++l;
    shift_ = 31 + l;
    multiplier_ = (std::uint64_t{1} << shift_) / width + 1;
  }
  std::uint32_t row(std::uint32_t n) const {
    return static_cast<std::uint32_t>((n * multiplier_) >> shift_);
  }
  std::uint32_t column(std::uint32_t n, std::uint32_t row) const { return n - row * width_; }

 private:
  std::uint32_t width_;
  int shift_;
  std::uint64_t multiplier_;
};

// The bits of a float as an unsigned number that orders like the float itself; -0 and +0,
// which compare equal, get the same bits.
inline std::uint32_t orderedBits(float value) {
  value += 0.0f;  // turns -0 into +0
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

inline std::uint64_t squaredDistance(std::int64_t dx, std::int64_t dy) {
  return static_cast<std::uint64_t>(dx * dx) + static_cast<std::uint64_t>(dy * dy);
}

// Orders values by their operator<.
struct ByOperatorLess {
  template <class T>
  bool operator()(T const& a, T const& b) const {
    return a < b;
  }
};

// A four-ary min-heap of trivially copyable values ordered by `less`. The storage grows
// with realloc, which for large blocks remaps pages instead of copying them.
template <class T, class Less = ByOperatorLess>
class ValueHeap {
 public:
  explicit ValueHeap(Less less = Less()) : less_(less) {}
  ValueHeap(const ValueHeap&) = delete;
  ValueHeap& operator=(const ValueHeap&) = delete;
  ~ValueHeap() { std::free(data_); }

  bool empty() const { return size_ == 0; }
  T const& top() const { return data_[0]; }
  void clear() { size_ = 0; }

  void push(T const& value) {
    if (size_ == capacity_) grow();
    std::size_t i = size_++;
    while (i > 0) {
      const std::size_t parent = (i - 1) / 4;
      if (!less_(value, data_[parent])) break;
      data_[i] = data_[parent];
      i = parent;
    }
    data_[i] = value;
  }

  void pop() {
    const T last = data_[--size_];
    if (size_ == 0) return;
    std::size_t i = 0;
    for (;;) {
      const std::size_t first = 4 * i + 1;
      if (first >= size_) break;
      const std::size_t end = first + 4 < size_ ? first + 4 : size_;
      std::size_t best = first;
      for (std::size_t k = first + 1; k < end; ++k)
        if (less_(data_[k], data_[best])) best = k;
      if (!less_(data_[best], last)) break;
      data_[i] = data_[best];
      i = best;
    }
    data_[i] = last;
  }

 private:
  void grow() {
    const std::size_t capacity = capacity_ ? 2 * capacity_ : 256;
    void* data = std::realloc(data_, capacity * sizeof(T));
    if (!data) throw std::bad_alloc();
    data_ = static_cast<T*>(data);
    capacity_ = capacity;
  }

  Less less_;
  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace watershed_detail
