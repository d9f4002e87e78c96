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
// A unit is flooded once all its earlier neighbours are labelled: every pixel counts the
// earlier neighbours it waits for, and each labelled pixel tells its later neighbours, so the
// work moves through the image from the seeds outwards.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
  static bool fits(std::uint32_t w, std::uint32_t h) { return w <= 32768 && h <= 32768; }

  // Working memory that run() needs besides the images, 4-byte aligned.
  static constexpr std::size_t scratchBytes(std::size_t n) { return 12 * n; }

  LocalFlood(const float* cost, std::uint32_t w, std::uint32_t h, void* scratch)
      : cost_(cost),
        w_(w),
        h_(h),
        n_(w * h),
        level_(static_cast<float*>(scratch)),
        offset_(reinterpret_cast<std::int32_t*>(level_ + n_)),
        seq_(reinterpret_cast<std::uint32_t*>(offset_ + n_)) {}

  // Grows the seeds of `labels` (w x h, no negative label) into it; false, with `labels` as
  // it came in, when telling the order of candidates would take unreasonably long, or for a
  // relief with NaN or -infinity.
  bool run(int* labels) {
    lab_ = labels;
    work_limit_ = 8 * std::uint64_t{n_} + (1u << 20);
    if (!computeLevels()) return false;
    try {
      codeWaits();
      findUnits();
      // The stack starts with the pixels that wait for nothing; labelling one may make others
      // ready, which go on top and are taken at once.
      // Ready pixels never wait for one another, so several can be taken together, which
      // lets the processor work on them at the same time.
      while (!stack_.empty()) {
        Point batch[kBatch];
        const std::size_t k = stack_.popUpTo(batch, kBatch);
        for (std::size_t i = 0; i < k; ++i) {
          const Point& t = batch[i];
          if (lab_[t.index] == kUnitMark)
            floodUnit(t);
          else if (t.x - 1 < w_ - 2 && t.y - 1 < h_ - 2)
            takeInner(t);
          else
            takeSingle(t), release(t);
        }
      }
    } catch (GiveUp const&) {
      return restoreSeeds();
    }
    if (taken_ != unlabelled_) return restoreSeeds();  // cannot happen; the global flood is safe
    // Every pixel takes the label of its start pixel, a seed.
    for (std::uint32_t p = 0; p < n_; ++p)
      if (const std::int32_t o = offset_[p])
        labels[p] = labels[p + dy(o) * static_cast<int>(w_) + dx(o)];
    return true;
  }

 private:
  bool restoreSeeds() {
    for (std::uint32_t p = 0; p < n_; ++p)
      if (!isSeed(p)) lab_[p] = 0;
    return false;
  }

  // A pixel with its column and row, both below 2^15.
  struct Point {
    std::uint32_t index;
    std::uint32_t x, y;
  };
  struct Offset {
    int dx, dy;
  };

  // offset_ of a labelled pixel: the offset from it to its start pixel, 16-bit dx in the
  // low half and dy in the high half (0 for a seed); kUnlabelled until the pixel is taken.
  // While the flood runs, the label image holds for every pixel that is not a seed minus the
  // number of earlier neighbours it still waits for (0: ready), or kUnitMark for a pixel of
  // a larger unit, whose number is then in seq_ (kEqualMark before the unit is found). From
  // the flood of a larger unit on, seq_ of its pixels gives their place in the order of
  // taking over all larger units. Seeds have level -infinity. Waits and offsets are kept
  // apart so that telling neighbours never writes where taking reads.
  static constexpr std::int32_t kUnlabelled = 0x8000;
  static constexpr int kUnitMark = INT_MIN;
  static constexpr int kEqualMark = INT_MIN + 1;
  static constexpr std::uint32_t kSingle = 0xffffffffu;
  static constexpr std::uint32_t kInUnitFlood = 0xfffffffeu;
  static constexpr std::uint32_t kUnordered = 0xfffffffdu;
  static constexpr float kInfinity = std::numeric_limits<float>::infinity();
  static constexpr std::size_t kBatch = 8;
  static constexpr float kNotNeighbour = std::numeric_limits<float>::quiet_NaN();

  // Raised when telling the order of candidates would take too long; run() gives up.
  struct GiveUp {};

  static int dx(std::int32_t o) { return static_cast<std::int16_t>(o & 0xffff); }
  static int dy(std::int32_t o) { return o >> 16; }
  static std::int32_t word(Offset o) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(o.dx) & 0xffffu) |
                                     (static_cast<std::uint32_t>(o.dy) << 16));
  }
  bool labelled(std::uint32_t p) const { return offset_[p] != kUnlabelled; }
  bool isSeed(std::uint32_t p) const { return level_[p] == -kInfinity; }
  float level(std::uint32_t p) const { return level_[p]; }

  // Calls f(q, direction) for each neighbour of a, in the order left, up, right, down.
  template <class F>
  void forNeighbours(Point const& a, F&& f) const {
    if (a.x > 0) f(Point{a.index - 1, a.x - 1, a.y}, 0);
    if (a.y > 0) f(Point{a.index - w_, a.x, a.y - 1}, 1);
    if (a.x + 1 < w_) f(Point{a.index + 1, a.x + 1, a.y}, 2);
    if (a.y + 1 < h_) f(Point{a.index + w_, a.x, a.y + 1}, 3);
  }
  // The start pixel of labelled neighbour q of a, relative to a.
  Offset offsetVia(Point const& a, Point const& q) const {
    const std::int32_t o = offset_[q.index];
    return {dx(o) + static_cast<int>(q.x) - static_cast<int>(a.x),
            dy(o) + static_cast<int>(q.y) - static_cast<int>(a.y)};
  }
  static Offset shifted(Offset o, Point const& from, Point const& to) {
    return {o.dx + static_cast<int>(from.x) - static_cast<int>(to.x),
            o.dy + static_cast<int>(from.y) - static_cast<int>(to.y)};
  }
  static std::uint64_t squaredLength(Offset o) { return squaredDistance(o.dx, o.dy); }

  // Levels by reconstruction: a forward and a backward raster pass, then a queue for what
  // the passes could not settle. False for a relief with NaN or -infinity.
  bool computeLevels() {
    float* level = level_;
    bool finite = true;
    for (std::uint32_t y = 0; y < h_; ++y) {
      float* row = level + std::size_t{y} * w_;
      const float* up = y > 0 ? row - w_ : nullptr;
      const float* cost = cost_ + std::size_t{y} * w_;
      const int* lab = lab_ + std::size_t{y} * w_;
      float left = kInfinity;
      for (std::uint32_t x = 0; x < w_; ++x) {
        finite &= cost[x] > -kInfinity;  // false for NaN too
        const float cap = lab[x] > 0 ? -kInfinity : kInfinity;
        const float m = up ? std::min(left, up[x]) : left;
        left = std::min(cap, std::max(cost[x], m));
        row[x] = left;
      }
    }
    if (!finite) return false;
    // Backward; a seed (-infinity) stays one since min(cost, level) is then -infinity.
    std::vector<Point> queue;
    for (std::uint32_t y = h_; y-- > 0;) {
      float* row = level + std::size_t{y} * w_;
      const float* cost = cost_ + std::size_t{y} * w_;
      const float* down = y + 1 < h_ ? row + w_ : nullptr;
      const float* down_cost = cost + w_;
      float right = kInfinity, right_cost = kInfinity;
      for (std::uint32_t x = w_; x-- > 0;) {
        const float old = row[x];
        const float d = down ? down[x] : kInfinity;
        const float v = std::max(std::min(cost[x], old), std::min(std::min(old, d), right));
        row[x] = v;
        // Can v still lower the right or lower neighbour, which this pass has already left?
        const bool lower_right = (right > v) & (right > right_cost);
        const bool lower_down = down != nullptr && (d > v) & (d > down_cost[x]);
        if (lower_right | lower_down) queue.push_back(Point{y * w_ + x, x, y});
        right = v;
        right_cost = cost[x];
      }
    }
    for (std::size_t head = 0; head < queue.size(); ++head) {
      if (head > 4096 && head * 2 > queue.size()) {
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
      }
      const Point a = queue[head];
      const float v = level[a.index];
      forNeighbours(a, [&](Point const& q, int) {
        if (!(level[q.index] > v)) return;
        const float lowered = std::max(cost_[q.index], v);
        if (lowered < level[q.index]) {
          level[q.index] = lowered;
          queue.push_back(q);
        }
      });
    }
    return true;
  }

  // The first offset_ and wait of every pixel (see kUnitMark): kEqualMark for a pixel with
  // a neighbour of its own level, otherwise the earlier neighbours that are not seeds. Puts
  // the pixels that wait for nothing on the stack.
  void codeWaits() {
    for (std::uint32_t y = 0; y < h_; ++y) {
      const float* row = level_ + std::size_t{y} * w_;
      const float* up = y > 0 ? row - w_ : nullptr;
      const float* down = y + 1 < h_ ? row + w_ : nullptr;
      std::int32_t* offset = offset_ + std::size_t{y} * w_;
      int* wait = lab_ + std::size_t{y} * w_;
      const std::uint32_t base = y * w_;
      const auto one = [&](std::uint32_t x) {
        const float v = row[x];
        if (v == -kInfinity) {
          offset[x] = 0;
          return;
        }
        const float l = x > 0 ? row[x - 1] : kNotNeighbour;
        const float r = x + 1 < w_ ? row[x + 1] : kNotNeighbour;
        const float u = up ? up[x] : kNotNeighbour;
        const float d = down ? down[x] : kNotNeighbour;
        const bool equal = (l == v) | (u == v) | (r == v) | (d == v);
        const int waits = ((l < v) & (l > -kInfinity)) + ((u < v) & (u > -kInfinity)) +
                          ((r < v) & (r > -kInfinity)) + ((d < v) & (d > -kInfinity));
        offset[x] = kUnlabelled;
        wait[x] = equal ? kEqualMark : -waits;
        ++unlabelled_;
        if (wait[x] == 0) stack_.push(Point{base + x, x, y});
      };
      std::uint32_t x = 0;
      if (up && down && w_ >= 6) {
        one(0);
        // Four pixels at a time.
        const __m128 minus_inf = _mm_set1_ps(-kInfinity);
        for (x = 1; x + 5 <= w_; x += 4) {
          const __m128 v = _mm_loadu_ps(row + x);
          const __m128 l = _mm_loadu_ps(row + x - 1), r = _mm_loadu_ps(row + x + 1);
          const __m128 u = _mm_loadu_ps(up + x), d = _mm_loadu_ps(down + x);
          const __m128i equal =
              _mm_castps_si128(_mm_or_ps(_mm_or_ps(_mm_cmpeq_ps(l, v), _mm_cmpeq_ps(u, v)),
                                         _mm_or_ps(_mm_cmpeq_ps(r, v), _mm_cmpeq_ps(d, v))));
          const auto earlier = [&](__m128 n) {
            return _mm_castps_si128(_mm_and_ps(_mm_cmplt_ps(n, v), _mm_cmpgt_ps(n, minus_inf)));
          };
          // Each earlier neighbour adds -1 (all bits) to its lane: minus the waits.
          const __m128i waits = _mm_add_epi32(_mm_add_epi32(earlier(l), earlier(u)),
                                              _mm_add_epi32(earlier(r), earlier(d)));
          const __m128i seed = _mm_castps_si128(_mm_cmpeq_ps(v, minus_inf));
          const __m128i code = _mm_or_si128(_mm_and_si128(equal, _mm_set1_epi32(kEqualMark)),
                                            _mm_andnot_si128(equal, waits));
          __m128i* wait4 = reinterpret_cast<__m128i*>(wait + x);
          const __m128i old = _mm_loadu_si128(wait4);  // a seed keeps its label
          _mm_storeu_si128(wait4,
                           _mm_or_si128(_mm_and_si128(seed, old), _mm_andnot_si128(seed, code)));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(offset + x),
                           _mm_andnot_si128(seed, _mm_set1_epi32(kUnlabelled)));
          const unsigned seeds = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(seed)));
          unlabelled_ += 4 - static_cast<std::uint32_t>(__builtin_popcount(seeds));
          const __m128i ready = _mm_andnot_si128(seed, _mm_cmpeq_epi32(code, _mm_setzero_si128()));
          for (unsigned r4 = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(ready))); r4;
               r4 &= r4 - 1) {
            const std::uint32_t i = static_cast<std::uint32_t>(__builtin_ctz(r4));
            stack_.push(Point{base + x + i, x + i, y});
          }
        }
      }
      for (; x < w_; ++x) one(x);
    }
  }

  // Finds the larger units; those that wait for nothing go on the stack.
  void findUnits() {
    const __m128i equal_mark = _mm_set1_epi32(kEqualMark);
    std::uint32_t p = 0;
    for (; p + 4 <= n_; p += 4) {
      const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lab_ + p));
      if (!_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(o, equal_mark)))) continue;
      for (std::uint32_t q = p; q < p + 4; ++q)
        if (lab_[q] == kEqualMark) findUnit(pointAt(q));
    }
    for (; p < n_; ++p)
      if (lab_[p] == kEqualMark) findUnit(pointAt(p));
  }
  Point pointAt(std::uint32_t p) const { return Point{p, p % w_, p / w_}; }

  // Marks the larger unit of a, counts the (pixel, earlier neighbour) pairs it waits for
  // and its entries: its pixels with earlier neighbours or seeds beside them.
  void findUnit(Point const& a) {
    const std::uint32_t unit = static_cast<std::uint32_t>(units_.size());
    const float v = level(a.index);
    UnitInfo info{0, 0, a};
    members_.assign(1, a);
    lab_[a.index] = kUnitMark;
    seq_[a.index] = unit;
    for (std::size_t i = 0; i < members_.size(); ++i) {
      const Point m = members_[i];  // members_ may grow below
      bool entry = false;
      forNeighbours(m, [&](Point const& q, int) {
        const float l = level(q.index);
        if (l < v) {
          info.waiting += l > -kInfinity;
          entry = true;
        } else if (l == v && lab_[q.index] == kEqualMark) {
          lab_[q.index] = kUnitMark;
          seq_[q.index] = unit;
          members_.push_back(q);
        }
      });
      if (entry && info.entries++ == 0) info.entry = m;
    }
    units_.push_back(info);
    if (info.waiting == 0) stack_.push(a);
  }

  // Tells the later neighbours of f, just labelled, that it is.
  void release(Point const& f) {
    const float v = level(f.index);
    forNeighbours(f, [&](Point const& q, int) {
      if (level(q.index) > v) tell(q);
    });
  }
  void tell(Point const& q) {
    int& wait = lab_[q.index];
    if (wait == kUnitMark) {
      if (--units_[seq_[q.index]].waiting == 0) stack_.push(q);
    } else if (++wait == 0) {
      stack_.push(q);
    }
  }

  // Takes unlabelled pixel t off the image border (the common case, without bounds checks),
  // whose earlier neighbours are all labelled, and tells its later neighbours.
  void takeInner(Point const& t) {
    const std::uint32_t p = t.index, w = w_;
    const float v = level_[p];
    // The four neighbours as lanes left, up, right, down: level, and the offset of their
    // start pixel as 16-bit dx (low) and dy (high), turned into the offset from t.
    const __m128 levels = _mm_set_ps(level_[p + w], level_[p + 1], level_[p - w], level_[p - 1]);
    const __m128i offsets =
        _mm_set_epi32(offset_[p + w], offset_[p + 1], offset_[p - w], offset_[p - 1]);
    const __m128 vv = _mm_set1_ps(v);
    const __m128i earlier = _mm_castps_si128(_mm_cmplt_ps(levels, vv));
    const __m128i starts = _mm_add_epi16(
        offsets, _mm_set_epi32(0x00010000, 0x00000001, static_cast<int>(0xffff0000u), 0x0000ffff));
    const __m128i dist = _mm_or_si128(_mm_and_si128(earlier, _mm_madd_epi16(starts, starts)),
                                      _mm_andnot_si128(earlier, _mm_set1_epi32(INT32_MAX)));
    const __m128i nearest = minLanes(dist);
    const int at_nearest = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(dist, nearest)));
    // The first nearest lane's start, in every lane.
    const int first = at_nearest & -at_nearest;
    const __m128i pick = _mm_cmpeq_epi32(_mm_set_epi32(8, 4, 2, 1), _mm_set1_epi32(first));
    __m128i won = _mm_and_si128(starts, pick);
    won = _mm_or_si128(won, _mm_shuffle_epi32(won, _MM_SHUFFLE(1, 0, 3, 2)));
    won = _mm_or_si128(won, _mm_shuffle_epi32(won, _MM_SHUFFLE(2, 3, 0, 1)));
    const int same = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(starts, won)));
    if (at_nearest & ~same) {
      takeSingle(t);  // starts of equal distance: the order decides
    } else {
      offset_[p] = _mm_cvtsi128_si32(won);
      ++taken_;
    }
    // Later neighbours: one fewer to wait for.
    const int later = _mm_movemask_ps(_mm_cmpgt_ps(levels, vv));
    Point* top = stack_.room(4);
    std::size_t pushed = 0;
    pushed += tellInner(later & 1, Point{p - 1, t.x - 1, t.y}, top + pushed);
    pushed += tellInner((later >> 1) & 1, Point{p - w, t.x, t.y - 1}, top + pushed);
    pushed += tellInner((later >> 2) & 1, Point{p + 1, t.x + 1, t.y}, top + pushed);
    pushed += tellInner((later >> 3) & 1, Point{p + w, t.x, t.y + 1}, top + pushed);
    stack_.grow(pushed);
  }
  // tell(q) when `later`, without branches for the usual single pixels: writes q at `slot`
  // and returns 1 when it has become ready.
  std::size_t tellInner(int later, Point const& q, Point* slot) {
    int& wait = lab_[q.index];
    if (later && wait == kUnitMark) {
      if (--units_[seq_[q.index]].waiting != 0) return 0;
      *slot = q;
      return 1;
    }
    const int now = wait + later;
    wait = now;
    *slot = q;
    return static_cast<std::size_t>(later & (now == 0));
  }
  // Every lane the smallest of the four (signed).
  static __m128i minLanes(__m128i d) {
    const auto min = [](__m128i x, __m128i y) {
      const __m128i gt = _mm_cmpgt_epi32(x, y);
      return _mm_or_si128(_mm_and_si128(gt, y), _mm_andnot_si128(gt, x));
    };
    d = min(d, _mm_shuffle_epi32(d, _MM_SHUFFLE(1, 0, 3, 2)));
    return min(d, _mm_shuffle_epi32(d, _MM_SHUFFLE(2, 3, 0, 1)));
  }

  // A single-pixel unit (or a unit's only way in) whose earlier neighbours are all
  // labelled: the nearest start wins, and of equal distances the candidate made first.
  // Seeds are met in neighbour order, which is the order of the initial scan.
  void takeSingle(Point const& a) {
    const float v = level(a.index);
    Point maker[4];
    Offset start[4];
    std::uint64_t dist[4];
    int count = 0;
    std::uint64_t nearest = std::numeric_limits<std::uint64_t>::max();
    forNeighbours(a, [&](Point const& q, int) {
      if (!(level(q.index) < v)) return;
      maker[count] = q;
      start[count] = offsetVia(a, q);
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
      if (isSeed(maker[winner].index)) continue;
      if (isSeed(maker[i].index) || takenBefore(maker[i], maker[winner])) winner = i;
    }
    offset_[a.index] = word(start[winner]);
    ++taken_;
  }

  // Which of two labelled non-seed pixels a != b was taken first: true for a.
  bool takenBefore(Point const& a, Point const& b) {
    const float la = level(a.index), lb = level(b.index);
    if (la != lb) return la < lb;
    const std::uint32_t pa = place(a), pb = place(b);
    if (pa != kSingle && pb != kSingle && unitOf(pa) == unitOf(pb)) return pa < pb;
    // Orders between units of one level are found by floods that themselves compare makers
    // of lower levels; each pair is worked out once.
    const bool swap = a.index > b.index;
    const std::uint64_t key =
        std::uint64_t{swap ? b.index : a.index} << 32 | (swap ? a.index : b.index);
    const auto known = orders_.find(key);
    if (known != orders_.end()) return known->second != swap;
    const bool first = swap ? jointOrder(b, a) : jointOrder(a, b);
    orders_.emplace(key, first);
    return first != swap;
  }
  // The place of labelled non-seed pixel a in the order of taking over all larger units, or
  // kSingle when it forms a unit by itself.
  std::uint32_t place(Point const& a) {
    const float v = level(a.index);
    bool equal = false;
    forNeighbours(a, [&](Point const& q, int) { equal |= level(q.index) == v; });
    if (!equal) return kSingle;
    if (seq_[a.index] == kUnordered) orderUnit(a);
    return seq_[a.index];
  }
  std::size_t unitOf(std::uint32_t place) const {
    return static_cast<std::size_t>(
        std::upper_bound(unit_starts_.begin(), unit_starts_.end(), place) - unit_starts_.begin());
  }

  // A candidate that a labelled neighbour (maker) made for a pixel of a unit before the
  // unit's flood.
  struct Incoming {
    Point maker, target;
    int direction;  // of the maker as seen from the target
  };
  // Whether incoming candidate a was made before b.
  bool madeBefore(Incoming const& a, Incoming const& b) {
    const bool seed_a = isSeed(a.maker.index), seed_b = isSeed(b.maker.index);
    if (seed_a != seed_b) return seed_a;
    if (seed_a)  // the initial scan: raster order of the pixel, then neighbour order
      return a.target.index != b.target.index ? a.target.index < b.target.index
                                              : a.direction < b.direction;
    if (a.maker.index == b.maker.index)  // made in neighbour order as seen from the maker
      return (a.direction ^ 2) < (b.direction ^ 2);
    return takenBefore(a.maker, b.maker);
  }

  // A candidate in the flood of a unit.
  struct FloodEntry {
    std::uint64_t key;   // cost, then squared distance
    std::uint64_t made;  // kMadeInFlood | creation count, or the index of an Incoming
    std::uint32_t pixel;
    std::uint16_t x, y;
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
  FloodEntry entry(Point const& t, Offset start, std::uint64_t made) const {
    return {std::uint64_t{orderedBits(cost_[t.index])} << 32 | squaredLength(start),
            made,
            t.index,
            static_cast<std::uint16_t>(t.x),
            static_cast<std::uint16_t>(t.y),
            word(start)};
  }

  // The priority flood of the units in `members` (all of level v) from the candidates
  // their earlier neighbours made. taken(t) tells whether pixel t of the units has been
  // taken in this flood; take(e) takes it, and returns false to stop the flood.
  template <class Taken, class Take>
  void floodUnits(std::vector<Point> const& members, float v, std::vector<Incoming>& incoming,
                  FloodHeap& heap, Taken&& taken, Take&& take) {
    incoming.clear();
    heap.clear();
    for (Point const& t : members)
      forNeighbours(t, [&](Point const& q, int direction) {
        if (level(q.index) < v) incoming.push_back({q, t, direction});
      });
    for (std::size_t i = 0; i < incoming.size(); ++i)
      heap.push(entry(incoming[i].target, offsetVia(incoming[i].target, incoming[i].maker), i));
    std::uint64_t made = kMadeInFlood;
    while (!heap.empty()) {
      const FloodEntry c = heap.top();
      heap.pop();
      if (taken(c.pixel)) continue;
      if (!take(c)) return;
      if ((work_ += 4) > work_limit_) throw GiveUp{};
      const Point at{c.pixel, c.x, c.y};
      forNeighbours(at, [&](Point const& q, int) {
        if (level(q.index) == v && !taken(q.index))
          heap.push(entry(q, shifted(Offset{dx(c.start), dy(c.start)}, at, q), made++));
      });
    }
  }

  // The order of taking between labelled pixels a and b of equal level in different units,
  // from a flood of both units together: true when a came first.
  bool jointOrder(Point const& a, Point const& b) {
    const float v = level(a.index);
    std::vector<Point> members{a, b};
    std::unordered_set<std::uint32_t> seen{a.index, b.index};
    for (std::size_t i = 0; i < members.size(); ++i) {
      const Point t = members[i];
      forNeighbours(t, [&](Point const& q, int) {
        if (level(q.index) == v && seen.insert(q.index).second) members.push_back(q);
      });
    }
    if ((work_ += members.size()) > work_limit_) throw GiveUp{};
    std::unordered_set<std::uint32_t> taken;
    bool a_first = false;
    std::vector<Incoming> incoming;
    FloodHeap heap(EntryLess{this, &incoming});
    floodUnits(
        members, v, incoming, heap, [&](std::uint32_t t) { return taken.count(t) != 0; },
        [&](FloodEntry const& c) {
          taken.insert(c.pixel);
          if (c.pixel == a.index) a_first = true;
          return c.pixel != a.index && c.pixel != b.index;
        });
    return a_first;
  }

  // Gives the pixels of labelled a's larger unit, flooded by its one way in, their places.
  void orderUnit(Point const& a) {
    const float v = level(a.index);
    std::vector<Point> members{a};
    seq_[a.index] = kInUnitFlood;
    for (std::size_t i = 0; i < members.size(); ++i) {
      const Point t = members[i];
      forNeighbours(t, [&](Point const& q, int) {
        if (level(q.index) == v && seq_[q.index] == kUnordered) {
          seq_[q.index] = kInUnitFlood;
          members.push_back(q);
        }
      });
    }
    unit_starts_.push_back(next_seq_);
    std::vector<Incoming> incoming;
    FloodHeap heap(EntryLess{this, &incoming});
    floodUnits(
        members, v, incoming, heap, [&](std::uint32_t q) { return seq_[q] != kInUnitFlood; },
        [&](FloodEntry const& c) {
          seq_[c.pixel] = next_seq_++;
          return true;
        });
  }

  // Floods the larger unit of t, whose earlier neighbours are all labelled, and tells the
  // unit's later neighbours.
  void floodUnit(Point const& t) {
    const std::uint32_t unit = seq_[t.index];
    const float v = level(t.index);
    members_.assign(1, t);
    seq_[t.index] = kInUnitFlood;
    for (std::size_t i = 0; i < members_.size(); ++i) {
      const Point m = members_[i];  // members_ may grow below
      forNeighbours(m, [&](Point const& q, int) {
        if (level(q.index) == v && lab_[q.index] == kUnitMark && seq_[q.index] == unit) {
          seq_[q.index] = kInUnitFlood;
          members_.push_back(q);
        }
      });
    }
    if (units_[unit].entries == 1) {
      // One way in: its pixel is taken first, by the rules of a single pixel, and the rest of
      // the unit is flooded from it, so every pixel gets its start. The order of taking is
      // worked out only if it is ever asked for.
      const Point e = units_[unit].entry;
      takeSingle(e);
      const std::int32_t o = offset_[e.index];
      const int sx = static_cast<int>(e.x) + dx(o), sy = static_cast<int>(e.y) + dy(o);
      for (Point const& m : members_) {
        seq_[m.index] = kUnordered;
        if (m.index == e.index) continue;
        offset_[m.index] = word(Offset{sx - static_cast<int>(m.x), sy - static_cast<int>(m.y)});
        ++taken_;
      }
    } else {
      unit_starts_.push_back(next_seq_);
      floodUnits(
          members_, v, incoming_, heap_, [&](std::uint32_t q) { return seq_[q] != kInUnitFlood; },
          [&](FloodEntry const& c) {
            offset_[c.pixel] = c.start;
            seq_[c.pixel] = next_seq_++;
            ++taken_;
            return true;
          });
      for (Point const& m : members_)
        if (seq_[m.index] == kInUnitFlood) throw GiveUp{};  // cannot happen: units are connected
    }
    for (Point const& m : members_) release(m);
  }

  // A larger unit: the (pixel, earlier neighbour) pairs it still waits for, and its pixels
  // with earlier neighbours or seeds beside them (entries), the first of them.
  struct UnitInfo {
    std::uint32_t waiting, entries;
    Point entry;
  };

  const float* cost_;
  std::uint32_t w_, h_, n_;
  int* lab_ = nullptr;
  float* level_;
  std::int32_t* offset_;
  std::uint32_t* seq_;
  std::uint32_t unlabelled_ = 0, taken_ = 0;
  PodStack<Point> stack_;
  std::vector<UnitInfo> units_;
  std::vector<std::uint32_t> unit_starts_;  // first place of each ordered larger unit
  std::uint32_t next_seq_ = 0;
  std::vector<Point> members_;
  std::vector<Incoming> incoming_;
  FloodHeap heap_{EntryLess{this, &incoming_}};
  std::unordered_map<std::uint64_t, bool> orders_;  // pairs: whether the lower index came first
  std::uint64_t work_ = 0;                          // spent on unit floods and orders of taking
  std::uint64_t work_limit_ = 0;
};

}  // namespace watershed_detail
