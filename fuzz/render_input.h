// SPDX-License-Identifier: MIT
// How the render fuzzer reads its input: one byte choosing the sample rate (low 4 bits) and
// the number of frames to render (high 4 bits), one byte of stereo separation, then the
// module image. Shared with the regression test, which replays
// saved inputs the same way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quavix::fuzz {

struct RenderInput {
  uint32_t sample_rate;
  int32_t separation;  // -128..127: values outside 0..4 exercise the clamping
  int frames;          // decode calls: 20..320
  const uint8_t* module;
  size_t module_size;
};

// Mostly low rates, so a few hundred frames stay cheap; the edges around the smallest
// accepted rate (200 Hz, or 50 Hz x the speed multiplier per tick) and the usual host rates.
inline constexpr uint32_t render_rates[16] = {0,    49,   50,    199,   200,   201,   250,   401,
                                              1000, 4000, 8000, 11025, 22050, 44100, 48000, 96000};

inline constexpr size_t render_header_size = 2;

inline bool split_render_input(const uint8_t* data, size_t size, RenderInput& out) {
  if (size < render_header_size) return false;
  out.sample_rate = render_rates[data[0] & 0x0F];
  out.frames = 20 * (1 + (data[0] >> 4));
  out.separation = static_cast<int8_t>(data[1]);
  out.module = data + render_header_size;
  out.module_size = size - render_header_size;
  return true;
}

}  // namespace quavix::fuzz
