// SPDX-License-Identifier: MIT
//
// Writes the modules the quavix-play tests play into a directory:
//   tune.hvl   HVL, 4 channels, 4 positions of 16 rows (about 7.7 s a play), restart at 1,
//              subsongs from positions 1 and 2
//   tune.ahx   AHX, 2 positions of 16 rows (about 3.8 s), restart at 0
//   solo.hvl   HVL, 4 channels of which only channel 1 sounds
//   untitled.ahx  tune.ahx without a title
//   bad.hvl    an HVL signature and nothing a player can use
//   endless.hvl  the dense 16-channel module over 1000 positions at speed 1: a row every tick,
//              21:20 a play, past the 20-minute cap, so to the player it never ends (and
//              measuring it to the cap, every row of every channel, takes a while)
#include <cstdio>
#include <exception>
#include <string>

#include "tests/support/dense_modules.h"
#include "tests/support/module_builder.h"

namespace {

using namespace quavix::build;

std::vector<Instrument> instruments() {
  return {
      {.name = "saw", .plist = {{.note = 1, .waveform = 2}}},
      {.name = "square", .square_lower = 8, .square_upper = 40, .square_speed = 2,
       .plist = {{.note = 1, .waveform = 3}}},
  };
}

Module tune_hvl() {
  Module m;
  m.title = "Test Tune";
  m.rows_per_track = 16;
  m.restart = 1;
  m.tracks[1] = {{.note = 25, .instrument = 1}, {}, {}, {}, {.note = 28, .instrument = 1}, {}, {}, {},
                 {.note = 32, .instrument = 1}, {}, {}, {}, {.note = 30, .instrument = 1}};
  m.tracks[2] = {{.note = 13, .instrument = 2}, {}, {}, {}, {}, {}, {}, {}, {.note = 20, .instrument = 2}};
  m.tracks[3] = {{.note = 37, .instrument = 1}, {}, {.note = 35, .instrument = 1}, {}, {.note = 33, .instrument = 1}};
  m.positions = {{.track = {1, 2, 0, 0}}, {.track = {2, 1, 3, 0}}, {.track = {3, 2, 1, 0}}, {.track = {1, 3, 2, 0}}};
  m.subsongs = {1, 2};
  m.instruments = instruments();
  return m;
}

Module tune_ahx() {
  Module m;
  m.format = Format::AHX;
  m.version = 1;
  m.title = "ahx tune";
  m.rows_per_track = 16;
  m.tracks[1] = {{.note = 25, .instrument = 1}, {}, {}, {}, {.note = 32, .instrument = 2}, {}, {}, {},
                 {.note = 29, .instrument = 1}};
  m.tracks[2] = {{.note = 13, .instrument = 2}, {}, {}, {}, {}, {}, {}, {}, {.note = 17, .instrument = 2}};
  m.positions = {{.track = {1, 2, 0, 1}}, {.track = {2, 1, 1, 0}}};
  m.instruments = instruments();
  return m;
}

Module solo_hvl() {
  Module m;
  m.title = "solo";
  m.rows_per_track = 16;
  m.tracks[1] = {{.note = 25, .instrument = 1}, {}, {}, {}, {.note = 30, .instrument = 2}, {}, {}, {},
                 {.note = 27, .instrument = 1}};
  m.positions = {{.track = {1}}, {.track = {1}}, {.track = {1}}};
  m.instruments = instruments();
  return m;
}

Module endless_hvl() {
  Module m = quavix::dense::module(Format::HVL, 16);
  m.title = "endless";
  std::vector<Row> first = m.tracks[1];
  first[0].fx = 0xF;  // speed 1
  first[0].fx_param = 1;
  m.tracks[17] = first;
  m.positions.front().track[0] = 17;
  while (m.positions.size() < 1000) m.positions.push_back(m.positions[1 + m.positions.size() % 3]);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_test_modules DIRECTORY\n");
    return 2;
  }
  const std::string dir = argv[1];
  try {
    write_file(dir + "/tune.hvl", build(tune_hvl()));
    write_file(dir + "/tune.ahx", build(tune_ahx()));
    write_file(dir + "/solo.hvl", build(solo_hvl()));
    write_file(dir + "/bad.hvl", {'H', 'V', 'L', 1, 0, 0, 0, 0});
    write_file(dir + "/endless.hvl", build(endless_hvl()));
    Module untitled = tune_ahx();
    untitled.title.clear();
    write_file(dir + "/untitled.ahx", build(untitled));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_test_modules: %s\n", e.what());
    return 1;
  }
  return 0;
}
