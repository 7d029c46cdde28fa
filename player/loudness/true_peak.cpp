// SPDX-License-Identifier: MIT
#include "player/loudness/true_peak.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "player/loudness/clones.h"

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF  // the same roundings everywhere (GCC builds pass -ffp-contract=off)
#endif

namespace zumbel::loudness {
namespace {

constexpr int kFilterTaps = 49;
constexpr double kNegligible = 1e-6;  // smaller coefficients are dropped

// Four outputs at once (the width every machine's vectors have).
using Floats = float __attribute__((vector_size(16)));
constexpr int kLanes = 4;

[[gnu::always_inline]] inline Floats load(const float* p) {
  Floats v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

using Bits = uint32_t __attribute__((vector_size(16)));
[[gnu::always_inline]] inline Floats magnitude(Floats v) { return Floats(Bits(v) & 0x7fffffffu); }  // the sign bit cleared

double windowed_sinc(int j, int factor) {
  const double m = j - (kFilterTaps - 1) / 2.0;
  double c = 1.0;
  if (std::fabs(m) > kNegligible) {
    const double x = m * std::numbers::pi / factor;
    c = std::sin(x) / x;
  }
  return c * 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * j / (kFilterTaps - 1)));
}

[[gnu::always_inline]] inline Floats larger(Floats a, Floats b) { return a > b ? a : b; }
[[gnu::always_inline]] inline float larger(float a, float b) { return a > b ? a : b; }
[[gnu::always_inline]] inline float largest(Floats v) { return larger(larger(v[0], v[1]), larger(v[2], v[3])); }

// Values are checked in spans of kSpan and their outputs computed kVectors vectors at a time,
// each phase's taps summed in one order. A vector holds four values of one frame or more: the
// channels stay apart because a tap reaches back `Stride` values (whole frames).
constexpr size_t kSpan = 16;
constexpr int kVectors = 2;

template <int Taps, int Phases, int Stride>
[[gnu::always_inline]] inline Floats outputs_peak(const Interpolator& ip, const float* x) {
  Floats sum[Phases][kVectors] = {};
#pragma GCC unroll 24
  for (int t = 0; t < Taps; ++t) {
#pragma GCC unroll 4
    for (int v = 0; v < kVectors; ++v) {
      const Floats in = load(x + v * kLanes - t * Stride);
#pragma GCC unroll 4
      for (int p = 0; p < Phases; ++p) sum[p][v] += ip.coefficients[p][t] * in;
    }
  }
  Floats peak = {};
#pragma GCC unroll 4
  for (int p = 0; p < Phases; ++p) {
#pragma GCC unroll 4
    for (int v = 0; v < kVectors; ++v) peak = larger(peak, magnitude(sum[p][v]));
  }
  return peak;
}

// Per lane, the largest magnitude of a span.
[[gnu::always_inline]] inline Floats span_magnitude(const float* x) {
  Floats most = magnitude(load(x));
  for (size_t i = kLanes; i < kSpan; i += kLanes) most = larger(most, magnitude(load(x + i)));
  return most;
}

template <int Stride>
[[gnu::always_inline]] inline float scalar_output(const float* taps, const float* x) {
  float sum = 0;
  for (int t = 0; t < kMostTaps; ++t) sum += taps[t] * x[-t * Stride];
  return std::fabs(sum);
}

template <int Taps, int Phases, int Stride>
[[gnu::always_inline]] inline Peaks peaks_of(const Interpolator& ip, const float* x, size_t values, Peaks peaks) {
  // A span's outputs read its own values and those of `kBack` spans before.
  constexpr int kBack = Taps == 0 ? 1 : ((Taps - 1) * Stride + kSpan - 1) / kSpan;
  static_assert(kBack * kSpan <= kTruePeakHistory && kMostTaps * Stride <= kTruePeakHistory);
  float before[kBack];
  for (int b = 0; b < kBack; ++b) before[b] = largest(span_magnitude(x - (b + 1) * kSpan));
  Floats samples = {};
  size_t n = 0;
  for (; n + kSpan <= values; n += kSpan) {
    const Floats own = span_magnitude(x + n);
    samples = larger(samples, own);
    if constexpr (Phases > 0) {
      float reach = largest(own);
      peaks.true_peak = larger(peaks.true_peak, reach);
      for (int b = kBack - 1; b > 0; --b) reach = larger(reach, before[b]), before[b] = before[b - 1];
      reach = larger(reach, before[0]);
      before[0] = largest(own);
      // Inputs too small to reach the true peak so far: their outputs cannot either.
      if (ip.most_gain * reach <= peaks.true_peak) continue;
      for (size_t v = 0; v < kSpan; v += kVectors * kLanes) {
        peaks.true_peak = larger(peaks.true_peak, largest(outputs_peak<Taps, Phases, Stride>(ip, x + n + v)));
      }
    }
  }
  peaks.sample = larger(peaks.sample, largest(samples));
  for (; n < values; ++n) {
    peaks.sample = larger(peaks.sample, std::fabs(x[n]));
    for (int p = 0; p < Phases; ++p) {
      peaks.true_peak = larger(peaks.true_peak, scalar_output<Stride>(ip.coefficients[p], x + n));
    }
  }
  peaks.true_peak = larger(peaks.true_peak, peaks.sample);
  return peaks;
}

template <int Stride>
[[gnu::always_inline]] inline Peaks peaks_at(const Interpolator& ip, const float* x, size_t values, Peaks peaks) {
  if (ip.factor == 4) return peaks_of<12, 3, Stride>(ip, x, values, peaks);
  if (ip.factor == 2) return peaks_of<24, 1, Stride>(ip, x, values, peaks);
  return peaks_of<0, 0, Stride>(ip, x, values, peaks);
}

Peaks scan_baseline(const Interpolator& ip, const float* x, size_t frames, int channels, Peaks so_far) {
  if (channels == 2) return peaks_at<2>(ip, x, 2 * frames, so_far);
  return peaks_at<1>(ip, x, frames, so_far);
}

ZUMBEL_TARGET_AVX2
Peaks scan_avx2(const Interpolator& ip, const float* x, size_t frames, int channels, Peaks so_far) {
  if (channels == 2) return peaks_at<2>(ip, x, 2 * frames, so_far);
  return peaks_at<1>(ip, x, frames, so_far);
}

}  // namespace

Interpolator interpolator(uint32_t rate) {
  Interpolator ip;
  ip.avx2 = has_avx2();
  ip.factor = rate < 96000 ? 4 : rate < 192000 ? 2 : 1;
  if (ip.factor == 1) return ip;
  ip.taps = (kFilterTaps - 1) / ip.factor;
  for (int phase = 0; phase < ip.factor; ++phase) {
    float c[kMostTaps] = {};
    int used = 0;
    bool repeats_input = true;
    for (int j = phase; j < kFilterTaps; j += ip.factor) {
      const double value = windowed_sinc(j, ip.factor);
      if (std::fabs(value) <= kNegligible || j / ip.factor >= kMostTaps) continue;
      c[j / ip.factor] = static_cast<float>(value);
      ++used;
      repeats_input = repeats_input && value == 1.0;
    }
    if (used == 0 || (used == 1 && repeats_input)) continue;
    double gain = 0;
    for (const float v : c) gain += std::fabs(v);
    // Rounding in the sums moves an output by far less than a millionth.
    ip.most_gain = std::max(ip.most_gain, static_cast<float>(gain * 1.00001));
    std::memcpy(ip.coefficients[ip.phases++], c, sizeof c);
  }
  return ip;
}

Peaks scan_peaks(const Interpolator& ip, const float* x, size_t frames, int channels, Peaks so_far) {
  return ip.avx2 ? scan_avx2(ip, x, frames, channels, so_far) : scan_baseline(ip, x, frames, channels, so_far);
}

}  // namespace zumbel::loudness
