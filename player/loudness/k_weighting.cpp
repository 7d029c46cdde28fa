// SPDX-License-Identifier: MIT
#include "player/loudness/k_weighting.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "player/loudness/clones.h"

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

Biquad shelf_filter(uint32_t rate) {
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
Biquad high_pass_filter(uint32_t rate) {
  const double k = prewarped(kHighPassHz, rate);
  const double a0 = 1.0 + k / kHighPassQ + k * k;
  return {.b0 = 1.0, .b1 = -2.0, .b2 = 1.0, .a1 = 2.0 * (k * k - 1.0) / a0, .a2 = (1.0 - k / kHighPassQ + k * k) / a0};
}

// Each output subtracts the feedback of the sample before last, so the chain from one output to
// the next is one multiply and one subtraction long.
inline Lanes shelf(const Biquad& f, Lanes x, Lanes x1, Lanes x2, Lanes y1, Lanes y2) {
  return f.b0 * x + f.b1 * x1 + f.b2 * x2 - f.a2 * y2 - f.a1 * y1;
}

inline Lanes high_pass(const Biquad& f, Lanes y, Lanes y1, Lanes y2, Lanes z1, Lanes z2) {
  return y - (y1 + y1) + y2 - f.a2 * z2 - f.a1 * z1;
}

template <int Channels>
Lanes input(const float* x, size_t i) {
  if constexpr (Channels == 2) {
#if defined(__SSE2__)
    // One load and one conversion (compilers split the portable form into two of each).
    return Lanes(_mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(x + 2 * i)))));
#else
    return Lanes{x[2 * i], x[2 * i + 1]};
#endif
  } else {
    return Lanes{x[i], 0.0};
  }
}

// A decayed filter would go on computing subnormal numbers, which are slow on many processors;
// its memory is cleared once it holds nothing a 16-bit signal could leave audible.
void flush_tiny(KState& s) {
  constexpr double kTiny = 1e-30;
  for (Lanes* v : {&s.x1, &s.x2, &s.y1, &s.y2, &s.z1, &s.z2}) {
    for (int lane = 0; lane < 2; ++lane) {
      if (std::fabs((*v)[lane]) < kTiny) (*v)[lane] = 0;
    }
  }
}

// Two frames a time, so that the values move through the names without copies.
template <int Channels>
[[gnu::always_inline]] inline void run(const KWeighting& k, KState& s, const float* x, size_t frames, Lanes& energy) {
  Lanes x1 = s.x1, x2 = s.x2, y1 = s.y1, y2 = s.y2, z1 = s.z1, z2 = s.z2, e = energy;
  size_t i = 0;
  for (; i + 2 <= frames; i += 2) {
    const Lanes xa = input<Channels>(x, i), xb = input<Channels>(x, i + 1);
    const Lanes ya = shelf(k.shelf, xa, x1, x2, y1, y2);
    const Lanes yb = shelf(k.shelf, xb, xa, x1, ya, y1);
    const Lanes za = high_pass(k.high_pass, ya, y1, y2, z1, z2);
    const Lanes zb = high_pass(k.high_pass, yb, ya, y1, za, z1);
    e += za * za;
    e += zb * zb;
    x2 = xa, x1 = xb, y2 = ya, y1 = yb, z2 = za, z1 = zb;
  }
  for (; i < frames; ++i) {
    const Lanes xa = input<Channels>(x, i);
    const Lanes ya = shelf(k.shelf, xa, x1, x2, y1, y2);
    const Lanes za = high_pass(k.high_pass, ya, y1, y2, z1, z2);
    e += za * za;
    x2 = x1, x1 = xa, y2 = y1, y1 = ya, z2 = z1, z1 = za;
  }
  s = {.x1 = x1, .x2 = x2, .y1 = y1, .y2 = y2, .z1 = z1, .z2 = z2};
  energy = e;
  flush_tiny(s);
}

}  // namespace

KWeighting k_weighting(uint32_t rate) {
  return {.shelf = shelf_filter(rate), .high_pass = high_pass_filter(rate), .avx2 = has_avx2()};
}

namespace {

void filter_baseline(const KWeighting& k, KState& state, const float* x, size_t frames, int channels, Lanes& energy) {
  if (channels == 2) {
    run<2>(k, state, x, frames, energy);
  } else {
    run<1>(k, state, x, frames, energy);
  }
}

ZUMBEL_TARGET_AVX2
void filter_avx2(const KWeighting& k, KState& state, const float* x, size_t frames, int channels, Lanes& energy) {
  if (channels == 2) {
    run<2>(k, state, x, frames, energy);
  } else {
    run<1>(k, state, x, frames, energy);
  }
}

}  // namespace

void filter_energy(const KWeighting& k, KState& state, const float* x, size_t frames, int channels, Lanes& energy) {
  if (k.avx2) {
    filter_avx2(k, state, x, frames, channels, energy);
  } else {
    filter_baseline(k, state, x, frames, channels, energy);
  }
}

}  // namespace zumbel::loudness
