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

// Starts subsong `subsong` (0 = main song). Returns 0, changing nothing, when it does not exist.
int32_t hvl_InitSubsong(hvl_song* song, uint32_t subsong);

// One player tick: rows due, every channel's tick update, row/position advance, hand-off.
void hvl_play_irq(hvl_song* song);
// The same tick reduced to what moves the song on: rows (also those deferred by a note delay)
// and the row and position advance, without the rest of the tick update and the hand-off. It
// reaches the same positions, speeds and end flag as hvl_play_irq; the sound state goes stale.
void hvl_play_irq_rows_only(hvl_song* song);

void hvl_process_step(hvl_song* song, hvl_channel* channel);
void hvl_process_stepfx_1(hvl_song* song, hvl_channel* channel, int command, int param);
void hvl_process_stepfx_2(hvl_song* song, hvl_channel* channel, int command, int param, int& note);
void hvl_process_stepfx_3(hvl_song* song, hvl_channel* channel, int command, int param);

void hvl_process_frame(hvl_song* song, hvl_channel* channel);
// The tick update's first step: a row deferred by a note delay runs when its wait is over.
void hvl_run_deferred_row(hvl_song* song, hvl_channel* channel);
void hvl_plist_command_parse(hvl_song* song, hvl_channel* channel, int command, int param);

void hvl_set_audio(hvl_channel* channel, double sample_rate);
// 16.16 step through a 640-sample buffer for `period` at `sample_rate`.
uint32_t hvl_period_to_step(int32_t period, double sample_rate);

// Output frames per player tick: a 50 Hz frame's share for each of the speed multiplier's ticks.
constexpr uint32_t hvl_tick_frames(uint32_t sample_rate, uint32_t speed_multiplier) {
  return (sample_rate / 50) / speed_multiplier;
}
// Frames per 50 Hz frame, rounded down to a multiple of the speed multiplier.
uint32_t hvl_frames_per_tick(const hvl_song* song);
// Renders speed_multiplier ticks of audio; `stride` is in bytes.
void hvl_DecodeFrame(hvl_song* song, int16_t* left, int16_t* right, int32_t stride);
void hvl_mixchunk(hvl_song* song, uint32_t frames, int16_t* left, int16_t* right, int32_t stride);
// The same as hvl_DecodeFrame and hvl_mixchunk without output: only the voices' positions
// move, exactly as mixing moves them.
void hvl_SkipFrame(hvl_song* song);
void hvl_skipchunk(hvl_song* song, uint32_t frames);

// Plays the song from its current state without mixing until its song-end flag rises.
// Returns the number of 50 Hz frames (decode calls) that takes, counting the frame on which
// the flag rises, or -1 when it has not risen within max_frames. The song is advanced.
int64_t hvl_song_length_frames(hvl_song* song, int64_t max_frames);
