// SPDX-License-Identifier: MIT
// True peak: the largest magnitude of the signal between its samples, found by oversampling it
// (4 times below 96 kHz, twice below 192 kHz, not at all above) through a 49-tap Hann-windowed
// sinc, each output phase a short filter over the last input samples. Phases that reproduce an
// input sample exactly are left out: the sample peak covers them, and the true peak reported is
// never below the sample peak.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zumbel::loudness {

// Samples are interleaved (one or two channels). The caller keeps this many values of the past
// before each block: more than the phases reach back over.
inline constexpr int kTruePeakHistory = 64;

inline constexpr int kMostTaps = 24;

struct Interpolator {
  int factor = 1;  // outputs per input sample
  int taps = 0;    // per phase: outputs read x[n - taps + 1 .. n]
  int phases = 0;  // phases computed (the rest only repeat input samples)
  // coefficients[p][t] multiplies x[n - t] for the p-th phase computed.
  float coefficients[3][kMostTaps] = {};
  // No output exceeds the largest input magnitude it reads times this (with room for rounding).
  float most_gain = 0;
  bool avx2 = false;  // run with AVX2 instructions (the same results, sooner)
};
Interpolator interpolator(uint32_t rate);

// Largest magnitudes of a signal so far: of its samples, and of them and the interpolated
// samples between them (never below the sample peak).
struct Peaks {
  float sample = 0;
  float true_peak = 0;
};

// The peaks of a signal so far (the largest of its channels') extended by `frames` frames of
// `channels` (1 or 2) interleaved samples at x; x[-kTruePeakHistory .. -1] hold the values
// before (zeros at the start of a signal). Stretches whose interpolated samples cannot exceed
// the true peak so far are not computed, so most of a song costs a look at its samples.
Peaks scan_peaks(const Interpolator& ip, const float* x, size_t frames, int channels, Peaks so_far);

}  // namespace zumbel::loudness
