// SPDX-License-Identifier: MIT
#include "player/tables.h"

#include <cmath>
#include <cstring>

// Holds the lookup tables that playback reads: constant ones for pitch, vibrato and wave layout,
// and the wave bank and panning curves, which hvl_build_tables computes. It fills the panning,
// then the unfiltered wave set, from which the filtered sets are made. Run it before playback,
// since these arrays are all zeros until then and every song shares them.
alignas(64) int8_t hvl_waves[kWavesSize];
int32_t hvl_panning_left[256];
int32_t hvl_panning_right[256];

// period_of_note clamps its index to 0..60. Twelve entries up, the period about halves: 3424 at 1,
// 1712 at 13.
const uint16_t hvl_note_periods[61] = {0,    3424, 3232, 3048, 2880, 2712, 2560, 2416, 2280, 2152, 2032, 1920, 1812,
                                       1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960,  906,  856,
                                       808,  762,  720,  678,  640,  604,  570,  538,  508,  480,  453,  428,  404,
                                       381,  360,  339,  320,  302,  285,  269,  254,  240,  226,  214,  202,  190,
                                       180,  170,  160,  151,  143,  135,  127,  120,  113};

// One cycle in 64 steps, hence the & 63 in run_vibrato. At depth 8 the peak adds 255 * 8 >> 7 = 15
// to the period.
const int16_t hvl_vibrato_sine[64] = {0,    24,   49,   74,   97,   120,  141,  161,  180,  197,  212,  224,  235,
                                      244,  250,  253,  255,  253,  250,  244,  235,  224,  212,  197,  180,  161,
                                      141,  120,  97,   74,   49,   24,   0,    -24,  -49,  -74,  -97,  -120, -141,
                                      -161, -180, -197, -212, -224, -235, -244, -250, -253, -255, -253, -250, -244,
                                      -235, -224, -212, -197, -180, -161, -141, -120, -97,  -74,  -49,  -24};

// Running sums of the lengths 4, 8, 16, 32 and 64, as the six sizes of a wave lie end to end.
const uint8_t hvl_wave_offsets[6] = {0, 4, 12, 28, 60, 124};

const uint16_t hvl_waveform_lengths[45] = {4,   8,   16,  32,  64,  128, 4,   8,   16,  32,  64,  128, 128, 128, 128,
                                           128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
                                           128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 1920};

const int32_t hvl_pan_left_starts[5] = {128, 96, 64, 32, 0};
const int32_t hvl_pan_right_starts[5] = {128, 160, 193, 225, 255};

namespace {

void make_panning() {
  // The left angle starts at pi/2 rounded to single precision; the step is 3.14159265 / 512.
  // Both angles are advanced by repeated addition, which the table values depend on.
  double left_angle = static_cast<double>(static_cast<float>(M_PI / 2.0));
  double right_angle = 0.0;
  const double step = 3.14159265 / 512.0;
  for (int i = 0; i < 256; ++i) {
    hvl_panning_left[i] = static_cast<int32_t>(std::sin(left_angle) * 255.0);
    hvl_panning_right[i] = static_cast<int32_t>(std::sin(right_angle) * 255.0);
    left_angle += step;
    right_angle += step;
  }
  // The last left angle is one step short of pi and would still give 1 (1.56 truncated).
  hvl_panning_left[255] = 0;
  hvl_panning_right[0] = 0;
}

void make_triangle(int8_t* buffer, int length) {
  const int q = length / 4;
  const int d = 128 / q;
  for (int i = 0; i < q; ++i) buffer[i] = static_cast<int8_t>(i * d);
  // Set apart because q * d is 128, one more than int8_t holds.
  buffer[q] = 127;
  for (int j = 1; j < q; ++j) buffer[q + j] = static_cast<int8_t>(128 - j * d);
  for (int i = 2 * q; i < 4 * q; ++i) {
    const int8_t s = buffer[i - 2 * q];
    buffer[i] = s == 127 ? int8_t{-128} : static_cast<int8_t>(-s);
  }
}

void make_sawtooth(int8_t* buffer, int length) {
  // Rounding down keeps the end in range: length 4 steps by 85 up to 127, length 32 by 8 up to
  // 120.
  const int d = 256 / (length - 1);
  for (int k = 0; k < length; ++k) buffer[k] = static_cast<int8_t>(-128 + k * d);
}

void make_pulses(int8_t* buffer) {
  for (int k = 0; k < 32; ++k) {
    // The high part grows from 2 samples to 64, half the wave; rebuild_square folds larger widths
    // back onto these.
    const int low = 126 - 2 * k;
    std::memset(buffer, -128, static_cast<size_t>(low));
    std::memset(buffer + low, 127, static_cast<size_t>(128 - low));
    buffer += 128;
  }
}

void make_noise(int8_t* buffer, int length) {
  uint32_t state = 0x41595321;
  for (int i = 0; i < length; ++i) {
    // Bit 8 forces a full-scale sample with its sign from bit 15; otherwise the low byte is the
    // sample.
    if (state & 0x100) buffer[i] = (state & 0x8000) ? int8_t{-128} : int8_t{127};
    else buffer[i] = static_cast<int8_t>(state & 0xFF);
    state = ((state >> 5) | (state << 27)) ^ 0x9A;
    const uint32_t t = (state << 2) | (state >> 30);
    state = ((state + t) & 0xFFFF) ^ t;
    state = (state >> 3) | (state << 29);
  }
}

}  // namespace

void hvl_build_tables() {
  make_panning();
  int8_t* base = hvl_waves + kUnfilteredSet * kWaveSetSize;
  for (int n = 0; n < 6; ++n) {
    make_triangle(base + kTriangleBlock + hvl_wave_offsets[n], 4 << n);
    make_sawtooth(base + kSawtoothBlock + hvl_wave_offsets[n], 4 << n);
  }
  make_pulses(base + kSquareBlock);
  make_noise(base + kNoiseBlock, static_cast<int>(kNoiseLength));
  // Comes last because it works from the finished unfiltered set.
  hvl_make_filtered_sets(base, hvl_waves, hvl_waves + (kUnfilteredSet + 1) * kWaveSetSize);
}
