// Synthetic 8-bit grey images with the texture of a photograph: smooth shading at several
// scales, objects with sharp edges, and fine sensor noise. Deterministic for a given seed.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>
#include <vigra/stdimage.hxx>

namespace bench {

// splitmix64: small, fast and good enough for image content.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

 private:
  std::uint64_t state_;
};

// Adds to `field` smooth noise of the given amplitude whose features are about `cell`
// pixels apart: random values on a lattice, interpolated with a smooth step.
inline void add_value_noise(std::vector<float>& field, int w, int h, int cell, double amplitude,
                            Random& random) {
  const int gw = w / cell + 2;
  const int gh = h / cell + 2;
  std::vector<float> lattice(static_cast<std::size_t>(gw) * gh);
  for (float& v : lattice) v = static_cast<float>((random.uniform() * 2.0 - 1.0) * amplitude);
  std::vector<float> wx(w);
  std::vector<int> ix(w);
  for (int x = 0; x < w; ++x) {
    const double t = static_cast<double>(x) / cell;
    ix[x] = static_cast<int>(t);
    const double f = t - ix[x];
    wx[x] = static_cast<float>(f * f * (3.0 - 2.0 * f));
  }
  for (int y = 0; y < h; ++y) {
    const double t = static_cast<double>(y) / cell;
    const int iy = static_cast<int>(t);
    const double f = t - iy;
    const float wy = static_cast<float>(f * f * (3.0 - 2.0 * f));
    const float* r0 = &lattice[static_cast<std::size_t>(iy) * gw];
    const float* r1 = r0 + gw;
    float* row = &field[static_cast<std::size_t>(y) * w];
    for (int x = 0; x < w; ++x) {
      const int i = ix[x];
      const float top = r0[i] + (r0[i + 1] - r0[i]) * wx[x];
      const float bottom = r1[i] + (r1[i + 1] - r1[i]) * wx[x];
      row[x] += top + (bottom - top) * wy;
    }
  }
}

// A w x h image: shading at four scales, a few dozen discs and boxes of their own grey
// offset (sharp edges), and noise of about two grey levels.
inline vigra::BImage photo_like_image(int w, int h, std::uint64_t seed) {
  Random random(seed);
  std::vector<float> field(static_cast<std::size_t>(w) * h, 128.0f);
  const int longest = w > h ? w : h;
  add_value_noise(field, w, h, longest / 3 + 1, 60.0, random);
  add_value_noise(field, w, h, 97, 25.0, random);
  add_value_noise(field, w, h, 23, 10.0, random);
  add_value_noise(field, w, h, 5, 4.0, random);

  for (int k = 0; k < 60; ++k) {
    const double cx = random.uniform() * w, cy = random.uniform() * h;
    const double r = (0.02 + 0.1 * random.uniform()) * longest;
    const float offset = static_cast<float>((random.uniform() * 2.0 - 1.0) * 50.0);
    const bool disc = (k & 1) != 0;
    const int y0 = static_cast<int>(std::fmax(0.0, cy - r));
    const int y1 = static_cast<int>(std::fmin(h - 1.0, cy + r));
    const int x0 = static_cast<int>(std::fmax(0.0, cx - r));
    const int x1 = static_cast<int>(std::fmin(w - 1.0, cx + r));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        if (!disc || (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
          field[static_cast<std::size_t>(y) * w + x] += offset;
  }

  vigra::BImage image(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double noise = (random.uniform() + random.uniform() + random.uniform() - 1.5) * 2.0;
      const double v = std::floor(field[static_cast<std::size_t>(y) * w + x] + noise + 0.5);
      image(x, y) = static_cast<unsigned char>(v < 0.0 ? 0.0 : v > 255.0 ? 255.0 : v);
    }
  return image;
}

}  // namespace bench
