// Seeded region growing (see region_growing.h) computed in an order that stays local.
//
// Level of a pixel: the lowest value, over all four-connected paths from a seed to the
// pixel, of the highest relief on the path (seed pixel excluded). In the priority flood the
// running maximum of the costs taken never decreases, and a pixel is taken exactly when it
// reaches the pixel's level. So a pixel of lower level is always labelled before one of
// higher level, and the flood falls apart into units: the four-connected sets of pixels of
// equal level. A unit is flooded in one stretch of time, from the candidates that its earlier
// neighbours (of lower level) and the seeds made for it, and nothing outside it takes part;
// most units are single pixels, whose winner is just their best candidate.
//
// The winner among candidates of equal cost and distance is the one made first. Candidates
// made by the initial scan come before all others, in raster order of their pixel and then
// in neighbour order; a candidate made by a pixel of lower level comes before one made by a
// pixel of higher level; within one unit the order of taking comes from its own flood; the
// order between two units of exactly equal level from a flood of both together.
//
// The pixels are labelled in an order that nearly sorts them by level (see labelInBands),
// each after the unlabelled earlier neighbours of its unit, which are found depth first.
//
// The flood's own images have a frame of one pixel of level NaN, which is never earlier,
// later or equal, so that no neighbour needs a bounds check.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tools/segmentation/pixel_grid.h"

namespace watershed_detail {

class LocalFlood {
 public:
  // Start pixels are kept as 16-bit offsets from their pixel.
  // Their squared distances stay under kFarthest (see takeFrom).
  static bool fits(std::uint32_t w, std::uint32_t h) {
    return w <= 32768 && h <= 32768 && squaredDistance(w - 1, h - 1) < kFarthest;
  }

  // Working memory that run() needs besides the images, 4-byte aligned.
  static constexpr std::size_t scratchBytes(std::size_t w, std::size_t h) {
    return 12 * framedSize(w, h);
  }

  LocalFlood(const float* cost, std::uint32_t w, std::uint32_t h, void* scratch)
      : cost_(cost),
        w_(w),
        h_(h),
        stride_(w + 2),
        framed_((w + 2) * (h + 2)),
        rows_(w + 2),
        cell_(static_cast<Cell*>(scratch)),
        seq_(reinterpret_cast<std::uint32_t*>(cell_ + framedSize(w, h))) {}

  // Grows the seeds of `labels` (w x h; positive labels are seeds) into it; false, with
  // `labels` as it came in, for a negative label, a relief with NaN or -infinity, or when
  // settling levels and ordering ties between units (the steps of their floods) would take
  // more than `steps_per_pixel` steps per pixel: past about one the levels or the ties are
  // so entangled that the global flood is faster.
  bool run(int* labels, std::uint64_t steps_per_pixel = 1) {
    lab_ = labels;
    work_limit_ = steps_per_pixel * framed_ + (1u << 16);
    try {
      if (!computeLevels()) return false;
      if (!seeded_) return true;  // nothing to grow: every label stays 0
      labelInBands();
    } catch (GiveUp const&) {
      unlabel();
      return false;
    }
    return true;
  }

 private:
  struct Offset {
    int dx, dy;
  };
  // The framed image, and room for reading four pixels at a time past its end.
  static constexpr std::size_t framedSize(std::size_t w, std::size_t h) {
    return (w + 2) * (h + 2) + 8;
  }

  // The flood's own image: every pixel's level and the offset of its start pixel side by
  // side, so that a pixel's neighbourhood is three cache lines.
  struct Cell {
    float level;
    std::int32_t offset;
  };
  // offset of a labelled pixel: the offset from it to its start pixel, 16-bit dx in the
  // low half and dy in the high half (0 for a seed and the frame). Of a pixel not yet
  // labelled dx is kUnlabelled; the word is kUnitWord for a pixel of a larger unit, whose
  // number is then in seq_. From the flood of a larger unit on, seq_ of its pixels gives
  // their place in the order of taking over all larger units. Seeds have level -infinity,
  // the frame NaN.
  static constexpr std::int32_t kUnlabelled = 0x8000;
  static constexpr std::int32_t kUnitWord = kUnlabelled | 0x40000000;
  static constexpr std::uint32_t kSingle = 0xffffffffu;
  static constexpr std::uint32_t kInUnitFlood = 0xfffffffeu;
  static constexpr std::uint32_t kUnordered = 0xfffffffdu;
  static constexpr float kInfinity = std::numeric_limits<float>::infinity();
  static constexpr float kFrame = std::numeric_limits<float>::quiet_NaN();
  // Offset from a pixel to its neighbour in each direction: left, up, right, down.
  static constexpr int kStepX[4] = {-1, 0, 1, 0};
  static constexpr int kStepY[4] = {0, -1, 0, 1};

  // Raised when settling levels or telling the order of candidates would take too long;
  // run() gives up.
  struct GiveUp {};

  std::uint32_t framedIndex(std::uint32_t x, std::uint32_t y) const {
    return (y + 1) * stride_ + x + 1;
  }
  // The pixel of framed index t in the images (cost, labels).
  std::size_t imageIndex(std::uint32_t t) const {
    const std::uint32_t y = rows_.row(t);
    return std::size_t{y - 1} * w_ + (t - y * stride_ - 1);
  }
  static int dx(std::int32_t o) { return static_cast<std::int16_t>(o & 0xffff); }
  static int dy(std::int32_t o) { return o >> 16; }
  static std::int32_t word(Offset o) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(o.dx) & 0xffffu) |
                                     (static_cast<std::uint32_t>(o.dy) << 16));
  }
  bool isSeed(std::uint32_t t) const { return cell_[t].level == -kInfinity; }
  float level(std::uint32_t t) const { return cell_[t].level; }
  std::int32_t step(int direction) const {
    return kStepX[direction] + kStepY[direction] * static_cast<std::int32_t>(stride_);
  }

  // Calls f(q, direction) for each neighbour q of t, in the order left, up, right, down
  // (the frame included: its level is NaN).
  template <class F>
  void forNeighbours(std::uint32_t t, F&& f) const {
    f(t - 1, 0);
    f(t - stride_, 1);
    f(t + 1, 2);
    f(t + stride_, 3);
  }
  // The start pixel of labelled neighbour q (in `direction`) of t, relative to t.
  Offset offsetVia(std::uint32_t q, int direction) const {
    const std::int32_t o = cell_[q].offset;
    return {dx(o) + kStepX[direction], dy(o) + kStepY[direction]};
  }
  static std::uint64_t squaredLength(Offset o) { return squaredDistance(o.dx, o.dy); }

  // Each raster pass of the level computation sets a pixel to f(level of the pixel before
  // it in the row) with f(L) = min(hi, max(lo, L)); such clamps compose into clamps, so four
  // pixels at a time take a prefix scan of their clamps and then the level carried in.
  struct Clamps {
    __m128 lo, hi;
  };
  // Composes each lane's clamp with those of the lanes before it (lower lanes when
  // `upwards`, else higher ones): f_i after f_(i-1) is (max(lo_(i-1), lo_i),
  // min(hi_i, max(lo_i, hi_(i-1)))).
  static Clamps scan(Clamps f, bool upwards) {
    const __m128 minus_inf = _mm_set1_ps(-kInfinity), inf = _mm_set1_ps(kInfinity);
    const auto compose = [](Clamps cur, Clamps before) {
      return Clamps{_mm_max_ps(before.lo, cur.lo),
                    _mm_min_ps(cur.hi, _mm_max_ps(cur.lo, before.hi))};
    };
    if (upwards) {
      f = compose(f, {shiftUp(f.lo, minus_inf), shiftUp(f.hi, inf)});
      return compose(f, {_mm_movelh_ps(minus_inf, f.lo), _mm_movelh_ps(inf, f.hi)});
    }
    f = compose(f, {shiftDown(f.lo, minus_inf), shiftDown(f.hi, inf)});
    return compose(f, {_mm_movehl_ps(minus_inf, f.lo), _mm_movehl_ps(inf, f.hi)});
  }
  // Lanes moved one up (lane 0 from `fill`) or one down (lane 3 from `fill`).
  static __m128 shiftUp(__m128 v, __m128 fill) {
    return _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)), fill);
  }
  static __m128 shiftDown(__m128 v, __m128 fill) {
    const __m128 lane3 = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
    return _mm_or_ps(_mm_castsi128_ps(_mm_srli_si128(_mm_castps_si128(v), 4)),
                     _mm_and_ps(lane3, fill));
  }
  static __m128 select(__m128 mask, __m128 yes, __m128 no) {
    return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
  }
  static __m128 apply(Clamps f, __m128 level) { return _mm_min_ps(f.hi, _mm_max_ps(f.lo, level)); }

  // Levels by reconstruction: a forward and a backward raster pass, the second lowering
  // depth first what the passes alone would not settle (nothing after the first pass without
  // a seed). False for a negative label or a relief with NaN or -infinity. In the forward
  // pass the frame counts as +infinity (no path leads through it); it holds NaN after.
  bool computeLevels() {
    std::fill(cell_, cell_ + stride_, Cell{kInfinity, 0});
    std::fill(cell_ + framed_ - stride_, cell_ + framed_ + 8, Cell{kFrame, 0});
    if (!forwardLevels()) return false;
    if (!seeded_) return true;
    // The frame holds NaN from here on: never earlier, later or equal.
    for (std::uint32_t t = 0; t < stride_; ++t) cell_[t].level = kFrame;
    for (std::uint32_t y = 0; y < h_; ++y) cell_[framedIndex(w_, y)].level = kFrame;
    backwardLevels();
    return true;
  }
  // A pixel whose level may still lower a neighbour's.
  struct Lowered {
    std::uint32_t framed, image;
  };

  // The levels and the offsets of the four cells from c on.
  static __m128 levelsOf(const Cell* c) {
    return _mm_shuffle_ps(_mm_loadu_ps(&c[0].level), _mm_loadu_ps(&c[2].level),
                          _MM_SHUFFLE(2, 0, 2, 0));
  }
  static __m128i offsetsOf(const Cell* c) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_loadu_ps(&c[0].level), _mm_loadu_ps(&c[2].level),
                                           _MM_SHUFFLE(3, 1, 3, 1)));
  }
  // Stores four levels and offsets into the cells from c on.
  static void storeCells(Cell* c, __m128 levels, __m128i offsets) {
    const __m128 o = _mm_castsi128_ps(offsets);
    _mm_storeu_ps(&c[0].level, _mm_unpacklo_ps(levels, o));
    _mm_storeu_ps(&c[2].level, _mm_unpackhi_ps(levels, o));
  }

  // Forward: a seed is -infinity, any other pixel max(cost, min(left, up)). False for a
  // negative label or a relief with NaN or -infinity.
  bool forwardLevels() {
    const __m128 minus_inf = _mm_set1_ps(-kInfinity), inf = _mm_set1_ps(kInfinity);
    __m128 finite = _mm_castsi128_ps(_mm_set1_epi32(-1));
    __m128i seeds = _mm_setzero_si128(), negative = _mm_setzero_si128();
    for (std::uint32_t y = 0; y < h_; ++y) {
      Cell* row = cell_ + framedIndex(0, y);
      row[-1] = Cell{kFrame, 0};
      const Cell* up = row - stride_;
      const float* cost = cost_ + std::size_t{y} * w_;
      const int* lab = lab_ + std::size_t{y} * w_;
      __m128 left = inf;
      std::uint32_t x = 0;
      for (; x + 4 <= w_; x += 4) {
        const __m128 c = _mm_loadu_ps(cost + x);
        finite = _mm_and_ps(finite, _mm_cmpgt_ps(c, minus_inf));  // false for NaN too
        const __m128i labels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lab + x));
        const __m128 seed = _mm_castsi128_ps(_mm_cmpgt_epi32(labels, _mm_setzero_si128()));
        seeds = _mm_or_si128(seeds, _mm_castps_si128(seed));
        negative = _mm_or_si128(negative, _mm_cmplt_epi32(labels, _mm_setzero_si128()));
        // A seed's clamp is the constant -infinity.
        const Clamps f{select(seed, minus_inf, c),
                       select(seed, minus_inf, _mm_max_ps(c, levelsOf(up + x)))};
        const Clamps g = scan(f, true);
        const __m128 out = apply(g, left);
        storeCells(row + x, out, _mm_setzero_si128());
        left = _mm_shuffle_ps(out, out, _MM_SHUFFLE(3, 3, 3, 3));
      }
      float l = _mm_cvtss_f32(left);
      for (; x < w_; ++x) {
        if (!(cost[x] > -kInfinity) || lab[x] < 0) return false;
        seeded_ |= lab[x] > 0;
        l = lab[x] > 0 ? -kInfinity : std::max(cost[x], std::min(l, up[x].level));
        row[x] = Cell{l, 0};
      }
      row[w_] = Cell{kInfinity, 0};  // the frame, for the next row's up
    }
    seeded_ |= _mm_movemask_epi8(seeds) != 0;
    return _mm_movemask_ps(finite) == 15 && _mm_movemask_epi8(negative) == 0;
  }

  // Backward: min(level, max(cost, min(right, down))), and the first offset of every
  // pixel; a seed stays -infinity. A pixel that can lower its right or lower neighbour,
  // which the pass has already left, does so at once, while they are in the cache, and so
  // on among the pixels the pass has left; the pass itself lowers the ones ahead.
  void backwardLevels() {
    const __m128 minus_inf = _mm_set1_ps(-kInfinity), inf = _mm_set1_ps(kInfinity);
    std::vector<Lowered> stack;
    const __m128i unlabelled_word = _mm_set1_epi32(kUnlabelled);
    for (std::uint32_t y = h_; y-- > 0;) {
      Cell* row = cell_ + framedIndex(0, y);
      const float* cost = cost_ + std::size_t{y} * w_;
      const bool last = y + 1 == h_;
      const Cell* down = row + stride_;
      const float* down_cost = last ? nullptr : cost + w_;
      // Lanes whose pixels can lower their right or lower neighbour; returns the level of
      // the pixel at x, which that may have lowered too.
      const auto visit = [&](std::uint32_t x, int lanes) {
        for (unsigned bits = static_cast<unsigned>(lanes); bits; bits &= bits - 1) {
          const std::uint32_t i = x + static_cast<std::uint32_t>(__builtin_ctz(bits));
          lowerFrom({framedIndex(i, y), y * w_ + i}, framedIndex(x, y), stack);
        }
        return row[x].level;
      };
      float right = kInfinity, right_cost = kInfinity;
      std::uint32_t x = w_;
      for (; x % 4; --x) {
        const std::uint32_t i = x - 1;
        const float old = row[i].level, d = last ? kInfinity : down[i].level;
        const float v = std::min(old, std::max(cost[i], std::min(d, right)));
        row[i] = Cell{v, v == -kInfinity ? 0 : kUnlabelled};
        const bool lower =
            ((right > v) & (right > right_cost)) | (!last && (d > v) & (d > down_cost[i]));
        right = lower ? visit(i, 1) : v;
        right_cost = cost[i];
      }
      __m128 carry = _mm_set1_ps(right), carry_cost = _mm_set1_ps(right_cost);
      for (; x; x -= 4) {
        const std::uint32_t i = x - 4;
        const __m128 old = levelsOf(row + i), c = _mm_loadu_ps(cost + i);
        const __m128 d = last ? inf : levelsOf(down + i);
        const __m128 out = apply(scan({c, _mm_min_ps(old, _mm_max_ps(c, d))}, false), carry);
        const __m128 seed = _mm_cmpeq_ps(out, minus_inf);
        storeCells(row + i, out, _mm_andnot_si128(_mm_castps_si128(seed), unlabelled_word));
        // The right neighbours' levels and costs: the lanes above, and what came before.
        const __m128 r = shiftDown(out, carry), rc = shiftDown(c, carry_cost);
        __m128 lower = _mm_and_ps(_mm_cmpgt_ps(r, out), _mm_cmpgt_ps(r, rc));
        if (!last)
          lower = _mm_or_ps(lower, _mm_and_ps(_mm_cmpgt_ps(d, out),
                                              _mm_cmpgt_ps(d, _mm_loadu_ps(down_cost + i))));
        if (const int lanes = _mm_movemask_ps(lower))
          carry = _mm_set1_ps(visit(i, lanes));
        else
          carry = _mm_shuffle_ps(out, out, _MM_SHUFFLE(0, 0, 0, 0));
        carry_cost = _mm_shuffle_ps(c, c, _MM_SHUFFLE(0, 0, 0, 0));
      }
    }
  }

  // Lowers levels from pixel p outwards, depth first, over the pixels from framed index
  // `begin` on, until nothing there changes. Levels only fall and each is the highest relief
  // on some path from a seed, so the order does not change where they end.
  void lowerFrom(Lowered p, std::uint32_t begin, std::vector<Lowered>& stack) {
    const std::int32_t s = static_cast<std::int32_t>(stride_), w = static_cast<std::int32_t>(w_);
    const std::int32_t framed_step[4] = {-1, -s, 1, s}, image_step[4] = {-1, -w, 1, w};
    stack.push_back(p);
    while (!stack.empty()) {
      const Lowered a = stack.back();
      stack.pop_back();
      const float v = cell_[a.framed].level;
      for (int k = 0; k < 4; ++k) {
        const std::uint32_t q = a.framed + static_cast<std::uint32_t>(framed_step[k]);
        if (q < begin || !(cell_[q].level > v)) continue;  // the frame too
        const std::uint32_t i = a.image + static_cast<std::uint32_t>(image_step[k]);
        const float lowered = std::max(cost_[i], v);
        if (lowered < cell_[q].level) {
          if (++work_ > work_limit_) throw GiveUp{};
          cell_[q].level = lowered;
          stack.push_back({q, i});
        }
      }
    }
  }

  static bool unlabelled(std::int32_t o) { return (o & 0xffff) == kUnlabelled; }

  // Labels the pixels band by band of kBandRows rows, within a band in the order of the
  // upper kKeyBits bits of their level (a counting sort, stable, so raster order within
  // equal keys). That puts nearly every pixel after the earlier neighbours it depends on,
  // while the band's working set stays in the cache; the others (neighbours in the next
  // band, nearly equal levels, larger units) are labelled after their dependencies, found
  // depth first.
  void labelInBands() {
    std::vector<std::uint32_t> pixels(std::size_t{kBandRows + 1} * stride_ + 1),
        first((1u << kKeyBits) + 1);
    for (std::uint32_t y0 = 0; y0 < h_; y0 += kBandRows) {
      const std::uint32_t y1 = std::min(h_, y0 + kBandRows);
      // The band's sort takes in the next band's first row, whose pixels are taken here when
      // ready, so that the band's last row seldom waits for a pixel below.
      const std::uint32_t next = framedIndex(0, y1);
      const std::uint32_t rows_end = std::min(h_, y1 + 1);
      std::fill(first.begin(), first.end(), 0);
      forUnlabelled(y0, rows_end, [&](std::uint32_t, std::uint32_t key, std::uint32_t unlabelled) {
        first[key + 1] += unlabelled;
      });
      for (std::size_t k = 1; k < first.size(); ++k) first[k] += first[k - 1];
      const std::uint32_t spare = static_cast<std::uint32_t>(pixels.size() - 1);
      forUnlabelled(y0, rows_end,
                    [&](std::uint32_t t, std::uint32_t key, std::uint32_t unlabelled) {
                      const std::uint32_t all = 0u - unlabelled;
                      pixels[(first[key] & all) | (spare & ~all)] = t;
                      first[key] += unlabelled;
                    });
      const std::uint32_t n = first.back();
      // Pixels to fetch ahead of the last ones (the band's rows hold far fewer pixels than
      // `pixels`, so the spare entry stays clear).
      std::fill(pixels.begin() + n, pixels.begin() + n + kPrefetchPixels, framedIndex(0, y0));
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t t = pixels[i];
        prefetchNeighbourhood(pixels[i + kPrefetchPixels]);
        if (unlabelled(cell_[t].offset) && !takeIfReady(t) && !takeAfterReadyNeighbours(t) &&
            t < next)
          labelWithDependencies(t);
      }
      labelFromStarts(y0, y1);
    }
  }
  // The sorted order jumps about the band: the rows around a pixel soon to come are fetched
  // ahead of time.
  void prefetchNeighbourhood(std::uint32_t t) const {
    __builtin_prefetch(cell_ + t - stride_);
    __builtin_prefetch(cell_ + t);
    __builtin_prefetch(cell_ + t + stride_);
  }
  // Calls f(t, key, 1) for every unlabelled pixel t of rows y0 ... y1 - 1 in raster order,
  // key being the upper kKeyBits bits of its level as orderedBits gives them; four at a
  // time, with f(t, key, 0) for the other pixels among the four (so that f has no branch).
  template <class F>
  void forUnlabelled(std::uint32_t y0, std::uint32_t y1, F&& f) const {
    const __m128i low_half = _mm_set1_epi32(0xffff), unlabelled_word = _mm_set1_epi32(kUnlabelled);
    const __m128i sign = _mm_set1_epi32(INT32_MIN), key_mask = _mm_set1_epi32((1 << kKeyBits) - 1);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint32_t begin = framedIndex(0, y);
      for (std::uint32_t x = 0; x < w_; x += 4) {
        const std::uint32_t t = begin + x;
        const __m128i o = offsetsOf(cell_ + t);
        const unsigned row_lanes = x + 4 <= w_ ? 15u : (1u << (w_ - x)) - 1u;
        const unsigned lanes =
            row_lanes & static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(
                            _mm_cmpeq_epi32(_mm_and_si128(o, low_half), unlabelled_word))));
        if (!lanes) continue;
        // orderedBits, four at a time: -0 becomes +0, negative values flip all bits.
        const __m128i bits = _mm_castps_si128(_mm_add_ps(levelsOf(cell_ + t), _mm_setzero_ps()));
        const __m128i ordered = _mm_xor_si128(bits, _mm_or_si128(_mm_srai_epi32(bits, 31), sign));
        alignas(16) std::uint32_t keys[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(keys),
                        _mm_and_si128(_mm_srli_epi32(ordered, 31 - kKeyBits), key_mask));
        for (unsigned i = 0; i < 4; ++i) f(t + i, keys[i], lanes >> i & 1);
      }
    }
  }
  // Rows y0 ... y1 - 1 of the labels, all of whose pixels have their start, take the label
  // of their start pixel, a seed.
  void labelFromStarts(std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const Cell* cells = cell_ + framedIndex(0, y);
      int* row = lab_ + std::size_t{y} * w_;
      // Start pixels lie mostly within a few rows; those below are not in the cache yet.
      if (y + kPrefetchRows < h_)
        for (std::uint32_t x = 0; x < w_; x += 16) __builtin_prefetch(row + kPrefetchRows * w_ + x);
      std::uint32_t x = 0;
      if (w_ < 32768) {
        // Four at a time: dx + dy * w by one multiply-add of the 16-bit halves (a seed's
        // offset 0 reads its own label).
        const __m128i halves = _mm_set1_epi32(static_cast<int>(w_ << 16 | 1));
        const __m128i low_half = _mm_set1_epi32(0xffff);
        for (; x + 4 <= w_; x += 4) {
          const __m128i o = offsetsOf(cells + x);
          if (_mm_movemask_epi8(
                  _mm_cmpeq_epi32(_mm_and_si128(o, low_half), _mm_set1_epi32(kUnlabelled))))
            throw GiveUp{};  // cannot happen; the global flood is the safe way
          alignas(16) std::int32_t step[4];
          _mm_store_si128(reinterpret_cast<__m128i*>(step), _mm_madd_epi16(o, halves));
          for (int i = 0; i < 4; ++i) row[x + i] = row[std::ptrdiff_t{x} + i + step[i]];
        }
      }
      for (; x < w_; ++x)
        if (const std::int32_t o = cells[x].offset) {
          if (unlabelled(o)) throw GiveUp{};  // cannot happen; the global flood is the safe way
          row[x] = row[std::ptrdiff_t{dy(o)} * w_ + x + dx(o)];
        }
    }
  }
  // Sets every pixel but the seeds back to 0.
  void unlabel() {
    for (std::uint32_t y = 0; y < h_; ++y) {
      const Cell* cells = cell_ + framedIndex(0, y);
      int* row = lab_ + std::size_t{y} * w_;
      for (std::uint32_t x = 0; x < w_; ++x)
        if (cells[x].level != -kInfinity) row[x] = 0;
    }
  }
  static constexpr std::uint32_t kBandRows = 64;
  static constexpr int kKeyBits = 14;
  static constexpr std::uint32_t kPrefetchRows = 4;
  static constexpr std::uint32_t kPrefetchPixels = 8;

  // Labels t, unlabelled, and first every unlabelled pixel it depends on (the earlier
  // neighbours of its unit), depth first. Dependencies lead to strictly lower levels, so
  // the stack never holds a pixel twice; units are found when first met and, being all of
  // one level, are labelled in the reverse order of finding them.
  void labelWithDependencies(std::uint32_t t) {
    enter(t);
    stack_.push_back(t);
    while (!stack_.empty()) {
      const std::uint32_t top = stack_.back();
      const bool unit = cell_[top].offset == kUnitWord;
      const std::uint32_t need = unit ? unitDependency(seq_[top]) : pixelDependency(top);
      if (need != kNone) {
        enter(need);
        stack_.push_back(need);
        continue;
      }
      stack_.pop_back();
      if (unit)
        floodUnit(seq_[top]);
      else
        takeIfReady(top);
    }
  }
  // Marks the unit of unlabelled t when it is larger than t.
  void enter(std::uint32_t t) {
    if (cell_[t].offset == kUnitWord) return;
    const float v = level(t);
    bool equal = false;
    forNeighbours(t, [&](std::uint32_t q, int) { equal |= level(q) == v; });
    if (equal) findUnit(t);
  }
  static constexpr std::uint32_t kNone = 0xffffffffu;
  // The first unlabelled earlier neighbour of single pixel t, or kNone.
  std::uint32_t pixelDependency(std::uint32_t t) const {
    const float v = level(t);
    std::uint32_t need = kNone;
    forNeighbours(t, [&](std::uint32_t q, int) {
      if (need == kNone && level(q) < v && unlabelled(cell_[q].offset)) need = q;
    });
    return need;
  }
  // The next unlabelled earlier neighbour of the pixels of a unit, or kNone; the search
  // goes on from where it last stopped.
  std::uint32_t unitDependency(std::uint32_t unit) {
    UnitInfo& info = units_[unit];
    const float v = level(members_[info.first]);
    for (; info.next < 4 * info.size; ++info.next) {
      const std::uint32_t m = members_[info.first + info.next / 4];
      const std::uint32_t q = m + static_cast<std::uint32_t>(step(static_cast<int>(info.next % 4)));
      if (level(q) < v && unlabelled(cell_[q].offset)) return q;
    }
    return kNone;
  }

  // Marks the larger unit of a, stores its pixels at the end of members_, and counts its
  // entries: its pixels with earlier neighbours or seeds beside them.
  void findUnit(std::uint32_t a) {
    const std::uint32_t unit = static_cast<std::uint32_t>(units_.size());
    const float v = level(a);
    UnitInfo info{static_cast<std::uint32_t>(members_.size()), 0, 0, a, 0};
    members_.push_back(a);
    cell_[a].offset = kUnitWord;
    seq_[a] = unit;
    for (std::size_t i = info.first; i < members_.size(); ++i) {
      const std::uint32_t m = members_[i];
      bool entry = false;
      forNeighbours(m, [&](std::uint32_t q, int) {
        const float l = level(q);
        if (l < v) {
          entry = true;
        } else if (l == v && cell_[q].offset != kUnitWord) {
          cell_[q].offset = kUnitWord;
          seq_[q] = unit;
          members_.push_back(q);
        }
      });
      if (entry && info.entries++ == 0) info.entry = m;
    }
    info.size = static_cast<std::uint32_t>(members_.size()) - info.first;
    units_.push_back(info);
  }

  // The four neighbours of t as lanes left, up, right, down: their levels compared with
  // t's, and the offsets of their start pixels as 16-bit dx (low) and dy (high), turned
  // into offsets from t.
  struct Lanes {
    __m128 levels;
    __m128i earlier, waiting, equal, starts;
  };
  Lanes lanes(std::uint32_t t) const {
    const std::uint32_t w = stride_;
    // (left, t) and (right, next) from the row, up and down from theirs.
    const __m128 row = _mm_shuffle_ps(_mm_loadu_ps(&cell_[t - 1].level),
                                      _mm_loadu_ps(&cell_[t + 1].level), _MM_SHUFFLE(1, 0, 1, 0));
    const __m128 sides = _mm_shuffle_ps(row, row, _MM_SHUFFLE(3, 1, 2, 0));  // lL lR oL oR
    const __m128 across = _mm_unpacklo_ps(
        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&cell_[t - w]))),
        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&cell_[t + w]))));
    const __m128 levels = _mm_unpacklo_ps(sides, across);
    const __m128i offsets = _mm_castps_si128(_mm_unpackhi_ps(sides, across));
    const __m128 v = _mm_set1_ps(cell_[t].level);
    Lanes l;
    l.levels = levels;
    l.earlier = _mm_castps_si128(_mm_cmplt_ps(levels, v));
    l.waiting =
        _mm_and_si128(l.earlier, _mm_cmpeq_epi32(_mm_and_si128(offsets, _mm_set1_epi32(0xffff)),
                                                 _mm_set1_epi32(kUnlabelled)));
    l.equal = _mm_castps_si128(_mm_cmpeq_ps(levels, v));
    l.starts = _mm_add_epi16(
        offsets, _mm_set_epi32(0x00010000, 0x00000001, static_cast<int>(0xffff0000u), 0x0000ffff));
    return l;
  }
  static int mask(__m128i lanes) { return _mm_movemask_ps(_mm_castsi128_ps(lanes)); }

  // Takes unlabelled pixel t if its earlier neighbours are all labelled and it forms a unit
  // by itself or is a small unit with one way in (see takeSmallUnit); false otherwise.
  bool takeIfReady(std::uint32_t t) {
    const Lanes l = lanes(t);
    if (mask(l.waiting)) return false;
    if (mask(l.equal)) return takeSmallUnit(t);
    takeFrom(t, l);
    return true;
  }

  // Takes t, whose earlier neighbours are all labelled and which is a single pixel or the
  // only way into its unit: the nearest start wins; of equal distances the order decides.
  void takeFrom(std::uint32_t t, Lanes const& l) {
    // Squared distances plus the bits of the smallest normal float order as floats do, up to
    // +infinity's bits for lanes without a candidate, so the float minimum finds the least.
    const __m128i squares =
        _mm_add_epi32(_mm_madd_epi16(l.starts, l.starts), _mm_set1_epi32(kSmallestNormalBits));
    const __m128 dist =
        _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(l.earlier, squares),
                                      _mm_andnot_si128(l.earlier, _mm_set1_epi32(kInfinityBits))));
    const __m128i nearest = _mm_castps_si128(_mm_cmpeq_ps(dist, minLanes(dist)));
    const int at_nearest = mask(nearest);
    const __m128i won = firstStart(l.starts, at_nearest);
    const int same = mask(_mm_cmpeq_epi32(l.starts, won));
    if (!(at_nearest & ~same)) {
      cell_[t].offset = _mm_cvtsi128_si32(won);
      return;
    }
    // Starts of equal distance: the candidate made first wins, and a maker of lower level
    // made its candidate first; of several seeds, the first in neighbour order.
    const __m128 lowest_level =
        minLanes(_mm_or_ps(_mm_and_ps(_mm_castsi128_ps(nearest), l.levels),
                           _mm_andnot_ps(_mm_castsi128_ps(nearest), _mm_set1_ps(kInfinity))));
    const int lowest = at_nearest & _mm_movemask_ps(_mm_cmpeq_ps(l.levels, lowest_level));
    const __m128i lowest_won = firstStart(l.starts, lowest);
    const bool seeds = _mm_cvtss_f32(lowest_level) == -kInfinity;
    if (seeds || !(lowest & ~mask(_mm_cmpeq_epi32(l.starts, lowest_won)))) {
      cell_[t].offset = _mm_cvtsi128_si32(lowest_won);
    } else {
      takeByOrder(t);  // makers of equal level: the order of taking decides
    }
  }
  // The start of the first lane in `lanes` (not empty), in every lane.
  static __m128i firstStart(__m128i starts, int lanes) {
    alignas(16) std::int32_t start[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(start), starts);
    return _mm_set1_epi32(start[__builtin_ctz(static_cast<unsigned>(lanes))]);
  }
  static constexpr std::int32_t kSmallestNormalBits = 0x00800000, kInfinityBits = 0x7f800000;
  static constexpr std::uint64_t kFarthest = kInfinityBits - kSmallestNormalBits;

  // Takes single pixel t after the earlier neighbours it waits for, if those are ready
  // themselves (most often levels of the same key, later in raster order); false otherwise.
  bool takeAfterReadyNeighbours(std::uint32_t t) {
    const Lanes l = lanes(t);
    if (mask(l.equal)) return false;
    for (unsigned lanes = static_cast<unsigned>(mask(l.waiting)); lanes; lanes &= lanes - 1)
      if (!takeIfReady(t + static_cast<std::uint32_t>(step(__builtin_ctz(lanes))))) return false;
    return takeIfReady(t);
  }

  // The most common larger units: a few pixels with one way in (such as a pixel whose
  // neighbours are all higher, flooded from its lowest one). The entry is taken like a single
  // pixel and the others get its start, as floodUnit would do. False, with nothing changed,
  // for a unit of more than kSmallUnit pixels or more than one entry, or when the entry's
  // earlier neighbours are still unlabelled.
  bool takeSmallUnit(std::uint32_t t) {
    const float v = cell_[t].level;
    std::uint32_t members[kSmallUnit] = {t};
    std::size_t n = 1, entry = kSmallUnit;
    const auto member = [&](std::uint32_t q) {
      return std::find(members, members + n, q) - members;
    };
    for (std::size_t i = 0; i < n; ++i) {
      bool earlier = false;
      for (int direction = 0; direction < 4; ++direction) {
        const std::uint32_t q = members[i] + static_cast<std::uint32_t>(step(direction));
        if (cell_[q].level < v) {
          earlier = true;
        } else if (cell_[q].level == v && static_cast<std::size_t>(member(q)) == n) {
          if (n == kSmallUnit) return false;
          members[n++] = q;
        }
      }
      if (!earlier) continue;
      if (entry != kSmallUnit) return false;
      entry = i;
    }
    if (entry == kSmallUnit) return false;  // cannot happen: a unit has a way in
    const Lanes l = lanes(members[entry]);
    if (mask(l.waiting)) return false;
    takeFrom(members[entry], l);
    // The others get the entry's start from a neighbour that has it.
    bool has_start[kSmallUnit] = {};
    has_start[entry] = true;
    for (std::size_t left = n - 1; left;)
      for (std::size_t i = 0; i < n; ++i)
        for (int direction = 0; direction < 4 && !has_start[i]; ++direction) {
          const std::uint32_t q = members[i] + static_cast<std::uint32_t>(step(direction));
          const std::ptrdiff_t j = member(q);
          if (static_cast<std::size_t>(j) == n || !has_start[j]) continue;
          cell_[members[i]].offset = word(offsetVia(q, direction));
          has_start[i] = true;
          --left;
        }
    for (std::size_t i = 0; i < n; ++i) seq_[members[i]] = kUnordered;
    return true;
  }
  static constexpr std::size_t kSmallUnit = 8;
  // Every lane the smallest of the four (no NaN).
  static __m128 minLanes(__m128 v) {
    v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
  }

  // A single-pixel unit (or a unit's only way in) whose earlier neighbours are all
  // labelled: the nearest start wins, and of equal distances the candidate made first.
  // Seeds are met in neighbour order, which is the order of the initial scan.
  void takeByOrder(std::uint32_t a) {
    const float v = level(a);
    std::uint32_t maker[4];
    Offset start[4];
    std::uint64_t dist[4];
    int count = 0;
    std::uint64_t nearest = std::numeric_limits<std::uint64_t>::max();
    forNeighbours(a, [&](std::uint32_t q, int direction) {
      if (!(level(q) < v)) return;
      maker[count] = q;
      start[count] = offsetVia(q, direction);
      dist[count] = squaredLength(start[count]);
      nearest = std::min(nearest, dist[count]);
      ++count;
    });
    if (count == 0) throw GiveUp{};  // cannot happen: a pixel's level comes from a neighbour
    int winner = -1;
    for (int i = 0; i < count; ++i) {
      if (dist[i] != nearest) continue;
      if (winner < 0) {
        winner = i;
        continue;
      }
      if (isSeed(maker[winner])) continue;
      if (isSeed(maker[i]) || takenBefore(maker[i], maker[winner])) winner = i;
    }
    cell_[a].offset = word(start[winner]);
  }

  // Which of two labelled non-seed pixels a != b was taken first: true for a.
  bool takenBefore(std::uint32_t a, std::uint32_t b) {
    const float la = level(a), lb = level(b);
    if (la != lb) return la < lb;
    const std::uint32_t pa = place(a), pb = place(b);
    if (pa != kSingle && pb != kSingle && unitOf(pa) == unitOf(pb)) return pa < pb;
    // Orders between units of one level are found by floods that themselves compare makers
    // of lower levels; each pair is worked out once.
    const bool swap = a > b;
    const std::uint64_t key = std::uint64_t{swap ? b : a} << 32 | (swap ? a : b);
    const auto known = orders_.find(key);
    if (known != orders_.end()) return known->second != swap;
    const bool first = swap ? jointOrder(b, a) : jointOrder(a, b);
    orders_.emplace(key, first);
    return first != swap;
  }
  // The place of labelled non-seed pixel a in the order of taking over all larger units, or
  // kSingle when it forms a unit by itself.
  std::uint32_t place(std::uint32_t a) {
    const float v = level(a);
    bool equal = false;
    forNeighbours(a, [&](std::uint32_t q, int) { equal |= level(q) == v; });
    if (!equal) return kSingle;
    if (seq_[a] == kUnordered) orderUnit(a);
    return seq_[a];
  }
  std::size_t unitOf(std::uint32_t place) const {
    return static_cast<std::size_t>(
        std::upper_bound(unit_starts_.begin(), unit_starts_.end(), place) - unit_starts_.begin());
  }

  // A candidate that a labelled neighbour (maker) made for a pixel of a unit before the
  // unit's flood.
  struct Incoming {
    std::uint32_t maker, target;
    int direction;  // of the maker as seen from the target
  };
  // Whether incoming candidate a was made before b.
  bool madeBefore(Incoming const& a, Incoming const& b) {
    const bool seed_a = isSeed(a.maker), seed_b = isSeed(b.maker);
    if (seed_a != seed_b) return seed_a;
    if (seed_a)  // the initial scan: raster order of the pixel, then neighbour order
      return a.target != b.target ? a.target < b.target : a.direction < b.direction;
    if (a.maker == b.maker)  // made in neighbour order as seen from the maker
      return (a.direction ^ 2) < (b.direction ^ 2);
    return takenBefore(a.maker, b.maker);
  }

  // A candidate in the flood of a unit.
  struct FloodEntry {
    std::uint64_t key;   // cost, then squared distance
    std::uint64_t made;  // kMadeInFlood | creation count, or the index of an Incoming
    std::uint32_t pixel;
    std::int32_t start;  // offset word of the start pixel relative to the pixel
  };
  static constexpr std::uint64_t kMadeInFlood = std::uint64_t{1} << 63;
  struct EntryLess {
    LocalFlood* flood;
    std::vector<Incoming> const* incoming;
    bool operator()(FloodEntry const& a, FloodEntry const& b) const {
      if (a.key != b.key) return a.key < b.key;
      if ((a.made | b.made) & kMadeInFlood) return a.made < b.made;
      return flood->madeBefore((*incoming)[a.made], (*incoming)[b.made]);
    }
  };
  using FloodHeap = ValueHeap<FloodEntry, EntryLess>;
  FloodEntry entry(std::uint32_t t, Offset start, std::uint64_t made) const {
    return {std::uint64_t{orderedBits(cost_[imageIndex(t)])} << 32 | squaredLength(start), made, t,
            word(start)};
  }

  // The priority flood of the units in `members` (all of level v) from the candidates
  // their earlier neighbours made. taken(t) tells whether pixel t of the units has been
  // taken in this flood; take(e) takes it, and returns false to stop the flood.
  template <class Taken, class Take>
  void floodUnits(const std::uint32_t* begin, const std::uint32_t* end, float v,
                  std::vector<Incoming>& incoming, FloodHeap& heap, Taken&& taken, Take&& take) {
    incoming.clear();
    heap.clear();
    for (const std::uint32_t* t = begin; t != end; ++t)
      forNeighbours(*t, [&](std::uint32_t q, int direction) {
        if (level(q) < v) incoming.push_back({q, *t, direction});
      });
    for (std::size_t i = 0; i < incoming.size(); ++i)
      heap.push(entry(incoming[i].target, offsetVia(incoming[i].maker, incoming[i].direction), i));
    std::uint64_t made = kMadeInFlood;
    while (!heap.empty()) {
      const FloodEntry c = heap.top();
      heap.pop();
      if (taken(c.pixel)) continue;
      if (!take(c)) return;
      if ((work_ += 4) > work_limit_) throw GiveUp{};
      const Offset start{dx(c.start), dy(c.start)};
      forNeighbours(c.pixel, [&](std::uint32_t q, int direction) {
        if (level(q) == v && !taken(q))  // the new start is seen from q
          heap.push(
              entry(q, Offset{start.dx - kStepX[direction], start.dy - kStepY[direction]}, made++));
      });
    }
  }

  // The order of taking between labelled pixels a and b of equal level in different units,
  // from a flood of both units together: true when a came first.
  bool jointOrder(std::uint32_t a, std::uint32_t b) {
    const float v = level(a);
    std::vector<std::uint32_t> members{a, b};
    std::unordered_set<std::uint32_t> seen{a, b};
    for (std::size_t i = 0; i < members.size(); ++i)
      forNeighbours(members[i], [&](std::uint32_t q, int) {
        if (level(q) == v && seen.insert(q).second) members.push_back(q);
      });
    if ((work_ += members.size()) > work_limit_) throw GiveUp{};
    std::unordered_set<std::uint32_t> taken;
    bool a_first = false;
    std::vector<Incoming> incoming;
    FloodHeap heap(EntryLess{this, &incoming});
    floodUnits(
        members.data(), members.data() + members.size(), v, incoming, heap,
        [&](std::uint32_t t) { return taken.count(t) != 0; },
        [&](FloodEntry const& c) {
          taken.insert(c.pixel);
          if (c.pixel == a) a_first = true;
          return c.pixel != a && c.pixel != b;
        });
    return a_first;
  }

  // Gives the pixels of labelled a's larger unit, flooded by its one way in, their places.
  void orderUnit(std::uint32_t a) {
    const float v = level(a);
    std::vector<std::uint32_t> members{a};
    seq_[a] = kInUnitFlood;
    for (std::size_t i = 0; i < members.size(); ++i)
      forNeighbours(members[i], [&](std::uint32_t q, int) {
        if (level(q) == v && seq_[q] == kUnordered) {
          seq_[q] = kInUnitFlood;
          members.push_back(q);
        }
      });
    unit_starts_.push_back(next_seq_);
    std::vector<Incoming> incoming;
    FloodHeap heap(EntryLess{this, &incoming});
    floodUnits(
        members.data(), members.data() + members.size(), v, incoming, heap,
        [&](std::uint32_t q) { return seq_[q] != kInUnitFlood; },
        [&](FloodEntry const& c) {
          seq_[c.pixel] = next_seq_++;
          return true;
        });
  }

  // Floods larger unit `unit`, whose earlier neighbours are all labelled, and drops its
  // pixels from the end of members_.
  void floodUnit(std::uint32_t unit) {
    const UnitInfo info = units_[unit];
    const std::uint32_t* begin = members_.data() + info.first;
    const std::uint32_t* end = begin + info.size;
    const float v = level(*begin);
    for (const std::uint32_t* m = begin; m != end; ++m) seq_[*m] = kInUnitFlood;
    if (info.entries == 1) {
      // One way in: its pixel is taken first, by the rules of a single pixel, and the rest of
      // the unit is flooded from it, so every pixel gets its start. The order of taking is
      // worked out only if it is ever asked for.
      const std::uint32_t e = info.entry;
      takeByOrder(e);
      const std::int32_t ey = static_cast<std::int32_t>(rows_.row(e));
      const std::int32_t ex =
          static_cast<std::int32_t>(e) - ey * static_cast<std::int32_t>(stride_);
      const std::int32_t sx = ex + dx(cell_[e].offset), sy = ey + dy(cell_[e].offset);
      for (const std::uint32_t* p = begin; p != end; ++p) {
        const std::uint32_t m = *p;
        seq_[m] = kUnordered;
        if (m == e) continue;
        const std::int32_t my = static_cast<std::int32_t>(rows_.row(m));
        const std::int32_t mx =
            static_cast<std::int32_t>(m) - my * static_cast<std::int32_t>(stride_);
        cell_[m].offset = word(Offset{sx - mx, sy - my});
      }
    } else {
      unit_starts_.push_back(next_seq_);
      floodUnits(
          begin, end, v, incoming_, heap_, [&](std::uint32_t q) { return seq_[q] != kInUnitFlood; },
          [&](FloodEntry const& c) {
            cell_[c.pixel].offset = c.start;
            seq_[c.pixel] = next_seq_++;
            return true;
          });
      for (const std::uint32_t* m = begin; m != end; ++m)
        if (seq_[*m] == kInUnitFlood) throw GiveUp{};  // cannot happen: units are connected
    }
    members_.resize(info.first);
  }

  // A larger unit: where its pixels lie in members_ and how many there are, its pixels with
  // earlier neighbours or seeds beside them (entries) and the first of them, and how far
  // the search for its unlabelled dependencies has come (pixel * 4 + direction).
  struct UnitInfo {
    std::uint32_t first, size, entries;
    std::uint32_t entry;
    std::uint32_t next;
  };

  const float* cost_;
  std::uint32_t w_, h_, stride_, framed_;
  PixelCoordinates rows_;  // of framed indices
  int* lab_ = nullptr;
  Cell* cell_;
  bool seeded_ = false;  // some label is positive
  std::uint32_t* seq_;

  std::vector<std::uint32_t> stack_;
  std::vector<UnitInfo> units_;
  std::vector<std::uint32_t> unit_starts_;  // first place of each ordered larger unit
  std::uint32_t next_seq_ = 0;
  std::vector<std::uint32_t> members_;
  std::vector<Incoming> incoming_;
  FloodHeap heap_{EntryLess{this, &incoming_}};
  std::unordered_map<std::uint64_t, bool> orders_;  // pairs: whether the lower index came first
  std::uint64_t work_ = 0;  // spent on lowering levels, unit floods and orders of taking
  std::uint64_t work_limit_ = 0;
};

}  // namespace watershed_detail
