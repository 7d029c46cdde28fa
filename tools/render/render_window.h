// SPDX-License-Identifier: MIT
//
// Which stereo frames of a song's rendering end up in the output, and how they are faded.
#pragma once

#include <cstdint>

namespace quavix::render {

// Frames are counted from the song's start. The output is frames [skip, skip + length);
// the last `fade` of them fade out.
struct RenderWindow {
  int64_t skip = 0;
  int64_t length = 0;
  int64_t fade = 0;
};

int64_t seconds_to_frames(double seconds, unsigned rate);

// The part of a block of `count` frames starting at song frame `first` that is output:
// `offset` frames into the block, `count` frames long (0 when none).
struct BlockSlice {
  int64_t offset = 0;
  int64_t count = 0;
};
BlockSlice slice_block(const RenderWindow& window, int64_t first, int64_t count);

// A sample at output frame `index` after the fade: unchanged before the fade, then scaled by
// the square of the remaining fraction (a ramp that sounds even rather than abrupt).
int16_t faded(int16_t sample, int64_t index, const RenderWindow& window);

}  // namespace quavix::render
