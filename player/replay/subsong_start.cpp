// SPDX-License-Identifier: MIT
// Placing a song at the start of a subsong, and the channel reset that goes with it.
#include <cstring>

#include "player/replay/replay.h"
#include "player/tables.h"

namespace {

// Channels 0, 3, 4, 7, ... start on the left, 1, 2, 5, 6, ... on the right.
constexpr bool is_left_hand(int channel) { return channel % 4 == 0 || channel % 4 == 3; }

}  // namespace

void hvl_reset_channels(hvl_song* song) {
  for (int i = 0; i < kMaxChannels; ++i) {
    hvl_channel& ch = song->channels[i];
    // The reset keeps the instrument, the audio source and the pan that the subsong start set.
    const hvl_instr* instr = ch.instr;
    const int8_t* audio_source = ch.audio_source;
    const int32_t set_pan = ch.set_pan, pan_left = ch.pan_mult_left, pan_right = ch.pan_mult_right;
    std::memset(&ch, 0, sizeof ch);
    ch.instr = instr;
    ch.audio_source = audio_source;
    ch.set_pan = set_pan;
    ch.pan_mult_left = pan_left;
    ch.pan_mult_right = pan_right;
    ch.override_transpose = 1000;
    ch.delta = 1;
    ch.noise_state = 640;
    ch.channel_index = static_cast<uint8_t>(i);
    ch.track_master_volume = 64;
    ch.audio_pointer = ch.voice_buffer;
  }
}

bool hvl_start_subsong(hvl_song* song, uint32_t subsong) {
  if (subsong > song->subsong_count) return false;
  song->position = static_cast<int16_t>(subsong == 0 ? 0 : hvl_subsong_start(song, static_cast<int>(subsong)));
  song->next_position = 0;
  song->speed = 6;
  song->ticks_left = 0;
  song->row = 0;
  song->next_row = 0;
  song->load_position = 1;
  song->break_pending = 0;
  song->song_ended = 0;
  for (int i = 0; i < kMaxChannels; ++i) {
    hvl_channel& ch = song->channels[i];
    const int32_t start = is_left_hand(i) ? song->pan_left_start : song->pan_right_start;
    ch.set_pan = start;
    ch.pan_mult_left = hvl_panning_left[start];
    ch.pan_mult_right = hvl_panning_right[start];
  }
  hvl_reset_channels(song);
  return true;
}
