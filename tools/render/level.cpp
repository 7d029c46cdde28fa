// SPDX-License-Identifier: MIT
#include "tools/render/level.h"

#include <cmath>

namespace quavix::render {
namespace {

int16_t saturated(double value, size_t& clipped) {
  const double rounded = std::nearbyint(value);
  if (rounded > 32767) return ++clipped, 32767;
  if (rounded < -32768) return ++clipped, -32768;
  return static_cast<int16_t>(rounded);
}

}  // namespace

double decibels_to_factor(double db) { return std::pow(10.0, db / 20.0); }

size_t apply_level(const Level& level, const int16_t* stereo, size_t frames, int16_t* out) {
  size_t clipped = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double left = stereo[2 * i], right = stereo[2 * i + 1];
    if (level.mono) {
      out[i] = saturated((left + right) * 0.5 * level.factor, clipped);
    } else {
      out[2 * i] = saturated(left * level.factor, clipped);
      out[2 * i + 1] = saturated(right * level.factor, clipped);
    }
  }
  return clipped;
}

}  // namespace quavix::render
