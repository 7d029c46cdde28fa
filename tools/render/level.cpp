// SPDX-License-Identifier: MIT
#include "tools/render/level.h"

#include "tools/common/level.h"

namespace quavix::render {

using cli::saturated_sample;

// Scales interleaved stereo samples by the level's factor, or writes one scaled average per frame
// for mono, and counts what was clipped.
size_t apply_level(const Level& level, const int16_t* stereo, size_t frames, int16_t* out) {
  size_t clipped = 0;
  for (size_t i = 0; i < frames; ++i) {
    // Both samples are read before either is written, so `out` may be `stereo` itself.
    const double left = stereo[2 * i], right = stereo[2 * i + 1];
    if (level.mono) {
      out[i] = saturated_sample((left + right) * 0.5 * level.factor, clipped);
    } else {
      out[2 * i] = saturated_sample(left * level.factor, clipped);
      out[2 * i + 1] = saturated_sample(right * level.factor, clipped);
    }
  }
  return clipped;
}

}  // namespace quavix::render
