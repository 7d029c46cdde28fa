// SPDX-License-Identifier: MIT
// What the loudness tests measure against: libebur128, an independent meter, on the same
// samples, and the test signals themselves.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "player/loudness.h"

namespace quavix::loudness_test {

// libebur128's figures for interleaved 16-bit PCM (peaks: the larger of the channels').
struct Reference {
  double integrated_lufs = 0;  // -inf when nothing passes the gates
  double range_lu = 0;
  double sample_peak = 0;
  double true_peak = 0;
};
Reference reference(std::span<const int16_t> pcm, uint32_t rate, int channels);

// Ours on the same samples, in one piece.
zumbel::host::Loudness ours(std::span<const int16_t> pcm, uint32_t rate, int channels);

// Checks (with GoogleTest) that our figures agree with libebur128's as closely as they do: the
// differences seen are below a millionth of a LU and of a dB, so the bounds (1e-4 LU, 1e-3 dB
// of true peak) leave room for rounding, not for a fault. Sample peaks are equal.
void expect_agrees(const zumbel::host::Loudness& got, const Reference& want);

// A level in dB relative to full scale as a sample amplitude.
double amplitude(double dbfs);

// Appends `seconds` of a sine of `hz` at `dbfs` peak, the same on every channel, its phase
// running on from the samples already there (plus `phase`).
void append_sine(std::vector<int16_t>& pcm, uint32_t rate, int channels, double hz, double dbfs, double seconds,
                 double phase = 0);

// Seconds of noise, shaped by steps of level, with a low rumble and high hiss, different on
// each channel: a signal that every part of the meter sees at work.
std::vector<int16_t> busy_signal(uint32_t rate, int channels, double seconds, uint32_t seed);

// Interleaved 16-bit PCM as a WAV file.
void write_wav(const std::string& path, std::span<const int16_t> pcm, uint32_t rate, int channels);

}  // namespace quavix::loudness_test
