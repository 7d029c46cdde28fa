// SPDX-License-Identifier: MIT
// What the playback tests share: a small builder module with one playing channel, played a
// known number of ticks and checked in a table of cases.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/player/player_fixture.h"

using PlaybackTest = PlayerTest;

namespace playback {

using quavix::build::Format;
using quavix::build::Instrument;
using quavix::build::Module;
using quavix::build::PlistEntry;
using quavix::build::Row;

// A plain instrument: full volume, a sawtooth, its note played as written.
inline Instrument plain(std::vector<PlistEntry> plist = {{.note = 1, .waveform = 2}}) {
  return Instrument{.name = "plain", .plist = std::move(plist)};
}

// One position of four channels; channel 0 plays track 1, the others track 0 (empty).
inline Module scene(std::vector<Row> rows, std::vector<Instrument> instruments = {plain()},
                    Format format = Format::HVL) {
  Module m{.format = format, .rows_per_track = 16};
  m.tracks[1] = std::move(rows);
  m.positions = {{.track = {1, 0, 0, 0}, .transpose = {0, 0, 0, 0}}};
  m.instruments = std::move(instruments);
  return m;
}

inline Module with_rows(Module m, uint8_t rows) {
  m.rows_per_track = rows;
  return m;
}

inline SongPtr played(const Module& m, int n, uint32_t rate = 44100) {
  Loaded r = load(m, rate);
  EXPECT_TRUE(r.song) << r.output;
  if (r.song) ticks(r.song.get(), n);
  return std::move(r.song);
}

inline const Row kNote{.note = 25, .instrument = 1};
inline Row note_with(uint8_t fx, uint8_t param) { return {.note = 25, .instrument = 1, .fx = fx, .fx_param = param}; }

struct Case {
  std::string what;
  Module module;
  int ticks;
  std::function<void(const hvl_song&, const hvl_channel&)> check;
};

inline void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SongPtr song = played(c.module, c.ticks);
    if (song) c.check(*song, song->channels[0]);
  }
}

}  // namespace playback
