// SPDX-License-Identifier: MIT
// Dense test modules: every channel sounds on every tick, with a mix of waveforms, filter and
// square modulation, vibrato and (in HVL) ring modulation. Used by the mixer and song-length
// tests and by the benchmarks, so the identity proofs and the speed figures cover the same
// material.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/module_builder.h"

namespace quavix::dense {

namespace b = quavix::build;

// Instruments 1..5: triangle with filter sweep, sawtooth with vibrato, square with pulse-width
// sweep, noise, and (HVL only) a triangle ring-modulated by a sawtooth that follows the note.
inline std::vector<b::Instrument> instruments(b::Format format) {
  std::vector<b::Instrument> in;
  auto first = [](uint8_t waveform, uint8_t cmd = 0, uint8_t param = 0) {
    return b::PlistEntry{.note = 1, .waveform = waveform, .fx = {cmd, 0}, .fx_param = {param, 0}};
  };
  in.push_back({.name = "tri filter", .wave_length = 3, .filter_lower = 8, .filter_upper = 56,
                .filter_speed = 2, .plist = {first(1, 4, 0x10)}});
  in.push_back({.name = "saw vib", .wave_length = 4, .vibrato_delay = 2, .vibrato_speed = 5,
                .vibrato_depth = 6, .plist = {first(2)}});
  in.push_back({.name = "square pwm", .wave_length = 5, .square_lower = 0x10, .square_upper = 0x70,
                .square_speed = 1, .plist = {first(3, 4, 0x01)}});
  in.push_back({.name = "noise", .volume = 48, .wave_length = 2, .plist = {first(4)}});
  if (format == b::Format::HVL) {
    b::PlistEntry ring = first(1, 8, 0x8D);  // sawtooth ring, an octave above the note
    in.push_back({.name = "ring", .wave_length = 3, .plist = {ring}});
  }
  return in;
}

// A module of `channels` channels (4 for AHX, up to 16 for HVL) whose channels each strike a
// new note every other row, cycling through the instruments, over four positions.
inline b::Module module(b::Format format, int channels) {
  b::Module m;
  m.format = format;
  m.title = "dense";
  m.channels = channels;
  m.instruments = instruments(format);
  const int instrument_count = static_cast<int>(m.instruments.size());
  for (int ch = 0; ch < channels; ++ch) {
    std::vector<b::Row> rows(64);
    for (int r = 0; r < 64; r += 2) {
      rows[r].note = static_cast<uint8_t>(13 + (r * 7 + ch * 5) % 36);
      rows[r].instrument = static_cast<uint8_t>(1 + (ch + r / 8) % instrument_count);
    }
    m.tracks[ch + 1] = rows;
  }
  const int8_t transposes[4] = {0, 3, 5, -2};
  for (int p = 0; p < 4; ++p) {
    b::Position pos;
    for (int ch = 0; ch < channels; ++ch) {
      pos.track.push_back(static_cast<uint8_t>(ch + 1));
      pos.transpose.push_back(transposes[p]);
    }
    m.positions.push_back(pos);
  }
  return m;
}

inline std::vector<uint8_t> ahx4() { return b::build(module(b::Format::AHX, 4)); }
inline std::vector<uint8_t> hvl16() { return b::build(module(b::Format::HVL, 16)); }

}  // namespace quavix::dense
