// SPDX-License-Identifier: MIT
//
// Writes the builder modules the GStreamer tests play into a directory:
//   known.hvl, known.ahx   short modules of both formats (the HVL one has two subsongs)
//   ten-minutes.hvl        a song of 10:12, for seeking far into it
//   multiplier-4.hvl       a 200 Hz player: 880 samples per call at 44100 Hz, not 882
//   counts.hvl             a header whose counts are out of range (refused with them named)
//   cut-NNNN.hvl/.ahx      the known modules cut short at each boundary between their parts
//   library.tsv            for each of the two above, what the library says when loading it
//                          (its lines joined by "; "; empty when it loads)
#include <cstdio>
#include <fstream>
#include <string>

#include "player/host.h"

#include "tests/render/test_modules.h"
#include "tests/support/module_builder.h"

namespace {

using namespace quavix::build;

// Fifteen positions of 16 rows at speed 255 with a speed multiplier of 2: 15 * 2040 frames.
Module ten_minutes() {
  Module m = quavix::render::testing::known_hvl();
  m.title = "Ten Minutes";
  m.subsongs.clear();
  m.tracks[3] = {{.note = 25, .instrument = 1, .fx = 0xF, .fx_param = 0xFF}, {}, {}, {},
                 {.note = 30, .instrument = 2}, {}, {}, {},
                 {.note = 37, .instrument = 1}, {}, {}, {},
                 {.note = 20, .instrument = 2}};
  m.tracks[5] = {{.note = 13, .instrument = 2}, {}, {}, {}, {}, {}, {}, {}, {.note = 18, .instrument = 1}};
  m.positions.clear();
  for (int k = 0; k < 15; ++k) {
    m.positions.push_back({.track = {3, 5, 3, 0, 5, 0}, .transpose = {static_cast<int8_t>(k), static_cast<int8_t>(-k)}});
  }
  return m;
}

Module out_of_range_counts() {
  Module m{.positions = {{}}, .instruments = {}};
  m.raw.position_count = 1991;
  m.raw.rows_per_track = 24;
  m.raw.instrument_count = 8;
  return m;
}

std::string library_says(const std::vector<uint8_t>& bytes) {
  std::string message = zumbel::host::parse(bytes, 48000, 2).message;
  for (size_t at = 0; (at = message.find('\n', at)) != std::string::npos;) message.replace(at, 1, "; ");
  return message;
}

void write_checked(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes,
                   std::ofstream& manifest) {
  write_file(dir + "/" + name, bytes);
  manifest << name << '\t' << library_says(bytes) << '\n';
}

void write_cuts(const std::string& dir, const Module& module, const char* extension, std::ofstream& manifest) {
  Layout layout;
  const std::vector<uint8_t> whole = build(module, &layout);
  for (size_t at : layout.boundaries()) {
    if (at == 0 || at >= whole.size()) continue;
    char name[64];
    std::snprintf(name, sizeof name, "cut-%04zu.%s", at, extension);
    write_checked(dir, name, {whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(at)}, manifest);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  write_file(dir + "/known.hvl", build(quavix::render::testing::known_hvl()));
  write_file(dir + "/known.ahx", build(quavix::render::testing::known_ahx()));
  write_file(dir + "/ten-minutes.hvl", build(ten_minutes()));
  Module fast = quavix::render::testing::known_hvl();
  fast.speed_multiplier = 4;
  write_file(dir + "/multiplier-4.hvl", build(fast));
  std::ofstream manifest(dir + "/library.tsv");
  write_checked(dir, "counts.hvl", build(out_of_range_counts()), manifest);
  write_cuts(dir, quavix::render::testing::known_hvl(), "hvl", manifest);
  write_cuts(dir, quavix::render::testing::known_ahx(), "ahx", manifest);
  return manifest.good() ? 0 : 1;
}
