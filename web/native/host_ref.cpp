// SPDX-License-Identifier: MIT
//
// The native hosts' side of the web tests, through the host interface (player/host.h) as
// quavix-render and the others use it:
//
//   zumbel-host-ref refusals RATE SEPARATION FILE...
//       One line a file: "ok", or the refusal in the hosts' words (host::refusal_text).
//   zumbel-host-ref texts FILE
//       The title and the instrument names as the hosts show them (host::text_utf8), a line each.
//   zumbel-host-ref modules DIR
//       Writes the modules the tests need beyond the conformance set and the demo, made with
//       the module builder:
//   long.hvl       26 minutes in one play (203 positions), for far seeks
//   endless.hvl    3.6 hours in one play at speed 255: a song that does not end within any
//                  cap of the hosts
//   late.hvl       subsong 1 starts near the end and the song restarts from position 0, so
//                  the subsong's first play is shorter than its loop
//   texts.hvl      a UTF-8 title, an instrument name in Latin-1 and one with a control character
//   16ch.hvl       16 channels (tests/support/dense_modules.h)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "player/host.h"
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

int write_modules(const std::string& dir) {
  try {
    b::write_file(dir + "/long.hvl", b::build(long_song()));
    b::write_file(dir + "/endless.hvl", b::build(endless()));
    b::write_file(dir + "/late.hvl", b::build(late_subsong()));
    b::write_file(dir + "/texts.hvl", b::build(texts()));
    b::write_file(dir + "/16ch.hvl", quavix::dense::hvl16());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zumbel-host-ref: %s\n", e.what());
    return 1;
  }
  return 0;
}

zumbel::host::ModuleFile read(const char* path) {
  zumbel::host::ModuleFile file = zumbel::host::read_module_file(path);
  if (!file.error.empty()) {
    std::fprintf(stderr, "zumbel-host-ref: %s: %s\n", path, file.error.c_str());
    std::exit(2);
  }
  return file;
}

int refusals(uint32_t rate, int32_t separation, char** files, int count) {
  for (int i = 0; i < count; ++i) {
    const zumbel::host::ParseResult r = zumbel::host::parse(read(files[i]).bytes, rate, separation);
    std::printf("%s\n", r.song ? "ok" : zumbel::host::refusal_text(r).c_str());
  }
  return 0;
}

int texts(const char* path) {
  const zumbel::host::ParseResult r = zumbel::host::parse(read(path).bytes, 48000, 2);
  if (!r.song) return 1;
  const zumbel::host::Facts facts = zumbel::host::facts(r.song.get());
  std::printf("%s\n", zumbel::host::text_utf8(facts.title).c_str());
  for (const std::string& name : facts.instruments) std::printf("%s\n", zumbel::host::text_utf8(name).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "modules") == 0) return write_modules(argv[2]);
  if (argc >= 4 && std::strcmp(argv[1], "refusals") == 0) {
    return refusals(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)), static_cast<int32_t>(std::atol(argv[3])),
                    argv + 4, argc - 4);
  }
  if (argc == 3 && std::strcmp(argv[1], "texts") == 0) return texts(argv[2]);
  std::fputs("usage: zumbel-host-ref refusals RATE SEPARATION FILE... | texts FILE | modules DIR\n", stderr);
  return 2;
}
