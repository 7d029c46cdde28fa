// SPDX-License-Identifier: MIT
// The song length found without mixing must be the decode call after which a full render first
// reports the song's end, and leave the sequencer where the render leaves it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "player/interface.h"
#include "player/replay/replay.h"
#include "tests/support/dense_modules.h"
#include "tests/support/module_builder.h"

namespace {

namespace b = quavix::build;

struct LengthCase {
  std::string name;
  b::Module module;
  int64_t max_frames;
  int64_t want;  // frames, or -1: no end within max_frames
};

// Two positions over one short track; `row_fx` puts commands on channel 0's track.
b::Module two_positions(int speed_multiplier, std::vector<std::pair<int, b::Row>> row_fx = {}, int track_of_fx = 1) {
  b::Module m = quavix::dense::module(b::Format::HVL, 4);
  m.speed_multiplier = speed_multiplier;
  m.rows_per_track = 16;
  for (auto& [number, rows] : m.tracks) rows.resize(16);
  m.positions.resize(2);
  std::vector<b::Row>& fx_track = m.tracks[track_of_fx == 1 ? 20 : 21];
  fx_track.assign(16, b::Row{});
  for (auto& [row, cell] : row_fx) fx_track[row] = cell;
  m.positions[track_of_fx - 1].track[0] = track_of_fx == 1 ? 20 : 21;
  return m;
}

std::vector<LengthCase> cases() {
  std::vector<LengthCase> c;
  // 2 positions x 16 rows x speed 6 = 192 ticks.
  c.push_back({"end by wrap", two_positions(1), 10000, 192});
  c.push_back({"end by wrap, 4 ticks a frame", two_positions(4), 10000, 48});
  c.push_back({"end by wrap, 3 ticks a frame", two_positions(3), 10000, 64});
  // Row 10 of position 1 jumps back to position 0: rows are 6 ticks, so the tick 96 + 61.
  c.push_back({"end by B", two_positions(1, {{10, {.fx = 0xB, .fx_param = 0x00}}}, 2), 10000, 96 + 61});
  c.push_back({"end by B, 3 ticks a frame", two_positions(3, {{10, {.fx = 0xB, .fx_param = 0x00}}}, 2), 10000, 53});
  // A forward jump does not end the song; it only shortens the first position.
  c.push_back({"forward B then wrap", two_positions(1, {{3, {.fx = 0xB, .fx_param = 0x01}}}), 10000, 24 + 96});
  c.push_back({"end by F00", two_positions(1, {{5, {.fx = 0xF, .fx_param = 0x00}}}), 10000, 31});
  c.push_back({"end by F00 on the first tick", two_positions(2, {{0, {.fx = 0xF, .fx_param = 0x00}}}), 10000, 1});
  // Commands in a row that a note delay defers act when the row runs: 3 ticks later here.
  c.push_back({"B in a delayed row", two_positions(1, {{10, {.fx = 0xE, .fx_param = 0xD3, .fx_b = 0xB}}}, 2), 10000,
               96 + 61 + 3});
  c.push_back({"F00 in a delayed row, 2 ticks a frame",
               two_positions(2, {{5, {.note = 30, .fx = 0xF, .fx_param = 0x00, .fx_b = 0xE, .fx_b_param = 0xD4}}}),
               10000, (31 + 4 + 1) / 2});
  // A delay of at least the speed defers nothing: the row runs on its own tick.
  c.push_back({"delay beyond the speed", two_positions(1, {{5, {.fx = 0xE, .fx_param = 0xD7, .fx_b = 0xF}}}), 10000, 31});
  // Speed 2 from row 4: row 6 starts on tick 29, and its delay of 1 runs it on tick 30.
  c.push_back({"delayed B after a speed change",
               two_positions(1, {{4, {.fx = 0xF, .fx_param = 0x02}}, {6, {.fx = 0xE, .fx_param = 0xD1, .fx_b = 0xB}}}),
               10000, 30});
  // Row 4 defers channel 0 by 5 ticks, then channel 1's F02 makes the row 2 ticks long: the
  // delay is still pending when rows 5 and 6 are read. Its wait runs out on tick 30 and runs row
  // 6 again, so B01 (position 1, no end on its own) becomes 101 and ends the song with the row.
  b::Module pending = two_positions(1, {{4, {.fx = 0xE, .fx_param = 0xD5}}, {6, {.fx = 0xB, .fx_param = 0x01}}});
  pending.tracks[22] = pending.tracks[2];
  pending.tracks[22][4] = {.fx = 0xF, .fx_param = 0x02};
  pending.positions[0].track[1] = 22;
  c.push_back({"B run again by a delay still pending when the next row is read", pending, 10000, 30});
  // Speed 5 from row 0: row 7 starts on tick 1 + 7 x 5 = 36, the last tick of frame 12.
  c.push_back({"speed 5 then B, 3 ticks a frame",
               two_positions(3, {{0, {.fx = 0xF, .fx_param = 0x05}}, {7, {.fx = 0xB, .fx_param = 0x00}}}), 10000, 12});
  // Speed 255 from row 0 on: 2 x 16 rows of 255 ticks end on tick 8160. One frame short of it
  // there is no end; with exactly that many frames allowed there is.
  const b::Module slow = two_positions(1, {{0, {.fx = 0xF, .fx_param = 0xFF}}});
  c.push_back({"no end within the limit", slow, 8159, -1});
  c.push_back({"end on the last frame allowed", slow, 8160, 8160});
  b::Module dense16 = quavix::dense::module(b::Format::HVL, 16);
  c.push_back({"dense HVL, 16 channels", dense16, 10000, 4 * 64 * 6});
  b::Module dense_ahx = quavix::dense::module(b::Format::AHX, 4);
  dense_ahx.speed_multiplier = 2;
  c.push_back({"dense AHX, 2 ticks a frame", dense_ahx, 10000, 4 * 64 * 3});
  return c;
}

TEST(SongLength, EqualsTheFrameOnWhichARenderSeesTheEnd) {
  hvl_quavix_init();
  for (const LengthCase& c : cases()) {
    const std::vector<uint8_t> bytes = b::build(c.module);
    hvl_song* counted = hvl_quavix_parse(bytes.data(), static_cast<uint32_t>(bytes.size()), 44100, 2);
    hvl_song* rendered = hvl_quavix_parse(bytes.data(), static_cast<uint32_t>(bytes.size()), 44100, 2);
    ASSERT_TRUE(counted && rendered) << c.name;

    const int64_t length = hvl_frames_to_end(counted, c.max_frames);
    std::vector<int16_t> out(2 * hvl_quavix_frames_per_tick(rendered));
    int64_t seen = -1;
    for (int64_t call = 1; call <= c.max_frames && seen < 0; ++call) {
      hvl_quavix_decode_frame(rendered, out.data());
      if (hvl_quavix_song_end(rendered)) seen = call;
    }
    EXPECT_EQ(length, seen) << c.name;
    EXPECT_EQ(length, c.want) << c.name;
    // Both stopped after the same frame, so the sequencer must stand at the same place.
    EXPECT_EQ(counted->position, rendered->position) << c.name;
    EXPECT_EQ(counted->row, rendered->row) << c.name;
    EXPECT_EQ(counted->ticks_left, rendered->ticks_left) << c.name;
    EXPECT_EQ(counted->speed, rendered->speed) << c.name;
    hvl_quavix_free(counted);
    hvl_quavix_free(rendered);
  }
}

}  // namespace
