// SPDX-License-Identifier: MIT
//
// Writes the modules the web tests need beyond the conformance set and the demo, with the
// module builder:
//   long.hvl       26 minutes in one play (203 positions), for far seeks
//   endless.hvl    3.6 hours in one play at speed 255: a song that does not end within any
//                  cap of the hosts
//   late.hvl       subsong 1 starts near the end and the song restarts from position 0, so
//                  the subsong's first play is shorter than its loop
//   texts.hvl      a UTF-8 title, an instrument name in Latin-1 and one with a control character
//   16ch.hvl       16 channels (tests/support/dense_modules.h)
//
//   zumbel-test-modules DIR
#include <cstdio>
#include <exception>
#include <string>

#include "tests/support/dense_modules.h"
#include "tests/support/module_builder.h"

namespace b = quavix::build;

namespace {

constexpr uint8_t kFxSpeed = 0xF;

// Four channels of a plain tune over `positions` positions of speed 6 (7.68 s each).
b::Module tune(int positions) {
  b::Module m;
  m.title = "tune";
  m.instruments = quavix::dense::instruments(b::Format::HVL);
  for (int t = 1; t <= 2; ++t) {
    std::vector<b::Row> rows(64);
    for (int r = 0; r < 64; r += 4) {
      rows[r] = {.note = static_cast<uint8_t>(13 + (r * 5 + t * 7) % 30), .instrument = static_cast<uint8_t>(t)};
    }
    m.tracks[t] = rows;
  }
  for (int p = 0; p < positions; ++p) {
    m.positions.push_back({.track = {1, 2, 1, 2}, .transpose = {0, 0, static_cast<int8_t>(p % 5), 12}});
  }
  return m;
}

b::Module long_song() {
  b::Module m = tune(203);
  m.title = "long";
  return m;
}

b::Module endless() {
  b::Module m = tune(40);
  m.title = "endless";
  m.tracks[3] = std::vector<b::Row>(64);
  m.tracks[3][0] = {.fx = kFxSpeed, .fx_param = 255};
  m.positions[0].track[3] = 3;
  return m;
}

b::Module late_subsong() {
  b::Module m = tune(8);
  m.title = "late";
  m.restart = 0;
  m.subsongs = {6};
  return m;
}

b::Module texts() {
  b::Module m = tune(1);
  m.title = "\xC3\x9C" "berfahrt \xE2\x99\xAA";  // "Überfahrt ♪" in UTF-8
  m.instruments[0].name = "na\xEFve";            // "naïve" in Latin-1
  m.instruments[1].name = "bell\x07" "ring";      // a control character
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: zumbel-test-modules DIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  try {
    b::write_file(dir + "/long.hvl", b::build(long_song()));
    b::write_file(dir + "/endless.hvl", b::build(endless()));
    b::write_file(dir + "/late.hvl", b::build(late_subsong()));
    b::write_file(dir + "/texts.hvl", b::build(texts()));
    b::write_file(dir + "/16ch.hvl", quavix::dense::hvl16());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zumbel-test-modules: %s\n", e.what());
    return 1;
  }
  return 0;
}
