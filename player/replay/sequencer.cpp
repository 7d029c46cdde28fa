// SPDX-License-Identifier: MIT
// The sequencer tick: rows, per-tick updates, row and position advance, hand-off.
#include "player/replay/replay.h"

namespace {

void load_position(hvl_song* song) {
  const int following = song->position + 1 == song->position_count ? 0 : song->position + 1;
  const hvl_pos_entry& now = song->positions[song->position];
  const hvl_pos_entry& next = song->positions[following];
  for (int i = 0; i < song->channel_count; ++i) {
    hvl_channel& ch = song->channels[i];
    ch.track = now.track[i];
    ch.transpose = now.transpose[i];
    ch.next_track = next.track[i];
  }
  song->load_position = 0;
}

// The row has run out: go to the next row, or to the position a jump or break asked for,
// or on from the last position to the restart position.
void end_row(hvl_song* song) {
  if (!song->break_pending) {
    ++song->row;
    if (song->row < song->rows_per_track) return;
    song->next_position = static_cast<int16_t>(song->position + 1);
    song->next_row = 0;
  }
  song->break_pending = 0;
  song->position = song->next_position;
  song->row = song->next_row;
  // A jump past the end (or below 0 after chained jumps) ends the song like the last position.
  if (song->position >= song->position_count || song->position < 0) {
    song->song_ended = 1;
    song->position = song->restart_position;
  }
  song->next_row = 0;
  song->next_position = 0;
  song->load_position = 1;
}

// What a tick runs: everything, or only what decides where the song goes and when it ends.
// Row commands set the position, speed and end flag; whether a row runs on its tick or later
// depends only on the note-delay fields, which only the row processing and the first step of
// the tick update (the deferred row) touch. The rest of the update and the hand-off shape only
// the sound.
enum class TickParts { everything, rows };

void play_tick(hvl_song* song, TickParts parts) {
  const int channels = song->channel_count;
  if (song->ticks_left == 0) {
    if (song->load_position) load_position(song);
    for (int i = 0; i < channels; ++i) hvl_run_row(song, &song->channels[i]);
    song->ticks_left = song->speed;
  }
  if (parts == TickParts::everything) {
    for (int i = 0; i < channels; ++i) hvl_update_channel(song, &song->channels[i]);
  } else {
    for (int i = 0; i < channels; ++i) hvl_run_deferred_row(song, &song->channels[i]);
  }

  // A speed of 0 makes this 16-bit countdown wrap: the row then lasts 65536 ticks.
  song->ticks_left = static_cast<int16_t>(song->ticks_left - 1);
  if (song->ticks_left == 0) end_row(song);

  if (parts == TickParts::rows) return;
  const double rate = song->sample_rate;
  for (int i = 0; i < channels; ++i) hvl_hand_off(&song->channels[i], rate);
}

}  // namespace

void hvl_play_tick(hvl_song* song) { play_tick(song, TickParts::everything); }

void hvl_play_tick_rows(hvl_song* song) { play_tick(song, TickParts::rows); }

// Whether and when a song ends depends only on the rows it runs, so the length needs the
// reduced tick alone. The channels' sound state is left stale: start the subsong again before
// rendering the song.
int64_t hvl_frames_to_end(hvl_song* song, int64_t max_frames) {
  for (int64_t frame = 1; frame <= max_frames; ++frame) {
    for (int tick = 0; tick < song->speed_multiplier; ++tick) hvl_play_tick_rows(song);
    if (song->song_ended) return frame;
  }
  return -1;
}
