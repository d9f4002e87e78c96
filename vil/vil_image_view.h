// A typed view: ni columns, nj rows and nplanes planes of T, addressed through signed steps
// into a shared vil_memory_chunk. Pixel (i, j, p) is top_left_ptr()[i*istep + j*jstep + p*planestep].
#pragma once

#include <cassert>
#include <cstddef>
#include <limits>
#include <new>
#include <type_traits>

#include "vil/vil_image_view_base.h"
#include "vil/vil_memory_chunk.h"

template <class T>
class vil_image_view : public vil_image_view_base {
 public:
  using pixel_type = T;

  // An empty view: no pixels, null pixel pointer.
  vil_image_view() : vil_image_view_base(0, 0, 0) {}

  // A new block of ni*nj*nplanes pixels, uninitialised. With n_interleaved_planes > 1
  // (which must equal nplanes) the planes are stored pixel by pixel: istep nplanes,
  // planestep 1; otherwise plane after plane, rows without gaps.
  vil_image_view(unsigned ni, unsigned nj, unsigned nplanes = 1, unsigned n_interleaved_planes = 1)
      : vil_image_view_base(0, 0, 0) {
    set_size(ni, nj, nplanes, n_interleaved_planes);
  }

  // A view into an existing block.
  vil_image_view(vil_memory_chunk_sptr chunk, T* top_left, unsigned ni, unsigned nj,
                 unsigned nplanes, std::ptrdiff_t istep, std::ptrdiff_t jstep,
                 std::ptrdiff_t planestep)
      : vil_image_view_base(ni, nj, nplanes),
        top_left_(top_left),
        istep_(istep),
        jstep_(jstep),
        planestep_(planestep),
        chunk_(std::move(chunk)) {}

  // The view that `base` holds when it is of this pixel type; a scalar view of the
  // components when it holds one plane of RGB or RGBA pixels of this component type;
  // otherwise empty.
  explicit vil_image_view(const vil_image_view_base_sptr& base) : vil_image_view_base(0, 0, 0) {
    if (base) convert_from(*base);
  }
  vil_image_view& operator=(const vil_image_view_base_sptr& base) {
    *this = vil_image_view(base);
    return *this;
  }

  vil_pixel_format pixel_format() const override { return vil_pixel_format_of<T>::value; }

  std::ptrdiff_t istep() const { return istep_; }
  std::ptrdiff_t jstep() const { return jstep_; }
  std::ptrdiff_t planestep() const { return planestep_; }
  T* top_left_ptr() { return top_left_; }
  const T* top_left_ptr() const { return top_left_; }
  const vil_memory_chunk_sptr& memory_chunk() const { return chunk_; }

  // True exactly when the view has no pixel pointer.
  bool operator!() const { return top_left_ == nullptr; }

  T& operator()(unsigned i, unsigned j, unsigned p = 0) {
    assert(i < ni_ && j < nj_ && p < nplanes_);
    return top_left_[i * istep_ + j * jstep_ + p * planestep_];
  }
  const T& operator()(unsigned i, unsigned j, unsigned p = 0) const {
    assert(i < ni_ && j < nj_ && p < nplanes_);
    return top_left_[i * istep_ + j * jstep_ + p * planestep_];
  }

 private:
  void set_size(unsigned ni, unsigned nj, unsigned nplanes, unsigned n_interleaved_planes) {
    const std::size_t plane = static_cast<std::size_t>(ni) * nj;
    if (nplanes != 0 && plane > std::numeric_limits<std::size_t>::max() / sizeof(T) / nplanes)
      throw std::bad_alloc();
    chunk_ = std::make_shared<vil_memory_chunk>(plane * nplanes * sizeof(T), pixel_format());
    top_left_ = static_cast<T*>(chunk_->data());
    ni_ = ni;
    nj_ = nj;
    nplanes_ = nplanes;
    if (n_interleaved_planes > 1) {
      istep_ = nplanes;
      jstep_ = static_cast<std::ptrdiff_t>(ni) * nplanes;
      planestep_ = 1;
    } else {
      istep_ = 1;
      jstep_ = ni;
      planestep_ = static_cast<std::ptrdiff_t>(plane);
    }
  }

  template <class C>
  bool adopt_components(const vil_image_view_base& base) {
    if (base.pixel_format() != vil_pixel_format_of<C>::value || base.nplanes() != 1) return false;
    const auto& rgb = static_cast<const vil_image_view<C>&>(base);
    constexpr std::ptrdiff_t n = sizeof(C) / sizeof(T);
    *this = vil_image_view(rgb.memory_chunk(),
                           reinterpret_cast<T*>(const_cast<C*>(rgb.top_left_ptr())), rgb.ni(),
                           rgb.nj(), n, rgb.istep() * n, rgb.jstep() * n, 1);
    return true;
  }

  void convert_from(const vil_image_view_base& base) {
    if (base.pixel_format() == pixel_format()) {
      *this = static_cast<const vil_image_view&>(base);
      return;
    }
    if constexpr (std::is_same_v<T, vxl_byte> || std::is_same_v<T, vxl_uint_16>)
      if (adopt_components<vil_rgb<T>>(base) || adopt_components<vil_rgba<T>>(base)) return;
  }

  T* top_left_ = nullptr;
  std::ptrdiff_t istep_ = 0;
  std::ptrdiff_t jstep_ = 0;
  std::ptrdiff_t planestep_ = 0;
  vil_memory_chunk_sptr chunk_;
};
