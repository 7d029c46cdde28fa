// SPDX-License-Identifier: MIT
// Parses any input as a module and frees the song again. libFuzzer hands over an exact-size
// heap copy, so AddressSanitizer flags any read past the image's end.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_common.h"
#include "player/interface.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quavix::fuzz::set_up();
  hvl_quavix_free(hvl_quavix_parse(nullptr, 0, 44100, 2));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using quavix::fuzz::finding;
  if (size > UINT32_MAX) return 0;
  hvl_song* song = hvl_quavix_parse(data, static_cast<uint32_t>(size), 44100, 2);
  if (!song) return 0;
  const int32_t subsongs = hvl_quavix_subsongs(song);
  if (subsongs < 0 || subsongs > 255) finding("subsong count out of range", subsongs);
  if (hvl_quavix_song_end(song) != 0) finding("song end set right after the parse", hvl_quavix_song_end(song));
  const uint32_t frames = hvl_quavix_frames_per_tick(song);
  if (frames < 879 || frames > 882) finding("frames per tick at 44100 Hz", frames);
  hvl_quavix_free(song);
  return 0;
}
