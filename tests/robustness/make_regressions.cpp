// SPDX-License-Identifier: MIT
// Writes the builder-made regression inputs of tests/robustness/regressions/:
//   robust_make_regressions <dir>
// Each is a small module that takes one rejection or one edge of the player, where a plausible
// fault reads out of bounds, divides by zero, loops or breaks a promise of the interface. The
// files are committed; they are fixed inputs, so this program is run again only to add new
// ones (it rewrites the old ones with the same bytes while the builder writes the same files).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/module_builder.h"

namespace {

namespace fs = std::filesystem;
namespace b = quavix::build;

struct Input {
  std::string name;
  std::vector<uint8_t> bytes;
};

const b::Row kNote{.note = 25, .instrument = 1};

// One position of four channels; channel 0 plays `rows` as track 1.
b::Module scene(b::Format format, std::vector<b::Row> rows, std::vector<b::Instrument> instruments = {}) {
  b::Module m{.format = format, .title = "regression", .rows_per_track = 16};
  m.tracks[1] = std::move(rows);
  m.positions = {{.track = {1, 0, 0, 0}}};
  m.instruments = instruments.empty() ? std::vector<b::Instrument>{{.name = "lead", .plist = {{.note = 1, .waveform = 2}}}}
                                      : std::move(instruments);
  return m;
}

b::Module plain(b::Format format) { return scene(format, {kNote, {}, {.note = 30, .instrument = 1}}); }

template <typename Change>
b::Module changed(b::Module m, Change change) {
  change(m);
  return m;
}

std::vector<uint8_t> cut(const b::Module& m, size_t (*where)(const b::Layout&)) {
  b::Layout layout;
  std::vector<uint8_t> bytes = b::build(m, &layout);
  bytes.resize(where(layout));
  return bytes;
}

// A render fuzzer input: rate choice and frame count in byte 0, separation in byte 1.
std::vector<uint8_t> render_input(uint8_t rate_and_frames, uint8_t separation, const std::vector<uint8_t>& module) {
  std::vector<uint8_t> out = {rate_and_frames, separation};
  out.insert(out.end(), module.begin(), module.end());
  return out;
}

std::vector<Input> refused() {
  using F = b::Format;
  const b::Instrument long_list{.name = "list", .plist = {{.note = 1, .waveform = 2}, {.note = 2}, {.note = 3}}};
  return {
      {"parse-refused-signature-hxl", b::build(changed(plain(F::HVL), [](b::Module& m) { m.raw.signature = "HXL"; }))},
      {"parse-refused-signature-tax", b::build(changed(plain(F::AHX), [](b::Module& m) { m.raw.signature = "TAX"; }))},
      {"parse-refused-ahx-version-3", b::build(changed(plain(F::AHX), [](b::Module& m) { m.version = 3; }))},
      {"parse-refused-hvl-version-2", b::build(changed(plain(F::HVL), [](b::Module& m) { m.version = 2; }))},
      {"parse-refused-ahx-header-13-bytes", cut(plain(F::AHX), [](const b::Layout&) -> size_t { return 13; })},
      {"parse-refused-hvl-header-15-bytes", cut(plain(F::HVL), [](const b::Layout&) -> size_t { return 15; })},
      {"parse-refused-positions-1001",
       b::build(changed(plain(F::AHX), [](b::Module& m) { m.raw.position_count = 1001; }))},
      {"parse-refused-positions-0", b::build(changed(plain(F::HVL), [](b::Module& m) { m.raw.position_count = 0; }))},
      {"parse-refused-rows-65", b::build(changed(plain(F::HVL), [](b::Module& m) { m.raw.rows_per_track = 65; }))},
      {"parse-refused-instruments-65",
       b::build(changed(plain(F::AHX), [](b::Module& m) { m.raw.instrument_count = 65; }))},
      {"parse-refused-hvl-channels-17", b::build(changed(plain(F::HVL), [](b::Module& m) { m.raw.channel_field = 13; }))},
      {"parse-refused-ahx-cut-in-tracks",
       cut(plain(F::AHX), [](const b::Layout& l) { return l.track_starts.back() + 4; })},
      {"parse-refused-hvl-cut-in-a-row", cut(plain(F::HVL), [](const b::Layout& l) { return l.track_starts.back() + 2; })},
      {"parse-refused-hvl-cut-in-the-list",
       cut(scene(F::HVL, {kNote}, {long_list}), [](const b::Layout& l) { return l.instruments_end - 3; })},
      {"parse-refused-ahx-cut-in-the-list",
       cut(scene(F::AHX, {kNote}, {long_list}), [](const b::Layout& l) { return l.instruments_end - 1; })},
      {"parse-refused-list-length-255",
       b::build(changed(plain(F::HVL), [](b::Module& m) { m.instruments[0].raw_plist_length = 255; }))},
      // Rate 49 Hz gives no frame per tick; 199 Hz none at four ticks a frame.
      {"render-refused-rate-49", render_input(0x01, 2, b::build(plain(F::HVL)))},
      {"render-refused-rate-199-speed-x4",
       render_input(0x03, 2, b::build(changed(plain(F::AHX), [](b::Module& m) { m.speed_multiplier = 4; })))},
  };
}

std::vector<Input> edges() {
  using F = b::Format;
  const b::Instrument hard_cut{.name = "cut", .hard_cut_release = true, .hard_cut_frames = 2,
                               .plist = {{.note = 1, .waveform = 2}}};
  std::vector<Input> out;
  auto add = [&](std::string name, const b::Module& m) { out.push_back({std::move(name), b::build(m)}); };

  // D64 on 64 rows names row 64, one past the row array.
  add("parse-d64-on-64-rows", changed(scene(F::HVL, {{.note = 25, .instrument = 1, .fx = 0xD, .fx_param = 0x64}}),
                                      [](b::Module& m) { m.rows_per_track = 64; }));
  // Speed 0 makes the hard cut's release 0 ticks long: its step must not divide by it.
  add("parse-hard-cut-after-f00", scene(F::HVL, {{.note = 25, .instrument = 1, .fx = 0xF}, kNote}, {hard_cut}));
  add("parse-ahx-hard-cut-after-f00", scene(F::AHX, {{.note = 25, .instrument = 1, .fx = 0xF}, kNote}, {hard_cut}));
  // The look-ahead across the position end reads the next position's track.
  add("parse-hard-cut-over-the-position-end", changed(scene(F::HVL, {{}, {}, {}, kNote}, {hard_cut}), [](b::Module& m) {
        m.rows_per_track = 4;
        m.tracks[2] = {kNote};
        m.positions.push_back({.track = {2, 0, 0, 0}});
      }));
  // A delay still pending when the next rows are read (channel 1 shortens the row) runs row 6
  // again: its B01 becomes 101.
  add("parse-note-delay-pending-across-rows",
      changed(scene(F::HVL, {{.note = 25, .instrument = 1, .fx = 0xE, .fx_param = 0xD5}, {}, {.fx = 0xB, .fx_param = 1}}),
              [](b::Module& m) {
                m.tracks[2] = {{.fx = 0xF, .fx_param = 2}};
                m.positions[0].track[1] = 2;
                m.positions.push_back({.track = {1, 2, 0, 0}});
              }));
  // 0 then B99 on two channels: 99999, negative in 16 bits.
  add("parse-jump-chain-negative",
      changed(scene(F::HVL, {{.fx = 0, .fx_param = 0x09, .fx_b = 0xB, .fx_b_param = 0x99}}), [](b::Module& m) {
        m.tracks[2] = {{.fx = 0xB, .fx_param = 0x99}};
        m.positions[0].track[1] = 2;
      }));
  add("parse-jump-past-the-end", scene(F::AHX, {{.note = 25, .instrument = 1, .fx = 0xB, .fx_param = 0x99}}));
  // Tracks above the highest stored one read as empty rows.
  add("parse-track-above-the-highest", changed(plain(F::HVL), [](b::Module& m) {
        m.positions = {{.track = {255, 254, 1, 200}}};
        m.highest_track = 1;
      }));
  add("parse-rows-0", changed(plain(F::HVL), [](b::Module& m) {
        m.rows_per_track = 0;
        m.tracks.clear();
        m.positions = {{}, {}};
      }));
  add("parse-restart-0xffff", changed(plain(F::AHX), [](b::Module& m) { m.restart = 0xFFFF; }));
  add("parse-subsong-past-the-end", changed(plain(F::HVL), [](b::Module& m) { m.subsongs = {500, 0}; }));
  add("parse-names-past-the-end", changed(plain(F::AHX), [](b::Module& m) { m.raw.name_block_offset = 0xFFFF; }));
  add("parse-name-unterminated", changed(plain(F::HVL), [](b::Module& m) { m.raw.terminate_last_name = false; }));
  // Notes and transposes beyond the period table, from the row and from the list.
  add("parse-notes-above-60",
      changed(scene(F::AHX, {{.note = 63, .instrument = 1}, {.note = 1, .instrument = 1}},
                    {{.name = "high", .plist = {{.note = 63, .fixed = true, .waveform = 2}, {.note = 63, .waveform = 1}}}}),
              [](b::Module& m) { m.positions = {{.track = {1, 1, 1, 1}, .transpose = {127, -128, 60, -60}}}; }));
  // Wave lengths 6 and 7 and waveforms 5..7 fit their fields but not the tables.
  add("parse-wave-length-7-waveform-7",
      scene(F::HVL, {kNote, {.note = 40, .instrument = 2}},
            {{.name = "w7", .wave_length = 7, .plist = {{.note = 1, .waveform = 7}, {.waveform = 4}, {.waveform = 5}}},
             {.name = "w6", .wave_length = 6, .plist = {{.note = 1, .waveform = 3}}}}));
  add("parse-list-jump-past-the-end",
      scene(F::HVL, {kNote},
            {{.name = "jump", .plist_speed = 128, .plist = {{.note = 1, .waveform = 2, .fx = {5, 5}, .fx_param = {0xFF, 0}}}}}));
  // The row's slide takes the ring period past 16 bits on tick 126, and the slide itself wraps.
  add("parse-ring-period-past-16-bits",
      scene(F::HVL, {{.note = 25, .instrument = 1, .fx = 2, .fx_param = 0xFF, .fx_b = 0xF, .fx_b_param = 0xFF}},
            {{.name = "ring", .plist = {{.note = 1, .waveform = 2, .fx = {8, 7}, .fx_param = {0x81, 0x3C}}}}}));
  // Square position 255 on the longest wave: the pulse index comes out negative.
  add("parse-square-position-255",
      scene(F::HVL, {{.note = 25, .instrument = 1, .fx = 9, .fx_param = 0xFF}},
            {{.name = "square", .wave_length = 5, .square_lower = 0, .square_upper = 0xFF, .square_speed = 1,
              .plist = {{.note = 1, .waveform = 3, .fx = {4, 0}, .fx_param = {0x0F, 0}}}}}));
  // Filter limits outside 1..63 are never met: the position runs into the clamp.
  add("parse-filter-limits-out-of-range",
      scene(F::HVL, {{.note = 25, .instrument = 1, .fx = 4, .fx_param = 0x7F}},
            {{.name = "filter", .filter_lower = 127, .filter_upper = 0, .filter_speed = 0,
              .plist = {{.note = 1, .waveform = 4, .fx = {4, 0}, .fx_param = {0xF0, 0}}}}}));
  // E-C0 lets a cut that the look-ahead armed fire at once.
  add("parse-ec0-fires-an-armed-cut",
      scene(F::AHX, {{.note = 25, .instrument = 1, .fx = 0xE, .fx_param = 0xD4}, {.note = 25, .instrument = 1, .fx = 0xE,
                                                                                   .fx_param = 0xC0}},
            {{.name = "cut", .hard_cut_frames = 1, .plist = {{.note = 1, .waveform = 2}}}}));
  // With no attack the decay drives the envelope below 0.
  add("parse-negative-envelope",
      scene(F::HVL, {kNote},
            {{.name = "fall", .envelope = {.a_frames = 0, .a_volume = 64, .d_frames = 4, .d_volume = 32, .s_frames = 0,
                                           .r_frames = 0, .r_volume = 0},
              .plist = {{.note = 1, .waveform = 2}}}}));
  // The smallest rate that gives four ticks a frame one frame each.
  out.push_back({"render-rate-200-speed-x4",
                 render_input(0xF4, 0x80, b::build(changed(plain(F::HVL), [](b::Module& m) { m.speed_multiplier = 4; })))});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: robust_make_regressions <regressions dir>\n");
    return 2;
  }
  const fs::path dir = argv[1];
  fs::create_directories(dir);
  size_t count = 0;
  for (const auto& group : {refused(), edges()})
    for (const Input& input : group) {
      b::write_file((dir / input.name).string(), input.bytes);
      ++count;
    }
  std::printf("%zu regression inputs in %s\n", count, dir.string().c_str());
  return 0;
}
