// SPDX-License-Identifier: MIT
// Process-wide tables: the generated waveform bank and panning gains, and the constant lookup
// tables the replayer reads. The generated ones are written only by hvl_build_tables (from
// hvl_quavix_init) and are read-only afterwards, so any number of songs may read them at once.
#pragma once

#include <cstddef>
#include <cstdint>

// Layout of `hvl_waves`: 63 wave sets of 6520 bytes. Sets 0..30 are low-pass filtered (strongest
// first), set 31 holds the base waveforms, sets 32..62 are high-pass (weakest first).
// Filter position p (1..63) selects set p - 1.
inline constexpr size_t kWaveSetSize = 6520;
inline constexpr size_t kWaveSetCount = 63;
inline constexpr size_t kWavesSize = kWaveSetSize * kWaveSetCount;  // 410,760
inline constexpr size_t kUnfilteredSet = 31;
inline constexpr size_t kFilterSettings = 31;
inline constexpr size_t kWaveformsPerSet = 45;

// Regions inside one wave set.
inline constexpr size_t kTriangleBlock = 0;    // 6 triangles of 4..128 samples at hvl_wave_offsets[]
inline constexpr size_t kSawtoothBlock = 252;  // 6 sawtooths, same lengths and offsets
inline constexpr size_t kSquareBlock = 504;    // 32 pulse waves of 128 samples
inline constexpr size_t kNoiseBlock = 4600;    // 1920 samples of noise
inline constexpr size_t kNoiseLength = 1920;

extern int8_t hvl_waves[kWavesSize];
extern int32_t hvl_panning_left[256];   // left gain by pan position, 254 (hard left) .. 0
extern int32_t hvl_panning_right[256];  // right gain by pan position, 0 .. 254 (hard right)

extern const uint16_t hvl_note_periods[61];      // period by note 0..60 (0 for note 0)
extern const int16_t hvl_vibrato_sine[64];       // 255 x sin, truncated toward zero
extern const uint8_t hvl_wave_offsets[6];        // start of the 4 << n sample wave in a triangle/sawtooth block
extern const uint16_t hvl_waveform_lengths[45];  // of each waveform of a set, in set order
extern const int32_t hvl_pan_left_starts[5];     // pan start of left-hand channels by stereo separation
extern const int32_t hvl_pan_right_starts[5];    // pan start of right-hand channels

// Builds every generated table; calling it again rewrites the same contents.
void hvl_build_tables();
// Sets 0..30 and 32..62 from the base set (player/filtered_sets.cpp).
void hvl_make_filtered_sets(const int8_t* base, int8_t* low_out, int8_t* high_out);

// The filter's state clamp: values whose upper half leaves -128..127 are pinned to
// 0x7F0000 / -0x800000 (not to the largest representable value).
constexpr int32_t hvl_filter_clamp(int32_t v) {
  if ((v >> 16) > 127) return 0x7F0000;
  if ((v >> 16) < -128) return -0x800000;
  return v;
}
