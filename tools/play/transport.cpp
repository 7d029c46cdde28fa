// SPDX-License-Identifier: MIT
#include "tools/play/transport.h"

#include <cstring>

#include "tools/common/level.h"

namespace quavix::play {

// Converts decibels to a gain and feeds the audio callback from the ring, scaling what it gets and
// filling the rest with silence.
double gain_factor(double db) { return cli::decibels_to_factor(db); }

void Transport::fill(int16_t* out, size_t frames) {
  if (at_end()) callbacks_after_end.fetch_add(1, std::memory_order_relaxed);
  const int64_t stop = pause_at.load(std::memory_order_acquire);
  const size_t got = ring.consume(out, frames, stop);
  cli::scale_samples(out, 2 * got, gain.load(std::memory_order_relaxed));
  if (got == frames) return;
  // A stereo frame of 16-bit samples is 4 bytes.
  std::memset(out + 2 * got, 0, 4 * (frames - got));
  // Silence at the pause point or after the end is intended, so only a shortfall before both
  // counts as an underrun.
  const int64_t played = ring.played();
  if (played < stop && played < end_frame.load(std::memory_order_acquire))
    underrun_frames.fetch_add(static_cast<int64_t>(frames - got), std::memory_order_relaxed);
}

}  // namespace quavix::play
