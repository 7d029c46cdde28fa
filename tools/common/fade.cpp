// SPDX-License-Identifier: MIT
#include "tools/common/fade.h"

#include <cmath>

namespace quavix::cli {

// Scales one 16-bit sample by the squared fraction of the fade left: 1000 with 50 of 100 frames to
// go becomes 250.
int16_t fade_out(int16_t sample, int64_t remaining, int64_t fade) {
  if (fade <= 0 || remaining > fade) return sample;
  if (remaining <= 0) return 0;
  const double fraction = static_cast<double>(remaining) / static_cast<double>(fade);
  return static_cast<int16_t>(std::lround(sample * fraction * fraction));
}

}  // namespace quavix::cli
