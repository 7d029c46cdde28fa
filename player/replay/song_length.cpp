// Song length without mixing: the sequencer alone decides when the song ends.
#include "player/replay/replay.h"

int64_t hvl_song_length_frames(hvl_song* song, int64_t max_frames) {
  for (int64_t frame = 1; frame <= max_frames; ++frame) {
    for (int tick = 0; tick < song->speed_multiplier; ++tick) hvl_play_irq(song);
    if (song->song_ended) return frame;
  }
  return -1;
}
