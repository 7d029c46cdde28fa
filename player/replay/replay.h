// SPDX-License-Identifier: MIT
// The replayer: subsong start, sequencer tick, row effects, per-tick channel update,
// performance-list commands, audio hand-off and mixer. None of these allocates or fails.
#pragma once

#include <cstdint>

#include "player/song.h"

// Arithmetic the steps share.
// A value stored in a 16-bit field: its low 16 bits, read as signed.
constexpr int16_t hvl_wrap16(int v) { return static_cast<int16_t>(v); }
constexpr int hvl_clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
// The pan position a pan parameter (row command 7, list command 9) names: 0..127 are the
// right half, 128..255 the left half.
constexpr int hvl_pan_position(int param) { return param < 128 ? param + 128 : param - 128; }

// The position subsong `subsong` (1..count) plays from: an HVL file may give a start past its
// last position, and such a subsong plays from the first.
inline int hvl_subsong_start(const hvl_song* song, int subsong) {
  const int start = song->subsong_starts[subsong - 1];
  return start < song->position_count ? start : 0;
}

// Starts subsong `subsong` (0 = main song). Returns false, changing nothing, when it does not
// exist.
bool hvl_start_subsong(hvl_song* song, uint32_t subsong);
// Resets all 16 channel records for a subsong start; keeps instr, audio_source and the pan fields.
void hvl_reset_channels(hvl_song* song);

// One player tick: rows due, every channel's update, row and position advance, hand-off.
void hvl_play_tick(hvl_song* song);
// The same tick reduced to what moves the song on: rows (also those deferred by a note delay)
// and the row and position advance, without the rest of the channel update and the hand-off.
// It reaches the same positions, speeds and end flag as hvl_play_tick; the sound state goes
// stale.
void hvl_play_tick_rows(hvl_song* song);
// Plays the song from its current state without mixing until its end flag rises. Returns the
// number of 50 Hz frames (decode calls) that takes, counting the frame on which the flag rises,
// or -1 when it has not risen within max_frames. The song is advanced.
int64_t hvl_frames_to_end(hvl_song* song, int64_t max_frames);

// A channel reads the current row: its commands, instrument and note.
void hvl_run_row(hvl_song* song, hvl_channel* channel);
// A channel's update in every tick: envelope, slides, vibrato, its performance list,
// modulation, waveform, period and volume.
void hvl_update_channel(hvl_song* song, hvl_channel* channel);
// The update's first step: a row deferred by a note delay runs when its wait is over.
void hvl_run_deferred_row(hvl_song* song, hvl_channel* channel);
// One command of a performance-list entry.
void hvl_run_list_command(hvl_channel* channel, int command, int param);

// Hands a tick's volume, period and waveform to the mixer: the channel's volume, 16.16 steps
// and voice buffers.
void hvl_hand_off(hvl_channel* channel, double sample_rate);
// 16.16 step through a 640-sample buffer for `period` at `sample_rate`.
uint32_t hvl_period_to_step(int32_t period, double sample_rate);

// Output frames per player tick: a 50 Hz frame's share for each of the speed multiplier's ticks.
constexpr uint32_t hvl_tick_frames(uint32_t sample_rate, uint32_t speed_multiplier) {
  return (sample_rate / 50) / speed_multiplier;
}
// Frames per 50 Hz frame, rounded down to a multiple of the speed multiplier.
uint32_t hvl_frames_per_tick(const hvl_song* song);
// Renders speed_multiplier ticks of audio; `stride` is in bytes.
void hvl_decode_frame(hvl_song* song, int16_t* left, int16_t* right, int32_t stride);
// Mixes `frames` output frames of every channel at its current volume, pan and step.
void hvl_mix(hvl_song* song, uint32_t frames, int16_t* left, int16_t* right, int32_t stride);
// The same as hvl_decode_frame and hvl_mix without output: only the voices' positions move,
// exactly as mixing moves them.
void hvl_skip_frame(hvl_song* song);
void hvl_skip_mix(hvl_song* song, uint32_t frames);
