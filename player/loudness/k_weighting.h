// SPDX-License-Identifier: MIT
// K-weighting, the filter in front of every loudness sum: a high shelf of about +4 dB above
// 1.5 kHz (the head's effect) followed by a high-pass at 38 Hz (the revised low-frequency B
// curve). Both are derived for any sample rate from their analogue corner, gain and Q by the
// bilinear transform, as the reference meters do; at 48 kHz they are the published filters.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zumbel::loudness {

// y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

struct KWeighting {
  Biquad shelf;
  Biquad high_pass;
  bool avx2 = false;  // filter with AVX2 instructions (the same results, sooner)
};
KWeighting k_weighting(uint32_t rate);

// Two channels are filtered side by side, one per lane: both chains then run in the time one
// takes (each sample waits on the one before), and the same operations run in the same order on
// every machine. Lane 0 is the left (or only) channel, lane 1 the right.
using Lanes = double __attribute__((vector_size(16)));

// The filters' memory, direct form I (whose recursion waits on one multiply and one subtraction
// per sample): the last two inputs, shelf outputs (the high-pass's inputs) and outputs.
struct KState {
  Lanes x1 = {}, x2 = {};
  Lanes y1 = {}, y2 = {};
  Lanes z1 = {}, z2 = {};
};

// Filters `frames` frames of `channels` (1 or 2) interleaved samples and adds the squared
// outputs to `energy`, one sample after the other: the sums do not depend on how the signal
// was cut into calls. The high-pass's numerator is taken to be 1, -2, 1 (as k_weighting gives).
void filter_energy(const KWeighting& k, KState& state, const float* x, size_t frames, int channels, Lanes& energy);

}  // namespace zumbel::loudness
