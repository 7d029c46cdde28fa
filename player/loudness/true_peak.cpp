// SPDX-License-Identifier: MIT
#include "player/loudness/true_peak.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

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

Floats load(const float* p) {
  Floats v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

using Bits = uint32_t __attribute__((vector_size(16)));
Floats magnitude(Floats v) { return Floats(Bits(v) & 0x7fffffffu); }  // the sign bit cleared

double windowed_sinc(int j, int factor) {
  const double m = j - (kFilterTaps - 1) / 2.0;
  double c = 1.0;
  if (std::fabs(m) > kNegligible) {
    const double x = m * std::numbers::pi / factor;
    c = std::sin(x) / x;
  }
  return c * 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * j / (kFilterTaps - 1)));
}

Floats larger(Floats a, Floats b) { return a > b ? a : b; }
float larger(float a, float b) { return a > b ? a : b; }
float largest(Floats v) { return larger(larger(v[0], v[1]), larger(v[2], v[3])); }

// Outputs are computed in spans of kSpan, each phase's taps summed in one order.
constexpr int kVectors = 2;
constexpr size_t kSpan = kVectors * kLanes;

template <int Taps, int Phases>
Floats span_peak(const Interpolator& ip, const float* x) {
  Floats sum[Phases][kVectors] = {};
#pragma GCC unroll 24
  for (int t = 0; t < Taps; ++t) {
#pragma GCC unroll 4
    for (int v = 0; v < kVectors; ++v) {
      const Floats in = load(x + v * kLanes - t);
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

// The largest magnitude of x[first .. last).
[[gnu::always_inline]] inline float input_peak(const float* first, const float* last) {
  if (last - first < kLanes) {
    float most = 0;
    for (; first < last; ++first) most = larger(most, std::fabs(*first));
    return most;
  }
  // The last vector may overlap the one before: a maximum does not mind.
  Floats most = magnitude(load(last - kLanes));
  for (; first + kLanes < last; first += kLanes) most = larger(most, magnitude(load(first)));
  return largest(most);
}

template <int Taps, int Phases>
Peaks peaks_of(const Interpolator& ip, const float* x, size_t frames, Peaks peaks) {
  static_assert(Taps <= kTruePeakHistory);
  const float own = input_peak(x, x + frames);
  peaks.sample = larger(peaks.sample, own);
  peaks.true_peak = larger(peaks.true_peak, own);
  // Outputs read their own inputs and the Taps - 1 before; where those are too small to reach
  // the true peak so far, nothing is computed.
  const auto reaches = [&](size_t first, size_t last) {
    return ip.most_gain * input_peak(x + first - (Taps - 1), x + last) > peaks.true_peak;
  };
  if (!reaches(0, frames)) return peaks;
  size_t n = 0;
  for (; n + kSpan <= frames; n += kSpan) {
    if (reaches(n, n + kSpan)) peaks.true_peak = larger(peaks.true_peak, largest(span_peak<Taps, Phases>(ip, x + n)));
  }
  for (; n < frames; ++n) {
    for (int p = 0; p < Phases; ++p) {
      float sum = 0;
      for (int t = 0; t < Taps; ++t) sum += ip.coefficients[p][t] * x[n - t];
      peaks.true_peak = larger(peaks.true_peak, std::fabs(sum));
    }
  }
  return peaks;
}

}  // namespace

Interpolator interpolator(uint32_t rate) {
  Interpolator ip;
  ip.factor = rate < 96000 ? 4 : rate < 192000 ? 2 : 1;
  if (ip.factor == 1) return ip;
  ip.taps = (kFilterTaps - 1) / ip.factor;
  for (int phase = 0; phase < ip.factor; ++phase) {
    float c[kTruePeakHistory] = {};
    int used = 0;
    bool repeats_input = true;
    for (int j = phase; j < kFilterTaps; j += ip.factor) {
      const double value = windowed_sinc(j, ip.factor);
      if (std::fabs(value) <= kNegligible || j / ip.factor >= kTruePeakHistory) continue;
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

Peaks scan_peaks(const Interpolator& ip, const float* x, size_t frames, Peaks so_far) {
  if (ip.factor == 4) return peaks_of<12, 3>(ip, x, frames, so_far);
  if (ip.factor == 2) return peaks_of<24, 1>(ip, x, frames, so_far);
  const float own = input_peak(x, x + frames);
  return {.sample = larger(so_far.sample, own), .true_peak = larger(so_far.true_peak, own)};
}

}  // namespace zumbel::loudness
