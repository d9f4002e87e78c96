// Seeded region growing over a relief, with exactly the result of VIGRA's seededRegionGrowing
// with CompleteGrow, a cost equal to the pixel's relief and the neighbours visited left, up,
// right, down:
//
//   An initial raster scan makes, for every unlabelled pixel and each of its labelled
//   neighbours, a candidate (pixel, region, start pixel = that neighbour). The candidate with
//   the smallest cost (the pixel's relief), then the smallest squared distance between pixel
//   and start pixel, then the smallest creation number is taken next; unless its pixel is
//   labelled already, the pixel joins the region and makes a candidate, with the same start
//   pixel, for each unlabelled neighbour.
//
// Two implementations give that result. globalFlood runs the priority flood itself; it is
// exact for every input but visits the pixels in the order of the flood, which jumps all over
// the image. LocalFlood (local_flood.h) gets the same labels by visiting the pixels in an
// order that stays local, much faster; globalFlood takes over where LocalFlood cannot work
// (images wider or higher than 32768 pixels, negative labels) or gives up.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "tools/segmentation/local_flood.h"
#include "tools/segmentation/pixel_grid.h"

namespace watershed_detail {

// A candidate of the global flood when every squared distance in the image fits 32 bits:
// cost and distance in one word, creation number and pixel in the other. A pixel has at most
// four candidates over the whole flood, so creation numbers stay below 2^33.
struct NarrowCandidate {
  static bool fits(std::uint64_t max_distance) { return max_distance <= 0xffffffffu; }
  NarrowCandidate(std::uint32_t cost, std::uint64_t distance, std::uint64_t created,
                  std::uint32_t pixel)
      : key(std::uint64_t{cost} << 32 | distance), order(created << 31 | pixel) {}
  std::uint32_t pixel() const { return static_cast<std::uint32_t>(order & 0x7fffffffu); }
  friend bool operator<(NarrowCandidate const& a, NarrowCandidate const& b) {
    return a.key < b.key || (a.key == b.key && a.order < b.order);
  }
  std::uint64_t key;
  std::uint64_t order;
};

// A candidate for images whose squared distances need 64 bits.
struct WideCandidate {
  WideCandidate(std::uint32_t cost, std::uint64_t distance, std::uint64_t created,
                std::uint32_t pixel)
      : distance(distance), order(created << 31 | pixel), cost(cost) {}
  std::uint32_t pixel() const { return static_cast<std::uint32_t>(order & 0x7fffffffu); }
  friend bool operator<(WideCandidate const& a, WideCandidate const& b) {
    if (a.cost != b.cost) return a.cost < b.cost;
    if (a.distance != b.distance) return a.distance < b.distance;
    return a.order < b.order;
  }
  std::uint64_t distance;
  std::uint64_t order;
  std::uint32_t cost;
};

// While the global flood runs, an unlabelled pixel that has a candidate holds -1 - s in the
// label image, s being the start pixel of its best candidate so far; a pixel that came in
// with a negative label holds kBlocked and takes part in nothing.
constexpr int kBlocked = INT_MIN;
inline int frontierCode(std::uint32_t start) { return -1 - static_cast<int>(start); }
inline std::uint32_t frontierStart(int code) { return static_cast<std::uint32_t>(-1 - code); }

// The priority flood itself, on labels of w x h pixels (w * h < 2^31).
//
// Only the best candidate of a pixel can ever win it: all its candidates have the same cost,
// and a later one comes after an earlier one at equal distance. So a new candidate is made
// only when it is nearer to its start than the pixel's best so far; that best is found from
// the start pixel kept in the label image. The region of a candidate is the label of its
// start pixel, a seed pixel, which never changes.
template <class Candidate>
void globalFlood(const float* cost, int* labels, std::uint32_t w, std::uint32_t h) {
  const std::uint32_t n = w * h;
  ValueHeap<Candidate> queue;
  std::uint64_t created = 0;
  bool blocked = false;

  // Initial scan: a candidate for every unlabelled pixel next to a seed; of several seed
  // neighbours the first in the order left, up, right, down (distance 1 for all).
  for (std::uint32_t y = 0, p = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x, ++p) {
      const int v = labels[p];
      if (v < 0) {
        labels[p] = kBlocked;
        blocked = true;
      }
      if (v != 0) continue;
      std::uint32_t start;
      if (x > 0 && labels[p - 1] > 0)
        start = p - 1;
      else if (y > 0 && labels[p - w] > 0)
        start = p - w;
      else if (x + 1 < w && labels[p + 1] > 0)
        start = p + 1;
      else if (y + 1 < h && labels[p + w] > 0)
        start = p + w;
      else
        continue;
      labels[p] = frontierCode(start);
      queue.push(Candidate(orderedBits(cost[p]), 1, created++, p));
    }

  const PixelCoordinates coordinates(w);
  while (!queue.empty()) {
    const std::uint32_t p = queue.top().pixel();
    queue.pop();
    const int v = labels[p];
    if (v > 0) continue;  // won earlier by a better candidate
    const std::uint32_t s = frontierStart(v);
    labels[p] = labels[s];
    const std::uint32_t py = coordinates.row(p), px = coordinates.column(p, py);
    const std::uint32_t sy = coordinates.row(s), sx = coordinates.column(s, sy);
    const auto offer = [&](std::uint32_t r, std::uint32_t rx, std::uint32_t ry) {
      const int rv = labels[r];
      if (rv > 0 || rv == kBlocked) return;
      const std::uint64_t d = squaredDistance(std::int64_t{rx} - sx, std::int64_t{ry} - sy);
      if (rv < 0) {
        const std::uint32_t t = frontierStart(rv);
        if (t == s) return;
        const std::uint32_t ty = coordinates.row(t), tx = coordinates.column(t, ty);
        if (d >= squaredDistance(std::int64_t{rx} - tx, std::int64_t{ry} - ty)) return;
      }
      labels[r] = frontierCode(s);
      queue.push(Candidate(orderedBits(cost[r]), d, created++, r));
    };
    if (px > 0) offer(p - 1, px - 1, py);
    if (py > 0) offer(p - w, px, py - 1);
    if (px + 1 < w) offer(p + 1, px + 1, py);
    if (py + 1 < h) offer(p + w, px, py + 1);
  }

  if (blocked)
    for (std::uint32_t p = 0; p < n; ++p)
      if (labels[p] == kBlocked) labels[p] = 0;
}

// Memory for LocalFlood that frees itself.
class LocalFloodScratch {
 public:
  LocalFloodScratch(std::uint32_t w, std::uint32_t h)
      : memory_(std::malloc(LocalFlood::scratchBytes(w, h))) {
    if (!memory_) throw std::bad_alloc();
  }
  ~LocalFloodScratch() { std::free(memory_); }
  LocalFloodScratch(const LocalFloodScratch&) = delete;
  LocalFloodScratch& operator=(const LocalFloodScratch&) = delete;
  void* memory() const { return memory_; }

 private:
  void* memory_;
};

// Grows the seeds of `labels` (w x h, w * h < 2^31) over `cost`. `scratch`, when given,
// is LocalFlood::scratchBytes(w, h) bytes of memory that the growing may use; otherwise it
// allocates its own.
inline void growSeededRegions(const float* cost, int* labels, std::uint32_t w, std::uint32_t h,
                              void* scratch = nullptr) {
  const std::uint64_t max_distance = squaredDistance(w - 1, h - 1);
  if (!NarrowCandidate::fits(max_distance)) {
    globalFlood<WideCandidate>(cost, labels, w, h);
    return;
  }
  if (LocalFlood::fits(w, h)) {
    if (scratch) {
      if (LocalFlood(cost, w, h, scratch).run(labels)) return;
    } else {
      const LocalFloodScratch own(w, h);
      if (LocalFlood(cost, w, h, own.memory()).run(labels)) return;
    }
  }
  globalFlood<NarrowCandidate>(cost, labels, w, h);
}

}  // namespace watershed_detail
