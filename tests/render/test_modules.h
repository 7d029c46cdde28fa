// SPDX-License-Identifier: MIT
// Modules with known contents for the quavix-render tests.
#pragma once

#include <vector>

#include "tests/support/module_builder.h"

namespace quavix::render::testing {

using build::Module;

// HVL, 6 channels, speed multiplier 2, three positions of 16 rows at speed 6 (48 frames per
// position), restart at position 1, subsongs starting at positions 1 and 2.
// One play of the main song: 3 * 16 * 6 / 2 = 144 frames.
inline Module known_hvl() {
  Module m;
  m.title = "Known Title";
  m.channels = 6;
  m.speed_multiplier = 2;
  m.rows_per_track = 16;
  m.restart = 1;
  m.tracks[1] = {{.note = 25, .instrument = 1}, {}, {}, {}, {.note = 30, .instrument = 2}};
  m.tracks[2] = {{.note = 37, .instrument = 2, .fx = 0x7, .fx_param = 0x40}};
  m.tracks[4] = {{.note = 13, .instrument = 1}};
  m.positions = {{.track = {1, 2, 0, 0, 0, 1}}, {.track = {2, 1, 4}}, {.track = {4, 4, 1, 2}}};
  m.subsongs = {1, 2};
  m.instruments = {
      {.name = "alpha", .plist = {{.note = 1, .waveform = 2}}},
      {.name = "beta", .square_lower = 8, .square_upper = 40, .square_speed = 1,
       .plist = {{.note = 1, .waveform = 3, .fx = {4, 0}, .fx_param = {0, 0}}}},
  };
  return m;
}
inline constexpr int kKnownPlayFrames = 144;

// AHX, version 1, two positions of 8 rows at speed 6: 96 frames, restart 0.
inline Module known_ahx() {
  Module m;
  m.format = build::Format::AHX;
  m.title = "ahx song";
  m.rows_per_track = 8;
  m.tracks[1] = {{.note = 25, .instrument = 1}, {}, {.note = 32, .instrument = 1}};
  m.positions = {{.track = {1, 0, 0, 1}}, {.track = {0, 1, 1, 0}}};
  m.instruments = {{.name = "saw", .plist = {{.note = 1, .waveform = 2}}}};
  return m;
}
inline constexpr int kAhxPlayFrames = 96;

// One position at speed 255: 16 * 255 / 2 = 2040 frames, almost 41 seconds.
inline Module slow_hvl() {
  Module m = known_hvl();
  m.subsongs.clear();
  m.tracks[3] = {{.note = 25, .instrument = 1, .fx = 0xF, .fx_param = 0xFF}};
  m.positions = {{.track = {3}}};
  return m;
}

// 31 positions like slow_hvl's: 21:04.8, longer than the 20 minutes after which every host
// takes a song for one that never ends (what the safety cap is for).
inline Module endless_hvl() {
  Module m = slow_hvl();
  m.positions.assign(31, m.positions[0]);
  return m;
}

}  // namespace quavix::render::testing
