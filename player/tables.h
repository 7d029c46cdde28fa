// SPDX-License-Identifier: MIT
// Process-wide tables: the generated waveform bank and panning gains, and the constant lookup
// tables the replayer reads. The generated ones are written only by hvl_InitReplayer (from
// hvl_quavix_init) and are read-only afterwards, so any number of songs may read them at once.
#pragma once

#include <cstddef>
#include <cstdint>

// Layout of `waves`: 63 wave sets of 6520 bytes. Sets 0..30 are low-pass filtered (strongest
// first), set 31 holds the base waveforms, sets 32..62 are high-pass (weakest first).
// Filter position p (1..63) selects set p - 1.
inline constexpr size_t kWaveSetSize = 6520;
inline constexpr size_t kWaveSetCount = 63;
inline constexpr size_t kWavesSize = kWaveSetSize * kWaveSetCount;  // 410,760
inline constexpr size_t kUnfilteredSet = 31;
inline constexpr size_t kFilterSettings = 31;
inline constexpr size_t kWaveformsPerSet = 45;

// Regions inside one wave set.
inline constexpr size_t kTriangleBlock = 0;     // 6 triangles of 4..128 samples at Offsets[]
inline constexpr size_t kSawtoothBlock = 252;   // 6 sawtooths, same lengths and offsets
inline constexpr size_t kSquareBlock = 504;     // 32 pulse waves of 128 samples
inline constexpr size_t kNoiseBlock = 4600;     // 1920 samples of noise
inline constexpr size_t kNoiseLength = 1920;

extern int8_t waves[kWavesSize];
extern int32_t panning_left[256];   // left gain by pan position, 254 (hard left) .. 0
extern int32_t panning_right[256];  // right gain by pan position, 0 .. 254 (hard right)

extern const uint16_t period_tab[61];     // period by note 0..60 (0 for note 0)
extern const int16_t vib_tab[64];         // 255 x sin, truncated toward zero
extern const uint8_t Offsets[6];          // start of the 4 << n sample wave in a triangle/sawtooth block
extern const uint16_t lentab[45];         // length - 1 of each waveform of a set, in set order
extern const int32_t stereopan_left[5];   // pan start of left-hand channels by stereo separation
extern const int32_t stereopan_right[5];  // pan start of right-hand channels
// Filter start states, index setting * 45 + waveform: band states, then (at +1395) low states,
// each stored shifted right by 8.
extern const int16_t filter_thing[2 * kFilterSettings * kWaveformsPerSet];

// Builds every generated table; calling it again rewrites the same contents.
void hvl_InitReplayer();
void hvl_GenTables();
void hvl_GenPanningTables();
void hvl_GenTriangle(int8_t* buffer, int length);
void hvl_GenSawtooth(int8_t* buffer, int length);
void hvl_GenSquare(int8_t* buffer);
void hvl_GenWhiteNoise(int8_t* buffer, int length);
void hvl_GenFilterWaves(const int8_t* source, int8_t* low_out, int8_t* high_out);

// The filter's state clamp: values whose upper half leaves -128..127 are pinned to
// 0x7F0000 / -0x800000 (not to the largest representable value).
constexpr int32_t hvl_filter_clamp(int32_t v) {
  if ((v >> 16) > 127) return 0x7F0000;
  if ((v >> 16) < -128) return -0x800000;
  return v;
}
