// SPDX-License-Identifier: MIT
//
// What the audio callback reads: the ring, the pause point, the gain and the end of the
// stream. The decoder thread writes them; the callback only loads atomics and copies.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "tools/play/slot_ring.h"

namespace quavix::play {

// Gain as a linear factor; 0 dB is exactly 1, which leaves samples untouched. Samples are
// scaled as quavix-render scales them (cli::scale_samples), so --gain gives the same output.
double gain_factor(double db);

struct Transport {
  Transport(int slots, int frames_per_slot) : ring(slots, frames_per_slot) {}

  SlotRing ring;
  std::atomic<int64_t> pause_at{kNever};   // stream frame where playing stops
  std::atomic<int64_t> end_frame{kNever};  // stream frame where the last file ends
  std::atomic<double> gain{1};
  std::atomic<int64_t> underrun_frames{0};  // silence played for want of decoded audio
  std::atomic<bool> callback_started{false};
  // Callbacks that began after the end of the stream: once there have been a few, the
  // device holds nothing but silence and can be closed without cutting off the end.
  std::atomic<int> callbacks_after_end{0};

  // The audio callback: fills `frames` stereo frames, silence where there is nothing to play.
  void fill(int16_t* out, size_t frames);

  bool paused_here() const { return ring.played() >= pause_at.load(std::memory_order_acquire); }
  bool at_end() const { return ring.played() >= end_frame.load(std::memory_order_acquire); }
};

}  // namespace quavix::play
