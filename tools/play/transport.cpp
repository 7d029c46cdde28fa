// SPDX-License-Identifier: MIT
#include "tools/play/transport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quavix::play {

int32_t gain_factor(double db) { return static_cast<int32_t>(std::lround(65536.0 * std::pow(10.0, db / 20.0))); }

void apply_gain(int16_t* samples, size_t count, int32_t factor) {
  if (factor == 65536) return;
  for (size_t i = 0; i < count; ++i) {
    const int64_t scaled = (int64_t{samples[i]} * factor + 32768) >> 16;
    samples[i] = static_cast<int16_t>(std::clamp<int64_t>(scaled, -32768, 32767));
  }
}

void Transport::fill(int16_t* out, size_t frames) {
  if (at_end()) callbacks_after_end.fetch_add(1, std::memory_order_relaxed);
  const int64_t stop = pause_at.load(std::memory_order_acquire);
  const size_t got = ring.consume(out, frames, stop);
  apply_gain(out, 2 * got, gain.load(std::memory_order_relaxed));
  if (got == frames) return;
  std::memset(out + 2 * got, 0, 4 * (frames - got));
  const int64_t played = ring.played();
  if (played < stop && played < end_frame.load(std::memory_order_acquire))
    underrun_frames.fetch_add(static_cast<int64_t>(frames - got), std::memory_order_relaxed);
}

}  // namespace quavix::play
