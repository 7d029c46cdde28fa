// SPDX-License-Identifier: MIT
// The eight exported functions: thin forwards to the library's internal operations.
#include "player/interface.h"

#include "player/formats/formats.h"
#include "player/replay/replay.h"
#include "player/song.h"
#include "player/tables.h"

extern "C" {

ZUMBEL_API int32_t hvl_quavix_abi_version(void) { return 1; }

// Builds on every call, without the once-only guard of host::ensure_initialised(), so the caller
// must keep other calls out meanwhile.
ZUMBEL_API void hvl_quavix_init(void) { hvl_build_tables(); }

ZUMBEL_API hvl_song* hvl_quavix_parse(const uint8_t* data, uint32_t size, uint32_t sample_rate, int32_t separation) {
  // Leaves the io to the default argument, whereas host::parse() passes one that collects the
  // messages.
  return hvl_parse(data, size, sample_rate, separation);
}

ZUMBEL_API void hvl_quavix_free(hvl_song* song) { hvl_free(song); }

ZUMBEL_API int32_t hvl_quavix_subsongs(hvl_song* song) { return song->subsong_count; }

ZUMBEL_API int32_t hvl_quavix_song_end(hvl_song* song) { return song->song_ended ? 1 : 0; }

ZUMBEL_API uint32_t hvl_quavix_frames_per_tick(hvl_song* song) { return hvl_frames_per_tick(song); }

ZUMBEL_API void hvl_quavix_decode_frame(hvl_song* song, int16_t* samples) {
  // Right starts one sample after left, and 4 is the step in bytes between stereo frames (two
  // 16-bit samples), which interleaves the two.
  hvl_decode_frame(song, samples, samples + 1, 4);
}

}  // extern "C"
