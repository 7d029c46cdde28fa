// SPDX-License-Identifier: MIT
#include "tools/common/level.h"

#include <cmath>

namespace quavix::cli {

// Turns decibels into an amplitude factor (20 dB gives 10, 0 dB gives 1) and multiplies 16-bit
// samples by such a factor, counting those that hit the limits.
double decibels_to_factor(double db) { return std::pow(10.0, db / 20.0); }

int16_t saturated_sample(double value, size_t& clipped) {
  const double rounded = std::nearbyint(value);
  // Rounding comes first, so 32767.4 becomes 32767 and is not counted.
  if (rounded > 32767) return ++clipped, 32767;
  if (rounded < -32768) return ++clipped, -32768;
  return static_cast<int16_t>(rounded);
}

size_t scale_samples(int16_t* samples, size_t count, double factor) {
  size_t clipped = 0;
  if (factor == 1) return clipped;
  for (size_t i = 0; i < count; ++i) samples[i] = saturated_sample(samples[i] * factor, clipped);
  return clipped;
}

}  // namespace quavix::cli
