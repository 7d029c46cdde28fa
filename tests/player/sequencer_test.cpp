// SPDX-License-Identifier: MIT
// The sequencer: row timing, positions, jumps and the song's end.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/player/playback_fixture.h"

namespace {

using namespace quavix::build;
using namespace playback;

TEST_F(PlaybackTest, SequencerTiming) {
  // Rows are processed on ticks 1, 7, 13 at speed 6; the first tick leaves 5 ticks.
  Module m = scene({kNote, kNote, kNote, kNote});
  Loaded r = load(m);
  ticks(r.song.get(), 1);
  EXPECT_EQ(r.song->ticks_left, 5);
  EXPECT_EQ(r.song->row, 0);
  ticks(r.song.get(), 5);
  EXPECT_EQ(r.song->row, 1);
  ticks(r.song.get(), 6);
  EXPECT_EQ(r.song->row, 2);

  // Speed 1: a row on every tick.
  m = scene({note_with(0xF, 1)});
  r = load(m);
  for (int t = 1; t <= 5; ++t) {
    ticks(r.song.get(), 1);
    EXPECT_EQ(r.song->row, t);
  }

  // Speed 0 wraps the countdown: the row lasts 65536 ticks.
  m = scene({note_with(0xF, 0)});
  r = load(m);
  ticks(r.song.get(), 65535);
  EXPECT_EQ(r.song->row, 0);
  ticks(r.song.get(), 1);
  EXPECT_EQ(r.song->row, 1);
}

TEST_F(PlaybackTest, PositionsWrapToTheRestartPosition) {
  Module m{.format = Format::HVL, .restart = 1, .rows_per_track = 2};
  m.tracks[1] = {kNote};
  m.tracks[2] = {kNote};
  m.tracks[3] = {kNote};
  m.positions = {{.track = {1, 1, 1, 1}}, {.track = {2, 2, 2, 2}}, {.track = {3, 3, 3, 3}}};
  m.instruments = {plain()};
  Loaded r = load(m);
  hvl_song* s = r.song.get();
  ticks(s, 25);  // positions 0 and 1 (4 rows), into position 2
  EXPECT_EQ(s->position, 2);
  EXPECT_EQ(s->channels[0].track, 3);
  EXPECT_EQ(s->channels[0].next_track, 1);  // position 0 follows, not the restart position
  EXPECT_EQ(s->song_ended, 0);
  ticks(s, 10);
  EXPECT_EQ(s->song_ended, 0);
  ticks(s, 1);
  EXPECT_EQ(s->song_ended, 1);
  EXPECT_EQ(s->position, 1);
  EXPECT_EQ(s->row, 0);
  EXPECT_EQ(s->channels[4].track, 0);  // only the channels in use are loaded
}

TEST_F(PlaybackTest, JumpsPastTheOrderEndTheSong) {
  // B to position 5 of a one-position song.
  Module past = scene({note_with(0xB, 0x05)});
  // 0 then B make 999 on channel 0; B again on channel 1 makes 99999, negative in 16 bits.
  Module negative = scene({{.fx = 0, .fx_param = 0x09, .fx_b = 0xB, .fx_b_param = 0x99}});
  negative.tracks[2] = {{.fx = 0xB, .fx_param = 0x99}};
  negative.positions[0].track = {1, 2, 0, 0};
  for (const Module& m : {past, negative}) {
    Loaded r = load(m);
    ticks(r.song.get(), 1);
    EXPECT_EQ(r.song->song_ended, 0);
    ticks(r.song.get(), 5);
    EXPECT_EQ(r.song->song_ended, 1);
    EXPECT_EQ(r.song->position, 0);  // the restart position
    EXPECT_EQ(r.song->load_position, 1);
  }
}

// Song end as a host sees it: the 0-based decode call after which the flag reads 1.
int end_frame(const Module& m, int limit = 2000) {
  Loaded r = load(m);
  std::vector<int16_t> pcm(2 * hvl_frames_per_tick(r.song.get()));
  for (int call = 0; call < limit; ++call) {
    hvl_decode_frame(r.song.get(), pcm.data(), pcm.data() + 1, 4);
    if (r.song->song_ended) return call;
  }
  return -1;
}

TEST_F(PlaybackTest, SongEndFrame) {
  Module wrap = scene({kNote});
  wrap.rows_per_track = 4;  // 4 rows of 6 ticks
  EXPECT_EQ(end_frame(wrap), 23);
  wrap.speed_multiplier = 2;
  EXPECT_EQ(end_frame(wrap), 11);
  wrap.speed_multiplier = 3;  // tick 24 is the last tick of call 7
  EXPECT_EQ(end_frame(wrap), 7);

  Module jump = scene({kNote, note_with(0xB, 0x00)});
  EXPECT_EQ(end_frame(jump), 6);  // B in row 1 raises the flag when the row is read
  Module stop = scene({kNote, kNote, note_with(0xF, 0)});
  EXPECT_EQ(end_frame(stop), 12);
  Module loop = scene({kNote, note_with(0xB, 0x01)});
  loop.positions.push_back({.track = {1, 0, 0, 0}});
  loop.tracks[1][1].fx_param = 0x01;  // position 1 jumps to itself: the flag rises on the second pass
  EXPECT_EQ(end_frame(loop), 6 + 12);
}

}  // namespace
