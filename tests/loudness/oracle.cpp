// SPDX-License-Identifier: MIT
#include "tests/loudness/oracle.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <stdexcept>

namespace quavix::loudness_test {

// Runs the whole interleaved signal through libebur128 in a single add call; expect_agrees later
// sets the result against the figures from ours. Samples are counted per channel, so a trailing
// incomplete frame is dropped by the integer division. A refused format or a failed add throws, so
// no test compares against figures that were never measured.
Reference reference(std::span<const int16_t> pcm, uint32_t rate, int channels) {
  const int mode = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK;
  // ebur128_destroy wants a pointer to the state pointer, so the deleter passes the address of its
  // own parameter.
  std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> state(
      ebur128_init(static_cast<unsigned>(channels), rate, mode), [](ebur128_state* s) { ebur128_destroy(&s); });
  if (!state) throw std::runtime_error("libebur128 refused the format");
  const size_t frames = pcm.size() / static_cast<size_t>(channels);
  if (ebur128_add_frames_short(state.get(), pcm.data(), frames) != EBUR128_SUCCESS) throw std::runtime_error("add");
  Reference r;
  ebur128_loudness_global(state.get(), &r.integrated_lufs);
  ebur128_loudness_range(state.get(), &r.range_lu);
  // libebur128 reports peaks per channel; the loudest channel gives the single figure to compare.
  for (int c = 0; c < channels; ++c) {
    double sample = 0, true_peak = 0;
    ebur128_sample_peak(state.get(), static_cast<unsigned>(c), &sample);
    ebur128_true_peak(state.get(), static_cast<unsigned>(c), &true_peak);
    r.sample_peak = std::max(r.sample_peak, sample);
    r.true_peak = std::max(r.true_peak, true_peak);
  }
  return r;
}

zumbel::host::Loudness ours(std::span<const int16_t> pcm, uint32_t rate, int channels) {
  zumbel::host::LoudnessMeter meter(rate, channels);
  meter.add(pcm);
  return meter.result();
}

void expect_agrees(const zumbel::host::Loudness& got, const Reference& want) {
  constexpr double kLoudnessTolerance = 1e-4;  // LU
  constexpr double kTruePeakToleranceDb = 1e-3;
  // An infinite reference means no block passed the gates, which the meter must report as not
  // measurable as well as with minus infinity.
  if (std::isinf(want.integrated_lufs)) {
    EXPECT_FALSE(got.measurable);
    EXPECT_EQ(got.integrated_lufs, -std::numeric_limits<double>::infinity());
  } else {
    EXPECT_TRUE(got.measurable);
    EXPECT_NEAR(got.integrated_lufs, want.integrated_lufs, kLoudnessTolerance);
  }
  EXPECT_NEAR(got.range_lu, want.range_lu, kLoudnessTolerance);
  EXPECT_EQ(got.sample_peak, want.sample_peak);
  // Silence is compared directly: in decibels both sides would be minus infinity, and their
  // difference is NaN, which EXPECT_NEAR rejects.
  if (want.true_peak > 0) {
    EXPECT_NEAR(20 * std::log10(got.true_peak), 20 * std::log10(want.true_peak), kTruePeakToleranceDb);
  } else {
    EXPECT_EQ(got.true_peak, 0);
  }
}

// Full scale is 32768, so -20 dBFS gives 3276.8 and +2 dBFS about 41253, beyond what a sample can
// hold.
double amplitude(double dbfs) { return 32768.0 * std::pow(10.0, dbfs / 20.0); }

// Clamping comes before the cast, so 40000 becomes 32767 instead of wrapping to a negative sample.
int16_t saturated(double v) { return static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0))); }

void append_sine(std::vector<int16_t>& pcm, uint32_t rate, int channels, double hz, double dbfs, double seconds,
                 double phase) {
  // Time runs on from the frames already in pcm, so consecutive steps of one frequency and phase
  // join without a phase jump.
  const size_t start = pcm.size() / static_cast<size_t>(channels);
  // Rounded to whole frames: 0.39998 s at 48000 Hz is 19199 frames, one short of 400 ms.
  const auto frames = static_cast<size_t>(std::llround(seconds * rate));
  const double a = amplitude(dbfs);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(start + i) / rate;
    const int16_t s = saturated(a * std::sin(2 * std::numbers::pi * hz * t + phase));
    for (int c = 0; c < channels; ++c) pcm.push_back(s);
  }
}

// Equal arguments reproduce the same signal, because every draw comes from one seeded generator in
// a fixed order. At most two channels fit the rumble state, and the rate must be at least 4 for
// the level step.
std::vector<int16_t> busy_signal(uint32_t rate, int channels, double seconds, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0, 1);
  std::uniform_real_distribution<double> level(-45, -8);
  const auto frames = static_cast<size_t>(seconds * rate);
  std::vector<int16_t> pcm;
  pcm.reserve(frames * static_cast<size_t>(channels));
  double gain = amplitude(level(random));
  double low[2] = {};
  for (size_t i = 0; i < frames; ++i) {
    // Also true at frame 0, so the level drawn before the loop is replaced before use.
    if (i % (rate / 4) == 0) gain = amplitude(level(random));  // a new level every 250 ms
    const double t = static_cast<double>(i) / rate;
    for (int c = 0; c < channels; ++c) {
      low[c] = 0.995 * low[c] + 0.05 * noise(random);  // rumble: the high-pass's business
      const double hiss = noise(random);
      const double tone = std::sin(2 * std::numbers::pi * (220.0 + 110 * c) * t);
      pcm.push_back(saturated(gain * (0.5 * tone + 0.3 * hiss + 0.6 * low[c])));
    }
  }
  return pcm;
}

void write_wav(const std::string& path, std::span<const int16_t> pcm, uint32_t rate, int channels) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!f) throw std::runtime_error("cannot write " + path);
  const auto data = static_cast<uint32_t>(pcm.size() * 2);
  // Bytes are written lowest first by shifting, so the file is little-endian whatever the host's
  // byte order.
  const auto put32 = [&](uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, f.get());
  };
  const auto put16 = [&](uint16_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    std::fwrite(b, 1, 2, f.get());
  };
  std::fwrite("RIFF", 1, 4, f.get());
  // The RIFF size leaves out its own 8-byte preamble: 4 for WAVE, 24 for the format chunk and 8
  // for the data chunk's header make 36.
  put32(36 + data);
  std::fwrite("WAVEfmt ", 1, 8, f.get());
  put32(16);
  put16(1);
  put16(static_cast<uint16_t>(channels));
  put32(rate);
  put32(rate * static_cast<uint32_t>(channels) * 2);
  put16(static_cast<uint16_t>(channels * 2));
  put16(16);
  std::fwrite("data", 1, 4, f.get());
  put32(data);
  for (const int16_t s : pcm) put16(static_cast<uint16_t>(s));
}

}  // namespace quavix::loudness_test
