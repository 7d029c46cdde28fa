// SPDX-License-Identifier: MIT
// The loader tests' modules.
#pragma once

#include "tests/player/player_fixture.h"

namespace loader {

using namespace quavix::build;

// Small but complete modules of each format, with every field set to a telling value.
inline Module rich_ahx(uint8_t version = 2) {
  Module m;
  m.format = Format::AHX;
  m.version = version;
  m.title = "ahx title";
  m.speed_multiplier = 3;
  m.restart = 1;
  m.rows_per_track = 4;
  // 63 is the largest number six bits can hold. Instrument 33 lies past the three instruments
  // defined below, so the row tells what was stored, not what can be played.
  m.tracks[1] = {{.note = 63, .instrument = 33, .fx = 0xC, .fx_param = 0x40}, {}, {.note = 1, .fx = 0xF, .fx_param = 3}};
  // An instrument without a note, after an empty row, so a reader must not take a missing note for
  // a blank row.
  m.tracks[2] = {{}, {.instrument = 2, .fx = 9, .fx_param = 0xFF}};
  // -128 and 127 are the ends of a signed byte; read as unsigned, -128 would become 128.
  m.positions = {{.track = {1, 2, 0, 1}, .transpose = {0, -1, 12, -128}}, {.track = {2, 2, 2, 2}, .transpose = {127}}};
  m.subsongs = {1, 2};  // 2 is not below the position count: stored as 0
  // In seven bits 0x55 and 0x2A are exact opposites, so a swapped or lost bit in the filter limits
  // shows up.
  Instrument a{.name = "first",
               .volume = 48,
               .wave_length = 5,
               .filter_lower = 0x55,
               .filter_upper = 0x2A,
               .filter_speed = 0x2B,
               .square_lower = 0x10,
               .square_upper = 0xF0,
               .square_speed = 3,
               .vibrato_delay = 7,
               .vibrato_speed = 9,
               .vibrato_depth = 0xC,
               .hard_cut_release = true,
               .hard_cut_frames = 5,
               .envelope = {.a_frames = 2, .a_volume = 64, .d_frames = 3, .d_volume = 32, .s_frames = 4, .r_frames = 5,
                            .r_volume = 1},
               .plist_speed = 6};
  a.plist = {{.note = 60, .fixed = true, .waveform = 3, .fx = {6, 7}, .fx_param = {0x11, 0x22}},
             {.note = 5, .waveform = 4, .fx = {4, 4}, .fx_param = {0x35, 0x0F}}};
  // Has no playlist entries, so a loader must find the third instrument directly after it.
  Instrument b{.name = "second", .plist_speed = 1};
  Instrument c{.name = "third"};
  c.plist = {{.note = 1, .waveform = 1, .fx = {5, 0}}};
  m.instruments = {a, b, c};
  return m;
}

inline Module rich_hvl(uint8_t version = 1) {
  Module m;
  m.format = Format::HVL;
  m.version = version;
  m.title = "hvl title";
  m.channels = 16;
  m.speed_multiplier = 4;
  // 258 needs two bytes and their values differ, so swapped bytes would read as 513. It is still
  // below the 300 positions.
  m.restart = 0x102;
  m.rows_per_track = 3;
  m.mix_gain_percent = 255;
  m.stereo_separation = 2;
  m.tracks[1] = {{.note = 62, .instrument = 200, .fx = 0xE, .fx_param = 0xF1, .fx_b = 0x7, .fx_b_param = 0x80}, {}};
  // The second row holds nothing but the second command's parameter; judging by note, instrument
  // or first command alone would take it for empty.
  m.tracks[3] = {{}, {.fx_b_param = 9}, {.note = 1}};
  // 300 positions do not fit in one byte, so the count needs its high bits too.
  for (int p = 0; p < 300; ++p) {
    Position pos;
    for (int c = 0; c < 16; ++c) {
      // Neighbouring positions start one track further on: position 0 begins 0, 1, 2, 3 and
      // position 1 begins 1, 2, 3, 0. Reading off by one channel therefore shows.
      pos.track.push_back(static_cast<uint8_t>((p + c) % 4));
      // Runs from -8 to 7 across the channels, covering both signs.
      pos.transpose.push_back(static_cast<int8_t>(c - 8));
    }
    m.positions.push_back(pos);
  }
  m.subsongs = {299, 300, 7};  // 300 is past the end: stored as read
  // A playlist speed of 129 would turn negative in a signed byte.
  Instrument a{.name = "hvl instrument", .volume = 64, .wave_length = 2, .plist_speed = 129};
  a.plist = {{.note = 61, .fixed = true, .waveform = 4, .fx = {6, 0xF}, .fx_param = {1, 2}},
             {.note = 0, .waveform = 0, .fx = {7, 0xC}, .fx_param = {0x81, 0x90}}};
  m.instruments = {a};
  return m;
}

}  // namespace loader
