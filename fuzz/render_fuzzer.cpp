// SPDX-License-Identifier: MIT
// Takes a sample rate, a frame count and a stereo separation from the first two bytes (see
// render_input.h), parses the rest and renders up to 320 frames, checking after every call that nothing was
// written past 2 x frames_per_tick samples and that the song-end flag is 0 or 1 and stays 1.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "fuzz/render_input.h"
#include "player/interface.h"

namespace {

// Mixed stereo frames per input: high rates get fewer calls so every input stays cheap.
constexpr uint32_t frame_budget = 4000;
constexpr size_t guard_samples = 32;
constexpr int16_t guard = 0x5A3C;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quavix::fuzz::set_up();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using quavix::fuzz::finding;
  quavix::fuzz::RenderInput in{};
  if (!quavix::fuzz::split_render_input(data, size, in) || in.module_size > UINT32_MAX) return 0;
  hvl_song* song = hvl_quavix_parse(in.module, static_cast<uint32_t>(in.module_size), in.sample_rate, in.separation);
  if (!song) return 0;

  const uint32_t frames = hvl_quavix_frames_per_tick(song);
  if (frames < 1 || frames > in.sample_rate / 50 || frames + 3 < in.sample_rate / 50)
    finding("frames per tick", frames);
  std::vector<int16_t> buffer(2 * size_t{frames} + guard_samples, guard);
  const int calls = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(in.frames), 1 + frame_budget / frames));
  int32_t ended = 0;
  for (int call = 0; call < calls; ++call) {
    hvl_quavix_decode_frame(song, buffer.data());
    for (size_t i = 2 * size_t{frames}; i < buffer.size(); ++i)
      if (buffer[i] != guard) finding("sample written past the buffer, index", static_cast<long>(i));
    const int32_t end = hvl_quavix_song_end(song);
    if (end != 0 && end != 1) finding("song end flag", end);
    if (ended && !end) finding("song end flag fell back to 0 on call", call);
    ended = end;
    if (hvl_quavix_frames_per_tick(song) != frames) finding("frames per tick changed on call", call);
  }
  hvl_quavix_free(song);
  return 0;
}
