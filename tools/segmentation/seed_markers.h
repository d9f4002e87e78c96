// Seeds of the watershed: the extended local minima of the relief, numbered by their
// four-connected components, with the results of VIGRA's extendedLocalMinima (eight-neighbourhood,
// no minimum touching the border) followed by labelImageWithBackground (four-connected,
// background 0).
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tools/segmentation/pixel_grid.h"

namespace watershed_detail {

// Codes in the label image while the seeds are found.
constexpr int kNoMinimum = 0;
constexpr int kSinglePixelMinimum = -2;  // no lower and no equal eight-neighbour
constexpr int kPlateauCandidate = -3;    // no lower but an equal eight-neighbour: plateau unknown
constexpr int kPlateauVisited = -4;
constexpr int kPlateauMinimum = -5;

// Codes the inner pixels by their eight neighbours; border pixels get kNoMinimum. The pixels
// coded otherwise are appended to `candidates` in raster order, so that the later steps need
// not scan the whole image again.
inline void codeMinimumCandidates(const float* g, int* labels, std::uint32_t w, std::uint32_t h,
                                  std::vector<std::uint32_t>& candidates) {
  for (std::uint32_t y = 0; y < h; ++y) {
    int* row = labels + std::size_t{y} * w;
    if (y == 0 || y + 1 == h || w < 3) {
      std::fill(row, row + w, kNoMinimum);
      continue;
    }
    const float* a = g + std::size_t{y - 1} * w;
    const float* b = a + w;
    const float* c = b + w;
    row[0] = kNoMinimum;
    row[w - 1] = kNoMinimum;
    std::uint32_t x = 1;
    // Four pixels at a time.
    for (; x + 5 <= w; x += 4) {
      const __m128 v = _mm_loadu_ps(b + x);
      __m128 lower = _mm_setzero_ps(), level = _mm_setzero_ps();
      for (const float* r : {a, b, c})
        for (int d = -1; d <= 1; ++d) {
          if (r == b && d == 0) continue;
          const __m128 n = _mm_loadu_ps(r + x + d);
          lower = _mm_or_ps(lower, _mm_cmplt_ps(n, v));
          level = _mm_or_ps(level, _mm_cmpeq_ps(n, v));
        }
      const __m128i candidate = _mm_or_si128(
          _mm_and_si128(_mm_castps_si128(level), _mm_set1_epi32(kPlateauCandidate)),
          _mm_andnot_si128(_mm_castps_si128(level), _mm_set1_epi32(kSinglePixelMinimum)));
      const __m128i code = _mm_andnot_si128(_mm_castps_si128(lower), candidate);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), code);
      const unsigned coded =
          15u & ~static_cast<unsigned>(
                    _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(code, _mm_setzero_si128()))));
      for (unsigned lanes = coded; lanes; lanes &= lanes - 1)
        candidates.push_back(y * w + x + static_cast<std::uint32_t>(__builtin_ctz(lanes)));
    }
    for (; x + 1 < w; ++x) {
      const float v = b[x];
      const int lower = (a[x - 1] < v) | (a[x] < v) | (a[x + 1] < v) | (b[x - 1] < v) |
                        (b[x + 1] < v) | (c[x - 1] < v) | (c[x] < v) | (c[x + 1] < v);
      const int level = (a[x - 1] == v) | (a[x] == v) | (a[x + 1] == v) | (b[x - 1] == v) |
                        (b[x + 1] == v) | (c[x - 1] == v) | (c[x] == v) | (c[x + 1] == v);
      row[x] = lower ? kNoMinimum : level ? kPlateauCandidate : kSinglePixelMinimum;
      if (!lower) candidates.push_back(y * w + x);
    }
  }
}

// Decides every plateau of more than one pixel: it is a minimum when all its pixels are
// candidates (none on the border, none with a lower neighbour). Each plateau is flooded once,
// through its eight-connected pixels of exactly equal value.
inline void resolvePlateaus(const float* g, int* labels, std::uint32_t w, std::uint32_t h,
                            std::vector<std::uint32_t> const& candidates) {
  const PixelCoordinates coordinates(w);
  std::vector<std::uint32_t> plateau;
  for (const std::uint32_t p : candidates) {
    if (labels[p] != kPlateauCandidate) continue;
    const float v = g[p];
    bool minimum = true;
    plateau.assign(1, p);
    labels[p] = kPlateauVisited;
    for (std::size_t i = 0; i < plateau.size(); ++i) {
      const std::uint32_t q = plateau[i];
      const std::uint32_t qy = coordinates.row(q);
      const std::uint32_t qx = coordinates.column(q, qy);
      const std::uint32_t y0 = qy > 0 ? qy - 1 : 0, y1 = qy + 1 < h ? qy + 1 : qy;
      const std::uint32_t x0 = qx > 0 ? qx - 1 : 0, x1 = qx + 1 < w ? qx + 1 : qx;
      for (std::uint32_t y = y0; y <= y1; ++y)
        for (std::uint32_t x = x0; x <= x1; ++x) {
          const std::uint32_t r = y * w + x;
          if (!(g[r] == v) || labels[r] == kPlateauVisited) continue;
          if (labels[r] != kPlateauCandidate) minimum = false;
          labels[r] = kPlateauVisited;
          plateau.push_back(r);
        }
    }
    const int code = minimum ? kPlateauMinimum : kNoMinimum;
    for (const std::uint32_t q : plateau) labels[q] = code;
  }
}

// Numbers the four-connected components of the minima 1, 2, ... in raster order of their first
// pixels and returns their number; every minimum pixel is among the candidates, which are in
// raster order. Minimum pixels never lie on the border, so their four neighbours are always
// inside the image.
inline int numberSeeds(int* labels, std::uint32_t w, std::vector<std::uint32_t> const& candidates) {
  int count = 0;
  std::vector<std::uint32_t> component;
  for (const std::uint32_t p : candidates) {
    const int code = labels[p];
    if (code >= 0) continue;  // no minimum, or numbered with an earlier pixel of its component
    labels[p] = ++count;
    if (code == kSinglePixelMinimum) continue;
    component.assign(1, p);
    while (!component.empty()) {
      const std::uint32_t q = component.back();
      component.pop_back();
      for (const std::uint32_t r : {q - 1, q - w, q + 1, q + w})
        if (labels[r] == kPlateauMinimum) {
          labels[r] = count;
          component.push_back(r);
        }
    }
  }
  return count;
}

// The seed image of relief `g` (w x h, w * h < 2^31) in `labels`; returns the number of seeds.
inline int findSeedLabels(const float* g, int* labels, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint32_t> candidates;
  codeMinimumCandidates(g, labels, w, h, candidates);
  resolvePlateaus(g, labels, w, h, candidates);
  return numberSeeds(labels, w, candidates);
}

}  // namespace watershed_detail
