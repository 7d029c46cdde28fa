// SPDX-License-Identifier: MIT
//
// The loudness meter on signals made here: the figures the broadcast test signals are made
// to give, and agreement with libebur128 on the same samples at every rate a host may use.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include "player/loudness.h"
#include "player/loudness/clones.h"
#include "player/loudness/k_weighting.h"
#include "player/loudness/true_peak.h"
#include "tests/loudness/oracle.h"

namespace {

namespace host = zumbel::host;
using namespace quavix::loudness_test;

constexpr uint32_t kRates[] = {8000, 11025, 22050, 44100, 48000, 88200, 96000, 192000, 384000};

// The filters at 48 kHz as BS.1770 publishes them.
TEST(KWeighting, GivesThePublishedFiltersAt48kHz) {
  const zumbel::loudness::KWeighting k = zumbel::loudness::k_weighting(48000);
  EXPECT_NEAR(k.shelf.b0, 1.53512485958697, 1e-9);
  EXPECT_NEAR(k.shelf.b1, -2.69169618940638, 1e-9);
  EXPECT_NEAR(k.shelf.b2, 1.19839281085285, 1e-9);
  EXPECT_NEAR(k.shelf.a1, -1.69065929318241, 1e-9);
  EXPECT_NEAR(k.shelf.a2, 0.73248077421585, 1e-9);
  EXPECT_EQ(k.high_pass.b0, 1);
  EXPECT_EQ(k.high_pass.b1, -2);
  EXPECT_EQ(k.high_pass.b2, 1);
  EXPECT_NEAR(k.high_pass.a1, -1.99004745483398, 1e-9);
  EXPECT_NEAR(k.high_pass.a2, 0.99007225036621, 1e-9);
}

struct Step {
  double dbfs;
  double seconds;
};

std::vector<int16_t> tone_steps(uint32_t rate, int channels, std::initializer_list<Step> steps) {
  std::vector<int16_t> pcm;
  for (const Step& s : steps) append_sine(pcm, rate, channels, 1000, s.dbfs, s.seconds);
  return pcm;
}

// The broadcast meters' test signals, 1 kHz tones: their known integrated loudness (within
// 0.1 LU) and loudness range (within 1 LU), and libebur128's exact figures.
TEST(LoudnessMeter, GivesTheKnownFiguresOfTheBroadcastTestSignals) {
  constexpr double kAny = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* what;
    int channels;
    std::initializer_list<Step> steps;
    double integrated, range;
  } cases[] = {
      {"stereo at -23 dBFS", 2, {{-23, 20}}, -23, kAny},
      {"stereo at -33 dBFS", 2, {{-33, 20}}, -33, kAny},
      {"mono at -23 dBFS counts one channel", 1, {{-23, 20}}, -26.01, kAny},
      {"quiet ends below the relative gate", 2, {{-36, 10}, {-23, 60}, {-36, 10}}, -23, kAny},
      {"silent ends below the absolute gate", 2, {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, -23,
       kAny},
      {"steps averaging -23", 2, {{-26, 20}, {-20, 20.1}, {-26, 20}}, -23, kAny},
      {"range of 10 LU", 2, {{-20, 20}, {-30, 20}}, kAny, 10},
      {"range of 5 LU", 2, {{-20, 20}, {-15, 20}}, kAny, 5},
      {"range of 20 LU", 2, {{-40, 20}, {-20, 20}}, kAny, 20},
  };
  for (const auto& c : cases) {
    for (const uint32_t rate : {8000u, 48000u}) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(rate) + " Hz");
      const std::vector<int16_t> pcm = tone_steps(rate, c.channels, c.steps);
      const host::Loudness got = ours(pcm, rate, c.channels);
      if (!std::isnan(c.integrated)) {
        EXPECT_NEAR(got.integrated_lufs, c.integrated, 0.1);
      }
      if (!std::isnan(c.range)) {
        EXPECT_NEAR(got.range_lu, c.range, 1);
      }
      expect_agrees(got, reference(pcm, rate, c.channels));
    }
  }
}

// Level steps, rumble, hiss and tones, different on each channel, at every rate.
TEST(LoudnessMeter, AgreesWithLibebur128AtEveryRate) {
  for (const uint32_t rate : kRates) {
    for (const int channels : {1, 2}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels");
      const std::vector<int16_t> pcm = busy_signal(rate, channels, 7, rate + static_cast<uint32_t>(channels));
      expect_agrees(ours(pcm, rate, channels), reference(pcm, rate, channels));
    }
  }
}

// A sine at a quarter of the rate, sampled 45 degrees off its crests: every sample is 3 dB
// below the peak between them. Oversampling finds it where the rate asks for it, within the
// broadcast meters' tolerance for true peak (+0.2 / -0.4 dB; this interpolator reads 0.1 dB
// high this close to its band's edge).
TEST(LoudnessMeter, FindsPeaksBetweenSamples) {
  for (const uint32_t rate : kRates) {
    for (const double dbfs : {-6.0, 2.0}) {  // +2 dB: samples at -1 dBFS, an over between them
      SCOPED_TRACE(std::to_string(rate) + " Hz, crest at " + std::to_string(dbfs) + " dBFS");
      std::vector<int16_t> pcm;
      append_sine(pcm, rate, 2, rate / 4.0, dbfs, 2, std::numbers::pi / 4);
      const host::Loudness got = ours(pcm, rate, 2);
      EXPECT_NEAR(got.sample_peak_dbfs, dbfs - 3.01, 0.01);
      if (rate < 192000) {
        EXPECT_LE(got.true_peak_dbtp, dbfs + 0.2);
        EXPECT_GE(got.true_peak_dbtp, dbfs - 0.4);
      } else {
        EXPECT_EQ(got.true_peak, got.sample_peak);  // too high a rate to need oversampling
      }
      EXPECT_EQ(got.replaygain_track_peak, got.true_peak);
      expect_agrees(got, reference(pcm, rate, 2));
    }
  }
}

// Nothing above the gates, or too little signal for one block: no loudness, and no gain.
TEST(LoudnessMeter, ReportsNoLoudnessForSilenceOrLessThanOneBlock) {
  constexpr uint32_t kRate = 48000;
  const auto sine = [](double seconds) { return tone_steps(kRate, 2, {{-10, seconds}}); };
  const struct {
    const char* what;
    std::vector<int16_t> pcm;
    bool measurable;
  } cases[] = {
      {"nothing", {}, false},
      {"silence", std::vector<int16_t>(2 * 10 * kRate, 0), false},
      {"a whisper below -70 LUFS", tone_steps(kRate, 2, {{-80, 10}}), false},
      {"300 ms of tone", sine(0.3), false},
      {"399.98 ms of tone", sine(0.39998), false},
      {"400 ms of tone", sine(0.4), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const host::Loudness got = ours(c.pcm, kRate, 2);
    EXPECT_EQ(got.measurable, c.measurable);
    if (!c.measurable) {
      EXPECT_EQ(got.replaygain_track_gain_db, 0);
      EXPECT_EQ(got.range_lu, 0);
    }
    EXPECT_EQ(got.samples, static_cast<int64_t>(c.pcm.size() / 2));
    expect_agrees(got, reference(c.pcm, kRate, 2));
  }
  const host::Loudness silence = ours(std::vector<int16_t>(2 * kRate, 0), kRate, 2);
  EXPECT_EQ(silence.sample_peak_dbfs, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(silence.true_peak_dbtp, -std::numeric_limits<double>::infinity());
}

TEST(LoudnessMeter, GivesReplayGainTowardsMinus18Lufs) {
  const std::vector<int16_t> pcm = tone_steps(44100, 2, {{-23, 10}});
  const host::Loudness got = ours(pcm, 44100, 2);
  EXPECT_NEAR(got.replaygain_track_gain_db, -18 - got.integrated_lufs, 1e-12);
  EXPECT_NEAR(got.replaygain_track_gain_db, 5, 0.1);
  EXPECT_EQ(got.replaygain_track_peak, got.true_peak);
}

// However a host cuts what it measures, the figures are the same to the last bit.
TEST(LoudnessMeter, GivesTheSameFiguresHoweverTheSignalIsCut) {
  constexpr uint32_t kRate = 44100;
  const std::vector<int16_t> pcm = busy_signal(kRate, 2, 8, 7);
  const host::Loudness whole = ours(pcm, kRate, 2);
  for (const size_t frames : {size_t{1}, size_t{3}, size_t{17}, size_t{1000}, size_t{4410}, size_t{100003}}) {
    SCOPED_TRACE(std::to_string(frames) + " frames at a time");
    host::LoudnessMeter meter(kRate, 2);
    for (size_t at = 0; at < pcm.size(); at += 2 * frames) {
      meter.add(std::span(pcm).subspan(at, std::min(2 * frames, pcm.size() - at)));
    }
    const host::Loudness cut = meter.result();
    EXPECT_EQ(cut.integrated_lufs, whole.integrated_lufs);
    EXPECT_EQ(cut.range_lu, whole.range_lu);
    EXPECT_EQ(cut.sample_peak, whole.sample_peak);
    EXPECT_EQ(cut.true_peak, whole.true_peak);
    EXPECT_EQ(cut.samples, whole.samples);
  }
}

// A meter asked for its figures part-way goes on measuring as if it had not been asked.
TEST(LoudnessMeter, CanBeReadWhileMeasuring) {
  const std::vector<int16_t> pcm = busy_signal(48000, 2, 6, 3);
  host::LoudnessMeter meter(48000, 2);
  const size_t half = pcm.size() / 2;
  meter.add(std::span(pcm).first(half));
  expect_agrees(meter.result(), reference(std::span(pcm).first(half), 48000, 2));
  meter.add(std::span(pcm).subspan(half));
  expect_agrees(meter.result(), reference(pcm, 48000, 2));
}

// The AVX2 variants of the inner loops give exactly the bits of the baseline ones.
TEST(LoudnessMeter, GivesTheSameBitsWithAndWithoutAvx2) {
  namespace ld = zumbel::loudness;
  if (!ld::has_avx2()) GTEST_SKIP() << "this processor has no AVX2";
  for (const uint32_t rate : {44100u, 96000u}) {
    for (const int channels : {1, 2}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels");
      const std::vector<int16_t> pcm = busy_signal(rate, channels, 2, 11);
      std::vector<float> x(ld::kTruePeakHistory, 0.0f);
      for (const int16_t s : pcm) x.push_back(s / 32768.0f);
      const size_t frames = pcm.size() / static_cast<size_t>(channels);
      ld::Lanes energy[2] = {};
      ld::Peaks peaks[2];
      for (const bool avx2 : {false, true}) {
        ld::KWeighting k = ld::k_weighting(rate);
        ld::Interpolator ip = ld::interpolator(rate);
        k.avx2 = ip.avx2 = avx2;
        ld::KState state;
        ld::filter_energy(k, state, x.data() + ld::kTruePeakHistory, frames, channels, energy[avx2]);
        peaks[avx2] = ld::scan_peaks(ip, x.data() + ld::kTruePeakHistory, frames, channels, {});
      }
      EXPECT_EQ(energy[0][0], energy[1][0]);
      EXPECT_EQ(energy[0][1], energy[1][1]);
      EXPECT_EQ(peaks[0].sample, peaks[1].sample);
      EXPECT_EQ(peaks[0].true_peak, peaks[1].true_peak);
    }
  }
}

}  // namespace
