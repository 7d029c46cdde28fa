// SPDX-License-Identifier: MIT
// The generated waveform bank and panning tables, held to values worked out by hand.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "tests/player/player_fixture.h"

namespace {

using TablesTest = PlayerTest;

const int8_t* base_set() { return hvl_waves + kUnfilteredSet * kWaveSetSize; }

std::vector<int> samples(const int8_t* at, int n) { return {at, at + n}; }

// One step of the state-variable filter with coefficient f, written out from the rule; returns
// the high-pass value.
int32_t filter_step(int32_t& band, int32_t& low, int32_t f, int8_t x) {
  const int32_t high = hvl_filter_clamp(x * 65536 - band - low);
  band = hvl_filter_clamp(band + f * (high >> 8));
  low = hvl_filter_clamp(low + f * (band >> 8));
  return high;
}

int32_t filter_coefficient(size_t setting) { return 25 + 9 * static_cast<int32_t>(setting); }

// The filter's start state for each setting and waveform: the filter run three times over the
// waveform from a zero state; band states first, then low states, each shifted right by 8.
std::vector<int16_t> filter_start_states() {
  constexpr size_t half = kFilterSettings * kWaveformsPerSet;
  std::vector<int16_t> out(2 * half);
  for (size_t s = 0; s < kFilterSettings; ++s) {
    const int8_t* wave = base_set();
    for (size_t w = 0; w < kWaveformsPerSet; ++w) {
      const int length = hvl_waveform_lengths[w];
      int32_t band = 0, low = 0;
      for (int pass = 0; pass < 3; ++pass)
        for (int i = 0; i < length; ++i) filter_step(band, low, filter_coefficient(s), wave[i]);
      out[s * kWaveformsPerSet + w] = static_cast<int16_t>(band >> 8);
      out[half + s * kWaveformsPerSet + w] = static_cast<int16_t>(low >> 8);
      wave += length;
    }
  }
  return out;
}

TEST_F(TablesTest, BaseWaveformsHaveTheirShapes) {
  const int8_t* set = base_set();
  EXPECT_EQ(samples(set + kTriangleBlock + hvl_wave_offsets[0], 4), (std::vector<int>{0, 127, 0, -128}));
  EXPECT_EQ(samples(set + kTriangleBlock + hvl_wave_offsets[1], 8), (std::vector<int>{0, 64, 127, 64, 0, -64, -128, -64}));
  EXPECT_EQ(samples(set + kTriangleBlock + hvl_wave_offsets[2], 16),
            (std::vector<int>{0, 32, 64, 96, 127, 96, 64, 32, 0, -32, -64, -96, -128, -96, -64, -32}));
  EXPECT_EQ(samples(set + kSawtoothBlock + hvl_wave_offsets[0], 4), (std::vector<int>{-128, -43, 42, 127}));

  // Sawtooth ends: 256 / (L - 1) steps do not always reach 127.
  const int last[6] = {127, 124, 127, 120, 124, 126};
  for (int n = 0; n < 6; ++n) EXPECT_EQ(set[kSawtoothBlock + hvl_wave_offsets[n] + (4 << n) - 1], last[n]) << "length " << (4 << n);
  for (int k = 1; k < 32; ++k) EXPECT_EQ(set[kSawtoothBlock + hvl_wave_offsets[3] + k] - set[kSawtoothBlock + hvl_wave_offsets[3] + k - 1], 8);

  // Pulse wave k: 126 - 2k low samples, then 2 + 2k high ones.
  for (int k : {0, 1, 15, 31}) {
    const int8_t* pulse = set + kSquareBlock + 128 * k;
    const int low = 126 - 2 * k;
    for (int i = 0; i < 128; ++i) ASSERT_EQ(pulse[i], i < low ? -128 : 127) << "pulse " << k << " sample " << i;
  }

  EXPECT_EQ(samples(set + kNoiseBlock, 16), (std::vector<int>{127, 127, -88, -30, 120, 62, 44, -110, 82, -43, -128,
                                                              -128, -85, -128, 127, 55}));
  EXPECT_EQ(kWavesSize, 410760u);
  EXPECT_EQ(kUnfilteredSet * kWaveSetSize, 202120u);
}

TEST_F(TablesTest, PanningTablesEdges) {
  EXPECT_EQ(hvl_panning_left[0], 254);
  EXPECT_EQ(hvl_panning_right[255], 254);
  EXPECT_EQ(hvl_panning_left[255], 0);  // the formula gives 1
  EXPECT_EQ(hvl_panning_right[0], 0);
  EXPECT_EQ(hvl_panning_left[128], 180);
  EXPECT_EQ(hvl_panning_right[128], 180);
  EXPECT_EQ(hvl_panning_left[14], 254);  // not mirror images
  EXPECT_EQ(hvl_panning_right[241], 253);
  for (int i = 1; i < 256; ++i) {
    EXPECT_LE(hvl_panning_left[i], hvl_panning_left[i - 1]);
    EXPECT_GE(hvl_panning_right[i], hvl_panning_right[i - 1]);
  }
}

TEST_F(TablesTest, FilterClampPinsOnlyOutOfRangeValues) {
  struct {
    int32_t in, out;
  } cases[] = {{0x7FFFFF, 0x7FFFFF}, {-0x800000, -0x800000}, {0x800000, 0x7F0000}, {-0x800001, -0x800000},
               {0x12345, 0x12345},   {INT32_MAX, 0x7F0000},  {INT32_MIN, -0x800000}};
  for (const auto& c : cases) EXPECT_EQ(hvl_filter_clamp(c.in), c.out) << std::hex << c.in;
}

// The start states the library once kept in a table of 2790 numbers, which the filtered sets now
// settle to themselves.
TEST_F(TablesTest, ThreeSilentPassesGiveTheStartStatesOnceStored) {
  constexpr size_t half = kFilterSettings * kWaveformsPerSet;
  const std::vector<int16_t> states = filter_start_states();
  EXPECT_EQ(states[0], -1161);
  EXPECT_EQ(states[1], -4413);
  EXPECT_EQ(states[half - 1], -12713);
  EXPECT_EQ(states[half], 1188);
  EXPECT_EQ(states[half + 1], 1318);
  EXPECT_EQ(states[2 * half - 1], 4835);
  bool low_clamped = false, high_clamped = false;
  for (int16_t v : states) {
    low_clamped |= v == -32768;
    high_clamped |= v == 32767;
  }
  EXPECT_TRUE(low_clamped && high_clamped);
}

TEST_F(TablesTest, FilteredSetsRunTheFilterOverTheBaseSet) {
  // Set 0 (strongest low-pass) is much quieter than the base set on the 4-sample triangle.
  const int8_t* set = base_set();
  int peak_base = 0, peak_low0 = 0;
  for (int i = 0; i < 4; ++i) {
    peak_base = std::max(peak_base, std::abs(int{set[i]}));
    peak_low0 = std::max(peak_low0, std::abs(int{hvl_waves[i]}));
  }
  EXPECT_LT(peak_low0, peak_base / 2);
  // Each waveform of each filtered set is one run of the filter from its start state.
  constexpr size_t half = kFilterSettings * kWaveformsPerSet;
  const std::vector<int16_t> states = filter_start_states();
  for (size_t s = 0; s < kFilterSettings; ++s) {
    size_t at = 0;
    for (size_t w = 0; w < kWaveformsPerSet; ++w) {
      int32_t band = states[s * kWaveformsPerSet + w] * 256, low = states[half + s * kWaveformsPerSet + w] * 256;
      for (size_t i = at; i < at + hvl_waveform_lengths[w]; ++i) {
        const int32_t high = filter_step(band, low, filter_coefficient(s), set[i]);
        ASSERT_EQ(hvl_waves[s * kWaveSetSize + i], static_cast<int8_t>(low >> 16)) << "setting " << s << " at " << i;
        ASSERT_EQ(hvl_waves[(32 + s) * kWaveSetSize + i], static_cast<int8_t>(high >> 16))
            << "setting " << s << " at " << i;
      }
      at += hvl_waveform_lengths[w];
    }
  }
}

// The whole bank byte for byte, as a digest of what it has always held: however the tables come
// to be generated, not one sample of any waveform may change.
TEST_F(TablesTest, BankIsTheSameByteForByte) {
  uint64_t digest = 0xcbf29ce484222325ull;  // 64-bit FNV-1a
  for (const int8_t b : hvl_waves) digest = (digest ^ static_cast<uint8_t>(b)) * 0x100000001b3ull;
  EXPECT_EQ(digest, 0x7fd89418a057c72full);
}

TEST_F(TablesTest, RebuildingLeavesEveryTableUnchanged) {
  std::vector<int8_t> first(hvl_waves, hvl_waves + kWavesSize);
  std::vector<int32_t> left(hvl_panning_left, hvl_panning_left + 256), right(hvl_panning_right, hvl_panning_right + 256);
  hvl_build_tables();
  EXPECT_TRUE(std::equal(first.begin(), first.end(), hvl_waves));
  EXPECT_TRUE(std::equal(left.begin(), left.end(), hvl_panning_left));
  EXPECT_TRUE(std::equal(right.begin(), right.end(), hvl_panning_right));
}

TEST_F(TablesTest, ConstantTables) {
  EXPECT_EQ(hvl_note_periods[0], 0);
  EXPECT_EQ(hvl_note_periods[1], 3424);
  EXPECT_EQ(hvl_note_periods[60], 113);
  for (int n = 1; n <= 12; ++n) {
    EXPECT_EQ(hvl_note_periods[n], 4 * hvl_note_periods[n + 24]);
    EXPECT_EQ(hvl_note_periods[n + 12], 2 * hvl_note_periods[n + 24]);
  }
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(hvl_vibrato_sine[i], static_cast<int>(255 * std::sin(2 * M_PI * i / 64))) << i;
  int total = 0;
  for (uint16_t l : hvl_waveform_lengths) total += l;
  EXPECT_EQ(total, 6520);
}

}  // namespace
