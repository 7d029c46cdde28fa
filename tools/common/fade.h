// SPDX-License-Identifier: MIT
//
// The fade-out at the end of a song, the same wherever a song is faded.
#pragma once

#include <cstdint>

namespace quavix::cli {

// A sample `remaining` frames before the end of a fade over `fade` frames (1 for the last
// frame): unchanged before the fade, then scaled by the square of the fraction left, a ramp
// that sounds even rather than abrupt.
int16_t fade_out(int16_t sample, int64_t remaining, int64_t fade);

}  // namespace quavix::cli
