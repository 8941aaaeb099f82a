#include "main/area_scale.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/panic.h"

namespace tessavant::computer_use {
namespace {

// One source pixel's share of an output pixel along one axis.
struct Tap {
  int64_t index;
  double weight;
};

// A source index clamped to [0, limit] before it becomes an integer.
int64_t clamp_index(double at, int64_t limit) {
  return static_cast<int64_t>(std::clamp(at, 0.0, static_cast<double>(limit)));
}

// For each of `count` output pixels, the source pixels below `limit` that its part of
// [start, start + length) covers, weighted by the share of that part they cover.
std::vector<std::vector<Tap>> taps(double start, double length, int64_t count, int64_t limit) {
  std::vector<std::vector<Tap>> out(count);
  for (int64_t o = 0; o < count; ++o) {
    const double a = start + length * static_cast<double>(o) / static_cast<double>(count);
    const double b = start + length * static_cast<double>(o + 1) / static_cast<double>(count);
    const double span = b - a;
    if (!(span > 0)) {
      // Narrower than a double can tell apart: the pixel under its start.
      const double at = std::floor(a);
      if (at >= 0 && at < static_cast<double>(limit))
        out[o].push_back({static_cast<int64_t>(at), 1});
      continue;
    }
    const int64_t first = clamp_index(std::floor(a), limit);
    const int64_t end = clamp_index(std::ceil(b), limit);
    for (int64_t i = first; i < end; ++i) {
      const double covered =
          std::min(b, static_cast<double>(i + 1)) - std::max(a, static_cast<double>(i));
      if (covered > 0) out[o].push_back({i, covered / span});
    }
  }
  return out;
}

uint8_t channel(double value) {
  return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

RgbImage area_scale(const RgbImage& source, const Rect& from, int64_t width, int64_t height) {
  QUOM_CHECK(width > 0 && height > 0);
  const std::vector<std::vector<Tap>> columns = taps(from.x, from.width, width, source.width);
  const std::vector<std::vector<Tap>> rows = taps(from.y, from.height, height, source.height);
  RgbImage out{width, height, quom::Bytes(static_cast<size_t>(width * height * 3))};
  // Rows first: one source-wide row of sums for each output row.
  std::vector<double> row(static_cast<size_t>(std::max<int64_t>(source.width, 0) * 3));
  for (int64_t y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), 0.0);
    for (const Tap& r : rows[y]) {
      const uint8_t* line = source.rgb.data() + r.index * source.width * 3;
      for (size_t i = 0; i < row.size(); ++i) row[i] += r.weight * line[i];
    }
    uint8_t* target = out.rgb.data() + y * width * 3;
    for (int64_t x = 0; x < width; ++x) {
      double sum[3] = {0, 0, 0};
      for (const Tap& c : columns[x]) {
        for (int k = 0; k < 3; ++k) sum[k] += c.weight * row[c.index * 3 + k];
      }
      for (int k = 0; k < 3; ++k) target[x * 3 + k] = channel(sum[k]);
    }
  }
  return out;
}

}  // namespace tessavant::computer_use
