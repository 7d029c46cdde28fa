// SPDX-License-Identifier: MIT
// Song and channel records: one loaded module with its whole playback state.
//
// A song is a single allocation: the hvl_song record (tracks and channels inline), then its
// positions, instruments (a placeholder first), subsong starts and all performance-list
// entries. Every pointer in it points into that block, except the waveform pointers, which
// point into the process-wide `hvl_waves` bank (player/tables.h). One free releases it.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kMaxChannels = 16;
inline constexpr int kMaxTracks = 256;
inline constexpr int kMaxRows = 64;
inline constexpr int kMaxPositions = 1000;
inline constexpr int kMaxInstruments = 64;
inline constexpr int kVoiceBufferLength = 640;            // samples; one more holds a copy of sample 0
inline constexpr uint32_t kVoiceBufferSpan = 640u << 16;  // one buffer length in 16.16 units

struct hvl_adsr {
  // In an instrument: lengths and target volumes from the file (0..255).
  // In a channel: the frame counters and, in a_volume/d_volume/r_volume, the per-tick steps
  // (scaled by 256, stored in 16 bits).
  int16_t a_frames, a_volume;
  int16_t d_frames, d_volume;
  int16_t s_frames;
  int16_t r_frames, r_volume;
};

struct hvl_plist_entry {
  uint8_t note;      // 0..63, 0 = none
  uint8_t waveform;  // 0 keeps the current one; 1..4 triangle, sawtooth, square, noise
  int16_t fixed;     // 1: note is absolute
  uint8_t fx[2];
  uint8_t fx_param[2];
};

struct hvl_plist {
  int16_t plist_speed;
  int16_t plist_length;
  hvl_plist_entry* plist_entries;
};

struct hvl_instr {
  char name[128];
  uint8_t volume;
  uint8_t wave_length;  // 0..5: the wave has 4 << wave_length samples
  uint8_t filter_lower;
  uint8_t filter_upper;
  uint8_t filter_speed;
  uint8_t square_lower;
  uint8_t square_upper;
  uint8_t square_speed;
  uint8_t vibrato_delay;
  uint8_t vibrato_speed;
  uint8_t vibrato_depth;
  uint8_t hard_cut_release;
  uint8_t hard_cut_frames;
  hvl_adsr envelope;
  hvl_plist plist;
};

struct hvl_pos_entry {
  uint8_t track[kMaxChannels];
  int8_t transpose[kMaxChannels];
};

struct hvl_step_entry {
  uint8_t note;
  uint8_t instrument;
  uint8_t fx;
  uint8_t fx_param;
  uint8_t fx_b;
  uint8_t fx_b_param;
};

struct hvl_channel {
  int16_t track;
  int16_t next_track;
  int16_t transpose;
  int16_t override_transpose;  // 1000: `transpose` applies
  int32_t adsr_volume;         // envelope volume x 256
  hvl_adsr adsr;
  const hvl_instr* instr;
  uint32_t sample_pos;  // 16.16 in voice_buffer
  uint32_t delta;       // 16.16 step per output sample
  uint16_t instr_note;
  uint16_t track_note;
  int16_t vibrato_period;
  uint16_t wave_length;
  int16_t note_max_volume;
  uint16_t perf_sub_volume;
  uint8_t new_waveform;
  uint8_t waveform;  // 0 triangle, 1 sawtooth, 2 square, 3 noise
  uint8_t plant_period;
  uint8_t audio_volume;
  uint8_t plant_square;  // a square step happened; the tick's square rebuild clears it
  uint8_t ignore_square;
  uint8_t fixed_note;
  uint16_t volume_slide_up;
  uint16_t volume_slide_down;
  int16_t hard_cut;
  uint8_t hard_cut_release;
  int16_t hard_cut_release_frames;
  uint8_t period_slide_on;
  int16_t period_slide_speed;
  int16_t period_slide_period;
  int16_t period_slide_limit;
  int16_t period_slide_with_limit;
  int16_t perf_slide_speed;
  int16_t perf_slide_period;
  uint8_t perf_slide_on;
  int16_t vibrato_delay;
  int16_t vibrato_speed;
  int16_t vibrato_current;
  int16_t vibrato_depth;
  int16_t square_on;
  int16_t square_init;
  int16_t square_wait;
  int16_t square_lower_limit;
  int16_t square_upper_limit;
  int16_t square_pos;
  int16_t square_sign;
  int16_t square_sliding_in;
  uint8_t filter_on;
  uint8_t filter_init;
  int16_t filter_wait;
  int16_t filter_speed;
  int16_t filter_upper_limit;
  int16_t filter_lower_limit;
  int16_t filter_pos;  // 1..63 selects wave set filter_pos - 1; 32 is unfiltered
  int16_t filter_sign;
  int16_t filter_sliding_in;
  int16_t ignore_filter;
  int16_t perf_current;
  int16_t perf_speed;
  int16_t perf_wait;
  const hvl_plist* perf_list;
  const int8_t* audio_source;
  uint8_t note_delay_on;
  uint8_t note_cut_on;
  int16_t note_delay_wait;
  int16_t note_cut_wait;
  int16_t final_period;
  int16_t final_volume;
  int32_t noise_state;
  const int8_t* audio_pointer;
  int8_t square_buffer[128];
  int8_t voice_buffer[kVoiceBufferLength + 1];
  uint8_t channel_index;
  uint8_t track_master_volume;
  int32_t set_pan;
  int32_t pan_mult_left;
  int32_t pan_mult_right;
  uint32_t ring_sample_pos;
  uint32_t ring_delta;
  const int8_t* ring_audio_pointer;
  uint8_t ring_plant_period;
  uint16_t ring_base_note;
  int16_t ring_final_period;
  const int8_t* ring_audio_source;
  uint8_t ring_on;
  uint8_t ring_waveform;  // 0 triangle, 1 sawtooth
  uint8_t ring_fixed_note;
  int8_t ring_voice_buffer[kVoiceBufferLength + 1];
};

struct hvl_song {
  char title[128];  // first: the song's address is the address of its title
  uint32_t sample_rate;
  const int8_t* wave_sources[4];  // triangle, sawtooth, square (per channel), noise
  int16_t restart_position;
  uint16_t position_count;
  uint8_t speed_multiplier;
  uint8_t rows_per_track;
  uint8_t highest_track;
  uint8_t instrument_count;
  uint8_t subsong_count;
  int16_t next_position;
  int16_t speed;
  int16_t position;
  int16_t ticks_left;
  int16_t row;
  int16_t next_row;
  uint8_t load_position;
  uint8_t break_pending;
  uint8_t song_ended;  // raised by the replay, never read by it (the host seeker relies on that)
  uint16_t* subsong_starts;
  uint16_t channel_count;
  hvl_pos_entry* positions;
  hvl_step_entry tracks[kMaxTracks][kMaxRows];
  hvl_instr* instruments;
  hvl_channel channels[kMaxChannels];
  int32_t pan_left_start;
  int32_t pan_right_start;
  int32_t mix_gain;  // 256 = unity
  uint8_t format_version;
  // What the file was, for hosts; the replay never reads these.
  uint8_t file_format;   // kFileAhx or kFileHvl
  uint8_t file_version;  // the signature's version byte
  uint8_t stereo_separation;
  // Set by hosts only: bit n makes the mixer treat channel n as silent.
  uint32_t muted_channels;
};

inline constexpr uint8_t kFileAhx = 0;
inline constexpr uint8_t kFileHvl = 1;
