// SPDX-License-Identifier: MIT
// Song length without mixing. Whether and when a song ends depends only on the sequencer and
// the rows it runs (with those a note delay defers); the rest of the tick update, the hand-off
// and the mixer only shape the sound, so they are skipped. The channels' sound state is left
// stale: start the subsong again before rendering the song.
#include "player/replay/replay.h"

int64_t hvl_song_length_frames(hvl_song* song, int64_t max_frames) {
  for (int64_t frame = 1; frame <= max_frames; ++frame) {
    for (int tick = 0; tick < song->speed_multiplier; ++tick) hvl_play_irq_rows_only(song);
    if (song->song_ended) return frame;
  }
  return -1;
}
