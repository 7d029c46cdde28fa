// SPDX-License-Identifier: MIT
//
// --gain and --mono: the level and channels of the output, changed after the library has
// rendered. Without them nothing passes through here and the output is the library's own.
// Samples are rounded and saturated as tools/common/level.h says.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quavix::render {

struct Level {
  double factor = 1;  // linear gain
  bool mono = false;
  bool changes_samples() const { return factor != 1 || mono; }
  int channels() const { return mono ? 1 : 2; }
};

// Turns `frames` interleaved stereo frames into the level's channels in `out` (room for
// frames * channels() samples; it may be `stereo` itself), rounding to the nearest value and
// saturating at the 16-bit limits. Returns how many output samples were clipped.
size_t apply_level(const Level& level, const int16_t* stereo, size_t frames, int16_t* out);

}  // namespace quavix::render
