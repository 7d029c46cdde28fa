// SPDX-License-Identifier: MIT
#include "tools/render/render_window.h"

#include <algorithm>
#include <cmath>

namespace quavix::render {

int64_t seconds_to_frames(double seconds, unsigned rate) {
  return static_cast<int64_t>(std::llround(seconds * rate));
}

BlockSlice slice_block(const RenderWindow& window, int64_t first, int64_t count) {
  // With skip 1000 and length 500, a block of 882 frames from frame 882 gives begin 1000 and end
  // 1500: offset 118, count 500.
  const int64_t begin = std::max(first, window.skip);
  const int64_t end = std::min(first + count, window.skip + window.length);
  if (end <= begin) return {};
  return {begin - first, end - begin};
}

int16_t faded(int16_t sample, int64_t index, const RenderWindow& window) {
  const int64_t remaining = window.length - index;  // 1 for the last frame
  if (window.fade <= 0 || remaining > window.fade) return sample;
  const double fraction = static_cast<double>(remaining) / static_cast<double>(window.fade);
  // The fraction is at most 1 here, so the result fits 16 bits. With fade 100, the frame with 50
  // remaining is scaled by 0.25.
  return static_cast<int16_t>(std::lround(sample * fraction * fraction));
}

}  // namespace quavix::render
