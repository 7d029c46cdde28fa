// SPDX-License-Identifier: MIT
#include "player/loudness/k_weighting.h"

#include <cmath>
#include <initializer_list>
#include <numbers>

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF  // the same roundings everywhere (GCC builds pass -ffp-contract=off)
#endif

namespace zumbel::loudness {
namespace {

// The analogue prototypes: corner frequency (Hz), Q, and for the shelf its gain (dB) and the
// exponent that places its mid-band gain.
constexpr double kShelfHz = 1681.974450955533;
constexpr double kShelfGainDb = 3.999843853973347;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kShelfMidExponent = 0.4996667741545416;
constexpr double kHighPassHz = 38.13547087602444;
constexpr double kHighPassQ = 0.5003270373238773;

double prewarped(double hz, uint32_t rate) { return std::tan(std::numbers::pi * hz / static_cast<double>(rate)); }

Biquad shelf(uint32_t rate) {
  const double k = prewarped(kShelfHz, rate);
  const double vh = std::pow(10.0, kShelfGainDb / 20.0);
  const double vb = std::pow(vh, kShelfMidExponent);
  const double a0 = 1.0 + k / kShelfQ + k * k;
  return {.b0 = (vh + vb * k / kShelfQ + k * k) / a0,
          .b1 = 2.0 * (k * k - vh) / a0,
          .b2 = (vh - vb * k / kShelfQ + k * k) / a0,
          .a1 = 2.0 * (k * k - 1.0) / a0,
          .a2 = (1.0 - k / kShelfQ + k * k) / a0};
}

// The numerator is left unnormalised (1, -2, 1), as in the published filter.
Biquad high_pass(uint32_t rate) {
  const double k = prewarped(kHighPassHz, rate);
  const double a0 = 1.0 + k / kHighPassQ + k * k;
  return {.b0 = 1.0, .b1 = -2.0, .b2 = 1.0, .a1 = 2.0 * (k * k - 1.0) / a0, .a2 = (1.0 - k / kHighPassQ + k * k) / a0};
}

// One step of a biquad. The feedback of the sample before is subtracted last, so the chain
// from one output to the next is one multiply and one subtraction long.
inline Lanes step(const Biquad& f, BiquadState& s, Lanes x) {
  const Lanes feed = f.b0 * x + f.b1 * s.x1 + f.b2 * s.x2 - f.a2 * s.y2;
  const Lanes y = feed - f.a1 * s.y1;
  s.x2 = s.x1;
  s.x1 = x;
  s.y2 = s.y1;
  s.y1 = y;
  return y;
}

// A decayed filter would go on computing subnormal numbers, which are slow on many processors;
// its memory is cleared once it holds nothing a 16-bit signal could leave audible.
void flush_tiny(BiquadState& s) {
  constexpr double kTiny = 1e-30;
  for (Lanes* v : {&s.x1, &s.x2, &s.y1, &s.y2}) {
    for (int lane = 0; lane < 2; ++lane) {
      if (std::fabs((*v)[lane]) < kTiny) (*v)[lane] = 0;
    }
  }
}

}  // namespace

KWeighting k_weighting(uint32_t rate) { return {.shelf = shelf(rate), .high_pass = high_pass(rate)}; }

void filter_energy(const KWeighting& k, KState& state, const float* left, const float* right, size_t frames,
                   Lanes& energy) {
  Lanes sum = energy;
  for (size_t i = 0; i < frames; ++i) {
    const Lanes x = {left[i], right[i]};
    const Lanes y = step(k.high_pass, state.high_pass, step(k.shelf, state.shelf, x));
    sum += y * y;
  }
  energy = sum;
  flush_tiny(state.shelf);
  flush_tiny(state.high_pass);
}

}  // namespace zumbel::loudness
