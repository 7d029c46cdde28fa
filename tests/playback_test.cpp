// SPDX-License-Identifier: MIT
// Playback: row effects, the per-tick update, performance-list commands, the hand-off and the
// sequencer, each shown on a small builder module after a known number of ticks.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/player_fixture.h"

namespace {

using namespace quavix::build;
using PlaybackTest = PlayerTest;

// A plain instrument: full volume, a sawtooth, its note played as written.
Instrument plain(std::vector<PlistEntry> plist = {{.note = 1, .waveform = 2}}) {
  return Instrument{.name = "plain", .plist = std::move(plist)};
}

// One position of four channels; channel 0 plays track 1, the others track 0 (empty).
Module scene(std::vector<Row> rows, std::vector<Instrument> instruments = {plain()}, Format format = Format::HVL) {
  Module m{.format = format, .rows_per_track = 16};
  m.tracks[1] = std::move(rows);
  m.positions = {{.track = {1, 0, 0, 0}, .transpose = {0, 0, 0, 0}}};
  m.instruments = std::move(instruments);
  return m;
}

Module with_rows(Module m, uint8_t rows) {
  m.rows_per_track = rows;
  return m;
}

SongPtr played(const Module& m, int n, uint32_t rate = 44100) {
  Loaded r = load(m, rate);
  EXPECT_TRUE(r.song) << r.output;
  if (r.song) ticks(r.song.get(), n);
  return std::move(r.song);
}

const Row kNote{.note = 25, .instrument = 1};
Row note_with(uint8_t fx, uint8_t param) { return {.note = 25, .instrument = 1, .fx = fx, .fx_param = param}; }

struct Case {
  std::string what;
  Module module;
  int ticks;
  std::function<void(const hvl_song&, const hvl_channel&)> check;
};

void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SongPtr song = played(c.module, c.ticks);
    if (song) c.check(*song, song->channels[0]);
  }
}

TEST_F(PlaybackTest, RowCommandsAffectingTheSong) {
  run({
      {"0 then B jumps to the hundreds", scene({{.note = 25, .instrument = 1, .fx = 0, .fx_param = 0x02, .fx_b = 0xB,
                                                 .fx_b_param = 0x15}}),
       1,
       [](const hvl_song& s, const hvl_channel&) {
         EXPECT_EQ(s.next_position, 215);
         EXPECT_EQ(s.break_pending, 1);
         EXPECT_EQ(s.song_ended, 0);
       }},
      {"0 uses the low nibble only", scene({note_with(0, 0x31)}), 1,
       [](const hvl_song& s, const hvl_channel&) { EXPECT_EQ(s.next_position, 1); }},
      {"B back to the current position ends the song", scene({note_with(0xB, 0x00)}), 1,
       [](const hvl_song& s, const hvl_channel&) {
         EXPECT_EQ(s.next_position, 0);
         EXPECT_EQ(s.song_ended, 1);
       }},
      {"D sets the next row and never ends the song", scene({note_with(0xD, 0x12)}), 1,
       [](const hvl_song& s, const hvl_channel&) {
         EXPECT_EQ(s.next_position, 1);
         EXPECT_EQ(s.next_row, 12);
         EXPECT_EQ(s.break_pending, 1);
         EXPECT_EQ(s.song_ended, 0);
       }},
      {"D past the last row starts the next position at row 0", scene({note_with(0xD, 0x1F)}), 1,
       [](const hvl_song& s, const hvl_channel&) { EXPECT_EQ(s.next_row, 0); }},
      {"D16 on a 16-row track names one row past the last: row 0", scene({note_with(0xD, 0x16)}), 1,
       [](const hvl_song& s, const hvl_channel&) { EXPECT_EQ(s.next_row, 0); }},
      // Row 64 would lie past the row array: the row that follows is row 0 of the restart position.
      {"D64 on a 64-row track plays row 0 next", with_rows(scene({note_with(0xD, 0x64)}), 64), 7,
       [](const hvl_song& s, const hvl_channel&) {
         EXPECT_EQ(s.row, 0);
         EXPECT_EQ(s.position, 0);
         EXPECT_EQ(s.song_ended, 1);
       }},
      {"F sets the speed of this very row", scene({note_with(0xF, 3)}), 1,
       [](const hvl_song& s, const hvl_channel&) {
         EXPECT_EQ(s.speed, 3);
         EXPECT_EQ(s.ticks_left, 2);
         EXPECT_EQ(s.song_ended, 0);
       }},
      {"F00 stops the song", scene({note_with(0xF, 0)}), 1,
       [](const hvl_song& s, const hvl_channel&) {
         EXPECT_EQ(s.speed, 0);
         EXPECT_EQ(s.song_ended, 1);
       }},
      {"C60 sets the channel volume of every channel in use", scene({note_with(0xC, 0x60)}), 1,
       [](const hvl_song& s, const hvl_channel&) {
         for (int i = 0; i < 4; ++i) EXPECT_EQ(s.channels[i].track_master_volume, 16) << i;
         EXPECT_EQ(s.channels[4].track_master_volume, 64);
       }},
      {"CB0 sets this channel's volume only", scene({note_with(0xC, 0xB0)}), 1,
       [](const hvl_song& s, const hvl_channel& ch) {
         EXPECT_EQ(ch.track_master_volume, 16);
         EXPECT_EQ(s.channels[1].track_master_volume, 64);
       }},
  });
}

TEST_F(PlaybackTest, RowCommandsAffectingTheChannel) {
  auto volume30 = [] { return Instrument{.volume = 30, .plist = {{.note = 1, .waveform = 2}}}; };
  run({
      {"7 00 centres", scene({note_with(7, 0x00)}), 1,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.set_pan, 128);
         EXPECT_EQ(ch.pan_mult_left, 180);
         EXPECT_EQ(ch.pan_mult_right, 180);
       }},
      {"7 7F is hard right", scene({note_with(7, 0x7F)}), 1,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.set_pan, 255);
         EXPECT_EQ(ch.pan_mult_left, 0);
         EXPECT_EQ(ch.pan_mult_right, 254);
       }},
      {"7 80 is hard left", scene({note_with(7, 0x80)}), 1,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.set_pan, 0);
         EXPECT_EQ(ch.pan_mult_left, 254);
         EXPECT_EQ(ch.pan_mult_right, 0);
       }},
      {"7 FF is just left of centre", scene({note_with(7, 0xFF)}), 1,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.set_pan, 127);
         EXPECT_EQ(ch.pan_mult_left, panning_left[127]);
       }},
      {"C20 sets the note volume after the instrument start", scene({note_with(0xC, 0x20)}), 1,
       [](const hvl_song&, const hvl_channel& ch) { EXPECT_EQ(ch.note_max_volume, 32); }},
      {"C45 and C95 change nothing", scene({{.note = 25, .instrument = 1, .fx = 0xC, .fx_param = 0x45, .fx_b = 0xC,
                                             .fx_b_param = 0x95}}),
       1,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.note_max_volume, 64);
         EXPECT_EQ(ch.track_master_volume, 64);
       }},
      {"A slides the volume up and down each tick", scene({note_with(0xA, 0x52)}, {volume30()}), 2,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.volume_slide_up, 5);
         EXPECT_EQ(ch.volume_slide_down, 2);
         EXPECT_EQ(ch.note_max_volume, 36);
       }},
      {"1 slides the period down freely", scene({note_with(1, 0x10)}), 2,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.period_slide_speed, -16);
         EXPECT_EQ(ch.period_slide_with_limit, 0);
         EXPECT_EQ(ch.period_slide_period, -32);
         EXPECT_EQ(ch.final_period, 856 - 32);
       }},
      {"2 slides the period up freely", scene({note_with(2, 0x10)}), 1,
       [](const hvl_song&, const hvl_channel& ch) { EXPECT_EQ(ch.period_slide_period, 16); }},
      {"4 01..3F holds a filter position back", scene({note_with(4, 0x20)}), 1,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.ignore_filter, 0x20);
         EXPECT_EQ(ch.filter_pos, 32);
       }},
      {"4 41..7F sets the filter position", scene({note_with(4, 0x45)}), 1,
       [](const hvl_song&, const hvl_channel& ch) { EXPECT_EQ(ch.filter_pos, 5); }},
      {"4 40 and 80 do nothing", scene({{.note = 25, .instrument = 1, .fx = 4, .fx_param = 0x40, .fx_b = 4,
                                         .fx_b_param = 0x80}}),
       1,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.filter_pos, 32);
         EXPECT_EQ(ch.ignore_filter, 0);
       }},
      {"9 sets the square position for the wave length", scene({note_with(9, 0x40)}), 1,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.square_pos, 16);
         EXPECT_EQ(ch.ignore_square, 1);
       }},
      {"E1 and E2 are fine slides", scene({{.note = 25, .instrument = 1, .fx = 0xE, .fx_param = 0x13, .fx_b = 0xE,
                                            .fx_b_param = 0x25}}),
       1,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.period_slide_period, 2);
         EXPECT_EQ(ch.final_period, 858);
       }},
      {"E4 sets the vibrato depth", scene({note_with(0xE, 0x47)}), 1,
       [](const hvl_song&, const hvl_channel& ch) { EXPECT_EQ(ch.vibrato_depth, 7); }},
      {"EA stops at 64", scene({note_with(0xE, 0xA5)}, {Instrument{.volume = 62}}), 1,
       [](const hvl_song&, const hvl_channel& ch) { EXPECT_EQ(ch.note_max_volume, 64); }},
      {"EB stops at 0", scene({note_with(0xE, 0xB5)}, {Instrument{.volume = 3}}), 1,
       [](const hvl_song&, const hvl_channel& ch) { EXPECT_EQ(ch.note_max_volume, 0); }},
      {"instrument above the count starts nothing", scene({{.note = 25, .instrument = 2}}), 1,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.instr, nullptr);
         EXPECT_EQ(ch.track_note, 25);
       }},
  });
}

TEST_F(PlaybackTest, InstrumentStart) {
  Instrument i{.volume = 50,
               .wave_length = 3,
               .filter_lower = 40,
               .filter_upper = 10,
               .filter_speed = 7,
               .square_lower = 0x20,
               .square_upper = 0x08,
               .vibrato_delay = 4,
               .vibrato_speed = 3,
               .vibrato_depth = 5,
               .hard_cut_release = true,
               .hard_cut_frames = 3,
               .envelope = {.a_frames = 3, .a_volume = 64, .d_frames = 4, .d_volume = 10, .s_frames = 9, .r_frames = 7,
                            .r_volume = 0},
               .plist_speed = 9};
  SongPtr song = played(scene({kNote}, {i}), 1);
  const hvl_channel& ch = song->channels[0];
  EXPECT_EQ(ch.instr, &song->instruments[1]);
  EXPECT_EQ(ch.adsr.a_volume, 5461);   // 64 * 256 / 3
  EXPECT_EQ(ch.adsr.d_volume, -3456);  // (10 - 64) * 256 / 4
  EXPECT_EQ(ch.adsr.r_volume, -365);   // (0 - 10) * 256 / 7, truncated toward zero
  EXPECT_EQ(ch.adsr.a_frames, 2);      // one attack step already taken this tick
  EXPECT_EQ(ch.adsr_volume, 5461);
  EXPECT_EQ(ch.square_upper_limit, 8);
  EXPECT_EQ(ch.square_lower_limit, 2);
  EXPECT_EQ(ch.filter_upper_limit, 40);
  EXPECT_EQ(ch.filter_lower_limit, 10);
  EXPECT_EQ(ch.filter_speed, 7);
  EXPECT_EQ(ch.filter_pos, 32);
  EXPECT_EQ(ch.vibrato_delay, 3);
  EXPECT_EQ(ch.hard_cut, 3);
  EXPECT_EQ(ch.hard_cut_release, 1);
  EXPECT_EQ(ch.perf_speed, 9);
  EXPECT_EQ(ch.perf_sub_volume, 64);
  EXPECT_EQ(ch.note_max_volume, 50);
  EXPECT_EQ(ch.wave_length, 3);
  EXPECT_EQ(ch.track_note, 25);

  // A row without an instrument keeps the running one.
  song = played(scene({kNote, {.note = 30}}, {i}), 7);
  EXPECT_EQ(song->channels[0].instr, &song->instruments[1]);
  EXPECT_EQ(song->channels[0].track_note, 30);
  EXPECT_EQ(song->channels[0].adsr.d_frames, 0);  // the envelope went on: attack 3, decay 4 ticks
  EXPECT_EQ(song->channels[0].adsr_volume, 10 * 256);
}

TEST_F(PlaybackTest, TonePortamento) {
  // Row 1 slides from note 25 (856) to note 37 (428) at 80 per tick without planting note 37.
  Module m = scene({kNote, {.note = 37, .fx = 3, .fx_param = 80}});
  SongPtr song = played(m, 7);
  const hvl_channel& ch = song->channels[0];
  EXPECT_EQ(ch.track_note, 25);
  EXPECT_EQ(ch.period_slide_limit, -428);
  EXPECT_EQ(ch.period_slide_speed, 80);
  EXPECT_EQ(ch.period_slide_period, -80);
  EXPECT_EQ(ch.final_period, 776);
  // 428 is not a multiple of 80: the slide stops exactly on the limit, within the row.
  ticks(song.get(), 5);
  EXPECT_EQ(ch.period_slide_period, -428);
  EXPECT_EQ(ch.final_period, 428);
  // The next row without a portamento stops the slide where it is.
  ticks(song.get(), 6);
  EXPECT_EQ(ch.period_slide_on, 0);
  EXPECT_EQ(ch.period_slide_period, -428);

  // Command 5 in the second slot: the same target.
  m = scene({kNote, {.note = 37, .fx = 0xA, .fx_param = 0x01, .fx_b = 5, .fx_b_param = 0}});
  song = played(m, 7);
  EXPECT_EQ(song->channels[0].track_note, 25);
  EXPECT_EQ(song->channels[0].period_slide_limit, -428);
  EXPECT_EQ(song->channels[0].period_slide_with_limit, 1);
}

TEST_F(PlaybackTest, NoteCutAndDelay) {
  // E-C3 at speed 6: the cut fires 3 ticks into the row.
  SongPtr song = played(scene({note_with(0xE, 0xC3)}), 3);
  EXPECT_EQ(song->channels[0].note_cut_on, 1);
  EXPECT_EQ(song->channels[0].note_max_volume, 64);
  ticks(song.get(), 1);
  EXPECT_EQ(song->channels[0].note_cut_on, 0);
  EXPECT_EQ(song->channels[0].note_max_volume, 0);
  EXPECT_EQ(song->channels[0].final_volume, 0);

  for (uint8_t param : {0xC0, 0xC6}) {  // zero and not below the speed: nothing armed
    song = played(scene({note_with(0xE, param)}), 1);
    EXPECT_EQ(song->channels[0].note_cut_on, 0) << std::hex << int(param);
  }

  // E-D2 at speed 6: nothing but the slides happens until the row's third tick.
  Module delayed = scene({note_with(0xE, 0xD2)});
  song = played(delayed, 2);
  EXPECT_EQ(song->channels[0].instr, nullptr);
  EXPECT_EQ(song->channels[0].track_note, 0);
  EXPECT_EQ(song->channels[0].note_delay_on, 1);
  ticks(song.get(), 1);
  EXPECT_EQ(song->channels[0].instr, &song->instruments[1]);
  EXPECT_EQ(song->channels[0].track_note, 25);
  EXPECT_EQ(song->channels[0].note_delay_on, 0);

  for (uint8_t param : {0xD0, 0xD6}) {  // no delay
    song = played(scene({note_with(0xE, param)}), 1);
    EXPECT_EQ(song->channels[0].instr, &song->instruments[1]) << std::hex << int(param);
  }
}

// A delay is checked against the speed when its row is read; channel 1's F02 in the same row
// then shortens the row, so the next row is read while channel 0's E-D5 is still pending. That
// row runs at once, the deferred row is lost, and the pending delay stays set: from the tick
// its wait runs out on, the deferred-row step runs whatever row is current, on every tick, until
// a row with E-D clears it. The fine slides of rows 2 and 3 count how often a row ran.
TEST_F(PlaybackTest, NoteDelayStillPendingWhenTheNextRowIsRead) {
  auto module = [](Row row1) {
    const Row slide{.fx = 0xE, .fx_param = 0x13};
    Module m = scene({{.note = 25, .instrument = 1, .fx = 0xE, .fx_param = 0xD5}, row1, slide, slide});
    m.tracks[2] = {{.fx = 0xF, .fx_param = 2}};
    m.positions[0].track[1] = 2;
    return m;
  };
  const struct {
    const char* what;
    Row row1;
    int ticks;
    bool instrument, delay_on;
    int track_note, slide;
  } cases[] = {
      {"the next row runs on its own tick", {.note = 37}, 3, false, true, 37, 0},
      {"the wait goes on across the rows", {.note = 37}, 5, false, true, 37, -3},
      {"the run-out wait runs the current row again", {.note = 37}, 6, false, true, 37, -6},
      {"and again on every tick", {.note = 37}, 8, false, true, 37, -15},
      {"a next row with E-D clears the delay and runs at once",
       {.note = 37, .instrument = 1, .fx = 0xE, .fx_param = 0xD1}, 3, true, false, 37, 0},
      {"after the clearing E-D each row runs once", {.note = 37, .instrument = 1, .fx = 0xE, .fx_param = 0xD1}, 6, true,
       false, 37, -3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SongPtr song = played(module(c.row1), c.ticks);
    ASSERT_TRUE(song);
    const hvl_channel& ch = song->channels[0];
    EXPECT_EQ(song->speed, 2);
    EXPECT_EQ(ch.instr != nullptr, c.instrument);
    EXPECT_EQ(ch.note_delay_on, c.delay_on);
    EXPECT_EQ(ch.track_note, c.track_note);
    EXPECT_EQ(ch.period_slide_period, c.slide);
  }
}

// E-C0 arms nothing, but it sets the wait of a cut that is already armed to 0, so that cut
// fires at this tick's note-cut step. Each case counts the ticks run until the channel falls
// silent (no release: the cut clears note_max_volume).
TEST_F(PlaybackTest, NoteCutZeroFiresACutAlreadyArmed) {
  const Instrument hard_cut{.hard_cut_frames = 1, .plist = {{.note = 1, .waveform = 2}}};  // armed 5 ticks ahead
  Module ahx = scene({{.note = 25, .instrument = 1, .fx = 0xE, .fx_param = 0xD4},
                      {.note = 25, .instrument = 1, .fx = 0xE, .fx_param = 0xC0}},
                     {hard_cut}, Format::AHX);
  const struct {
    const char* what;
    Module module;
    int armed_at;   // ticks after which a cut is armed and pending (-1: none to look at)
    int silent_at;  // ticks after which the channel is first silent
  } cases[] = {
      {"E-C3 then E-C0 in one row: the cut fires on the row's first tick",
       scene({{.note = 25, .instrument = 1, .fx = 0xE, .fx_param = 0xC3, .fx_b = 0xE, .fx_b_param = 0xC0}}), -1, 1},
      {"E-C0 then E-C3 in one row: E-C0 meets no armed cut",
       scene({{.note = 25, .instrument = 1, .fx = 0xE, .fx_param = 0xC0, .fx_b = 0xE, .fx_b_param = 0xC3}}), -1, 4},
      // Row 1 waits two ticks; the look-ahead to row 2's instrument armed a cut 5 ticks ahead
      // on its first tick, and the delayed E-C0 lets it fire on the row's third tick.
      {"a delayed row with E-C0 while a hard cut is pending",
       scene({kNote, {.fx = 0xE, .fx_param = 0xD2, .fx_b = 0xE, .fx_b_param = 0xC0}, kNote}, {hard_cut}), 8, 9},
      // The instrument starts on tick 4 of row 0 and its cut, armed 5 ticks ahead, is still
      // pending when row 1's E-C0 comes up: the new note is silenced on its first tick.
      {"AHX: a hard cut carried over from a delayed instrument start into E-C0", ahx, 6, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded r = load(c.module);
    ASSERT_TRUE(r.song) << r.output;
    hvl_channel& ch = r.song->channels[0];
    int silent_at = -1;
    for (int t = 1; t <= 12 && silent_at < 0; ++t) {
      ticks(r.song.get(), 1);
      if (t == c.armed_at) {
        EXPECT_EQ(ch.note_cut_on, 1);
      }
      if (ch.instr && ch.note_max_volume == 0) silent_at = t;
    }
    EXPECT_EQ(silent_at, c.silent_at);
  }
}

TEST_F(PlaybackTest, KeepTransposeNeedsAnHvlVersionOneSong) {
  auto with_transpose = [](Format f, uint8_t version) {
    Module m = scene({note_with(0xE, 0xF1)}, {plain()}, f);
    m.version = version;
    m.positions[0].transpose = {5};
    return m;
  };
  struct {
    Format format;
    uint8_t version;
    int expected;
  } cases[] = {{Format::HVL, 1, 5}, {Format::HVL, 0, 1000}, {Format::AHX, 2, 1000}};
  for (const auto& c : cases) {
    SongPtr song = played(with_transpose(c.format, c.version), 1);
    EXPECT_EQ(song->channels[0].override_transpose, c.expected);
    EXPECT_EQ(song->channels[0].transpose, 5);
  }
}

TEST_F(PlaybackTest, Envelope) {
  struct {
    const char* what;
    Envelope envelope;
    std::vector<int> volumes;  // adsr_volume after ticks 1, 2, ...
  } cases[] = {
      {"attack 4 to 64", {.a_frames = 4, .a_volume = 64, .d_frames = 0, .d_volume = 64, .s_frames = 0, .r_frames = 0,
                          .r_volume = 64},
       {4096, 8192, 12288, 16384, 16384}},
      {"no attack: the decay starts from 0", {.a_frames = 0, .a_volume = 64, .d_frames = 4, .d_volume = 32,
                                              .s_frames = 0, .r_frames = 0, .r_volume = 0},
       {-2048, -4096, -6144, 8192, 8192}},
      {"release ends on the release volume", {.a_frames = 1, .a_volume = 64, .d_frames = 1, .d_volume = 64,
                                              .s_frames = 1, .r_frames = 2, .r_volume = 20},
       {16384, 16384, 16384, 10752, 5120, 5120, 5120}},
  };
  for (const auto& c : cases) {
    Loaded r = load(scene({kNote}, {Instrument{.envelope = c.envelope}}));
    for (size_t t = 0; t < c.volumes.size(); ++t) {
      ticks(r.song.get(), 1);
      EXPECT_EQ(r.song->channels[0].adsr_volume, c.volumes[t]) << c.what << ", tick " << t + 1;
    }
  }
}

TEST_F(PlaybackTest, NegativeEnvelopeVolumeWrapsThroughTheUnsignedProducts) {
  // With no attack and a falling decay the envelope goes below 0: -2048 >> 8 = -8, and the
  // unsigned products leave 0xFFF8 in the 16-bit volume, 248 for the mixer.
  Loaded r = load(scene({kNote}, {Instrument{.envelope = {.a_frames = 0, .a_volume = 64, .d_frames = 4,
                                                          .d_volume = 32, .s_frames = 0, .r_frames = 0}}}));
  ticks(r.song.get(), 1);
  EXPECT_EQ(r.song->channels[0].final_volume, -8);
  EXPECT_EQ(r.song->channels[0].audio_volume, 248);
}

TEST_F(PlaybackTest, Vibrato) {
  auto vibrato = [](uint8_t delay) {
    return scene({kNote}, {Instrument{.vibrato_delay = delay, .vibrato_speed = 16, .vibrato_depth = 15,
                                      .plist = {{.note = 1, .waveform = 2}}}});
  };
  Loaded r = load(vibrato(0));
  const int expected[] = {0, 29, 0, -30, 0};  // 255 * 15 >> 7 and -255 * 15 >> 7
  for (int t = 0; t < 5; ++t) {
    ticks(r.song.get(), 1);
    EXPECT_EQ(r.song->channels[0].vibrato_period, expected[t]) << "tick " << t + 1;
    EXPECT_EQ(r.song->channels[0].final_period, 856 + expected[t]);
  }
  r = load(vibrato(2));
  ticks(r.song.get(), 3);
  EXPECT_EQ(r.song->channels[0].vibrato_current, 16);  // two delayed ticks, then one step
}

TEST_F(PlaybackTest, PerformanceListPacing) {
  std::vector<PlistEntry> entries;
  for (uint8_t n = 1; n <= 12; ++n) entries.push_back({.note = n});
  struct {
    uint8_t speed;
    std::vector<int> notes;  // instr_note after ticks 1, 2, ...
  } cases[] = {
      {3, {1, 1, 1, 2, 2, 2, 3}},
      {0, {1, 2, 3, 4, 5}},
      {1, {1, 2, 3, 4, 5}},
      {127, {1, 1, 1}},
      {128, {1, 2, 3}},
      {200, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    Instrument i{.plist_speed = c.speed, .plist = entries};
    Loaded r = load(scene({kNote}, {i}));
    for (size_t t = 0; t < c.notes.size(); ++t) {
      ticks(r.song.get(), 1);
      EXPECT_EQ(r.song->channels[0].instr_note, c.notes[t]) << "speed " << int(c.speed) << ", tick " << t + 1;
    }
  }
}

TEST_F(PlaybackTest, PerformanceListCommands) {
  auto list = [](std::vector<PlistEntry> entries, Row row = kNote) {
    return scene({row}, {Instrument{.plist_speed = 1, .plist = std::move(entries)}});
  };
  auto one = [&](uint8_t fx, uint8_t param) { return list({{.note = 1, .fx = {fx, 0}, .fx_param = {param, 0}}}); };
  const Row slide_ff{.note = 25, .instrument = 1, .fx = 2, .fx_param = 0xFF, .fx_b = 0xF, .fx_b_param = 0xFF};
  run({
      {"0 sets the filter position", one(0, 0x10), 1,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.filter_pos, 16);
         EXPECT_EQ(ch.new_waveform, 1);
       }},
      {"0 40 does nothing", one(0, 0x40), 1,
       [](const hvl_song&, const hvl_channel& ch) { EXPECT_EQ(ch.filter_pos, 32); }},
      {"0 takes the row's held-back filter position once", list({{.fx = {0, 0}, .fx_param = {0x20, 0}}}, note_with(4, 10)),
       1,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.filter_pos, 10);
         EXPECT_EQ(ch.ignore_filter, 0);
       }},
      {"1 slides the period down on every tick, also after the list has run out", one(1, 5), 2,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.perf_slide_period, -10);
         EXPECT_EQ(ch.final_period, 846);
       }},
      {"2 slides the period up", one(2, 5), 1,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.perf_slide_speed, -5);
         EXPECT_EQ(ch.perf_slide_period, 5);
         EXPECT_EQ(ch.final_period, 861);
       }},
      {"3 sets the square position", one(3, 0x40), 1,
       [](const hvl_song&, const hvl_channel& ch) { EXPECT_EQ(ch.square_pos, 16); }},
      {"3 after row command 9 keeps the row's position", list({{.fx = {3, 0}, .fx_param = {0x7C, 0}}}, note_with(9, 0x20)),
       1,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.square_pos, 8);
         EXPECT_EQ(ch.ignore_square, 0);
       }},
      {"4 0F starts square modulation downward", one(4, 0x0F), 1,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.square_on, 1);
         EXPECT_EQ(ch.square_init, 1);
         EXPECT_EQ(ch.square_sign, -1);
         EXPECT_EQ(ch.filter_on, 0);
       }},
      {"4 00 starts square modulation upward", one(4, 0x00), 1,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.square_on, 1);
         EXPECT_EQ(ch.square_sign, 1);
       }},
      // Only a nibble of F turns downward: 8..E are not negative numbers.
      {"4 08 starts square modulation upward", one(4, 0x08), 1,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.square_on, 1);
         EXPECT_EQ(ch.square_init, 1);
         EXPECT_EQ(ch.square_sign, 1);
         EXPECT_EQ(ch.filter_on, 0);
       }},
      // Between limits 1 and 63 the first step keeps the direction the command chose.
      {"4 80 starts filter modulation upward",
       scene({kNote}, {Instrument{.filter_lower = 1, .filter_upper = 63, .filter_speed = 5,
                                  .plist = {{.note = 1, .fx = {4, 0}, .fx_param = {0x80, 0}}}}}),
       1,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.filter_on, 1);
         EXPECT_EQ(ch.filter_sign, 1);
         EXPECT_EQ(ch.filter_pos, 33);
         EXPECT_EQ(ch.square_on, 0);
       }},
      {"4 F0 starts filter modulation downward", one(4, 0xF0), 1,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.filter_on, 1);
         EXPECT_EQ(ch.filter_sign, -1);
         EXPECT_EQ(ch.square_on, 0);
       }},
      {"4 11 toggles both upward, a second 11 switches both off",
       list({{.fx = {4, 0}, .fx_param = {0x11, 0}}, {.fx = {4, 0}, .fx_param = {0x11, 0}}}), 2,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.square_on, 0);
         EXPECT_EQ(ch.filter_on, 0);
       }},
      {"5 00 restarts the list", list({{.note = 1}, {.note = 2, .fx = {5, 0}, .fx_param = {0, 0}}}), 3,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.instr_note, 1);
         EXPECT_EQ(ch.perf_current, 1);
       }},
      {"5 past the end ends the list", list({{.note = 1, .fx = {5, 0}, .fx_param = {9, 0}}, {.note = 2}}), 4,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.instr_note, 1);
         EXPECT_EQ(ch.perf_current, 9);
       }},
      {"7 01 rings at absolute note 1", one(7, 0x01), 1,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.ring_on, 1);
         EXPECT_EQ(ch.ring_base_note, 1);
         EXPECT_EQ(ch.ring_fixed_note, 1);
         EXPECT_EQ(ch.ring_waveform, 0);
         EXPECT_EQ(ch.ring_final_period, 3424);
         EXPECT_EQ(ch.ring_audio_pointer, ch.ring_voice_buffer);
         EXPECT_EQ(ch.ring_delta, hvl_period_to_step(3424, 44100));
       }},
      {"8 81 rings a sawtooth relative to the row note", one(8, 0x81), 1,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.ring_fixed_note, 0);
         EXPECT_EQ(ch.ring_waveform, 1);
         EXPECT_EQ(ch.ring_final_period, 856);  // note 1 + 25 - 1
       }},
      // The row's slide of 255 a tick (at speed 255, so the row lasts) takes the ring period past
      // 16 bits on tick 126: 856 + 126 x 255 wraps below 113. The note's own period is summed
      // in 32 bits and stays at the top of the range.
      {"8 81 with a period slide just below 16 bits", list({{.note = 1, .fx = {8, 0}, .fx_param = {0x81, 0}}}, slide_ff),
       125,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.period_slide_period, 125 * 255);
         EXPECT_EQ(ch.ring_final_period, 3424);
         EXPECT_EQ(ch.final_period, 3424);
       }},
      {"8 81 with a period slide past 16 bits", list({{.note = 1, .fx = {8, 0}, .fx_param = {0x81, 0}}}, slide_ff), 126,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.period_slide_period, 126 * 255);
         EXPECT_EQ(ch.ring_final_period, 113);
         EXPECT_EQ(ch.final_period, 3424);
       }},
      {"7 3D switches ring modulation off", list({{.fx = {7, 7}, .fx_param = {0x01, 0x3D}}}), 1,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.ring_on, 0);
         EXPECT_EQ(ch.ring_audio_pointer, nullptr);
         EXPECT_EQ(ch.ring_audio_source, nullptr);
       }},
      {"9 80 pans hard left without touching the instrument's pan", one(9, 0x80), 1,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.pan_mult_left, 254);
         EXPECT_EQ(ch.pan_mult_right, 0);
         EXPECT_EQ(ch.set_pan, 64);  // channel 0 starts at the left pan of separation 2
       }},
      {"C volumes", list({{.fx = {0xC, 0xC}, .fx_param = {0x20, 0x60}}, {.fx = {0xC, 0xC}, .fx_param = {0xB0, 0x45}}}),
       2,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.note_max_volume, 32);
         EXPECT_EQ(ch.perf_sub_volume, 16);
         EXPECT_EQ(ch.track_master_volume, 16);
       }},
      {"F 00 runs the following entries on consecutive ticks",
       scene({kNote}, {Instrument{.plist_speed = 5, .plist = {{.fx = {0xF, 0}, .fx_param = {0, 0}}, {.note = 5}, {.note = 6}}}}),
       3,
       [](const hvl_song&, const hvl_channel& ch) { EXPECT_EQ(ch.instr_note, 6); }},
  });
}

TEST_F(PlaybackTest, FilterModulationSpeed) {
  // Limits 1 and 63 are never reached here, so the position walks upwards.
  auto modulated = [](uint8_t speed) {
    return scene({kNote}, {Instrument{.filter_lower = 1, .filter_upper = 63, .filter_speed = speed,
                                      .plist = {{.note = 1, .waveform = 1, .fx = {4, 0}, .fx_param = {0x10, 0}}}}});
  };
  struct {
    uint8_t speed;
    std::vector<int> positions;
  } cases[] = {{0, {37, 42, 47}}, {3, {34, 36, 38}}, {5, {33, 33, 34, 34, 35}}};
  for (const auto& c : cases) {
    Loaded r = load(modulated(c.speed));
    for (size_t t = 0; t < c.positions.size(); ++t) {
      ticks(r.song.get(), 1);
      EXPECT_EQ(r.song->channels[0].filter_pos, c.positions[t]) << "speed " << int(c.speed) << ", tick " << t + 1;
    }
  }
  // The position never leaves 1..63.
  Loaded r = load(modulated(0));
  for (int t = 0; t < 40; ++t) {
    ticks(r.song.get(), 1);
    ASSERT_GE(r.song->channels[0].filter_pos, 1);
    ASSERT_LE(r.song->channels[0].filter_pos, 63);
  }
}

TEST_F(PlaybackTest, SquareWaveIsResampledAndMirrored) {
  // Square position 40 on the longest wave reads pulse wave 23 (64 - 40 - 1).
  Module m = scene({note_with(9, 40)}, {Instrument{.wave_length = 5, .plist = {{.note = 1, .waveform = 3}}}});
  SongPtr song = played(m, 1);
  const hvl_channel& ch = song->channels[0];
  const int8_t* pulse23 = waves + kUnfilteredSet * kWaveSetSize + kSquareBlock + 23 * 128;
  EXPECT_EQ(0, std::memcmp(ch.square_buffer, pulse23, 128));
  EXPECT_EQ(song->wave_sources[2], ch.square_buffer);
  EXPECT_EQ(ch.voice_buffer[128 * 4 + 5], pulse23[5]);  // repeated five times

  // Wave length 0 takes every 32nd sample of the pulse wave.
  m = scene({note_with(9, 0x20)}, {Instrument{.wave_length = 0, .plist = {{.note = 1, .waveform = 3}}}});
  song = played(m, 1);
  const int8_t* pulse = waves + kUnfilteredSet * kWaveSetSize + kSquareBlock + 31 * 128;  // h = 32
  for (int i = 0; i < 4; ++i) EXPECT_EQ(song->channels[0].square_buffer[i], pulse[i * 32]);
}

TEST_F(PlaybackTest, SquareModulationBouncesBetweenItsLimits) {
  Module m = scene({kNote}, {Instrument{.wave_length = 5, .square_lower = 10, .square_upper = 14, .square_speed = 1,
                                        .plist = {{.note = 1, .waveform = 3, .fx = {3, 4}, .fx_param = {12, 0}}}}});
  Loaded r = load(m);
  std::vector<int> positions;
  for (int t = 0; t < 10; ++t) {
    ticks(r.song.get(), 1);
    positions.push_back(r.song->channels[0].square_pos);
  }
  EXPECT_EQ(positions, (std::vector<int>{13, 14, 13, 12, 11, 10, 11, 12, 13, 14}));

  // Starting below the lower limit, it slides in and only then bounces.
  m.instruments[0].plist[0].fx_param[0] = 4;
  r = load(m);
  positions.clear();
  for (int t = 0; t < 9; ++t) {
    ticks(r.song.get(), 1);
    positions.push_back(r.song->channels[0].square_pos);
  }
  EXPECT_EQ(positions, (std::vector<int>{5, 6, 7, 8, 9, 10, 11, 12, 13}));
}

TEST_F(PlaybackTest, HardCut) {
  // hard_cut 2 at speed 6: armed on the row before the next instrument, fires on its tick 4
  // (0-based) and releases over 2 ticks.
  const Instrument cut{.hard_cut_release = true, .hard_cut_frames = 2,
                       .envelope = {.a_frames = 1, .a_volume = 64, .d_frames = 1, .d_volume = 64, .s_frames = 30,
                                    .r_frames = 1, .r_volume = 0},
                       .plist = {{.note = 1, .waveform = 2}}};
  auto cut_with = [&](bool release, uint8_t frames) {
    Instrument i = cut;
    i.hard_cut_release = release;
    i.hard_cut_frames = frames;
    return i;
  };
  // Channel 0 strikes the instrument on the last of 4 rows; the next position's track starts
  // with `next_row`. The look-ahead must read that track's row 0.
  auto over_the_position_end = [&](Row next_row) {
    Module m = scene({{}, {}, {}, kNote}, {cut});
    m.rows_per_track = 4;
    m.tracks[2] = {next_row};
    m.positions.push_back({.track = {2, 0, 0, 0}});
    return m;
  };
  const Module stop_then_note = scene({note_with(0xF, 0x00), kNote}, {cut});
  run({
      {"armed on the row before the next instrument", scene({kNote, kNote}, {cut}), 4,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.note_cut_on, 1);
         EXPECT_EQ(ch.adsr_volume, 16384);
       }},
      {"fires on tick 4 into a release", scene({kNote, kNote}, {cut}), 5,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.note_cut_on, 0);
         EXPECT_EQ(ch.adsr.s_frames, 0);
         EXPECT_EQ(ch.adsr.r_frames, 1);
         EXPECT_EQ(ch.adsr_volume, 8192);
       }},
      {"the release ends on the release volume", scene({kNote, kNote}, {cut}), 6,
       [](const hvl_song&, const hvl_channel& ch) { EXPECT_EQ(ch.adsr_volume, 0); }},
      {"without release the note is silenced", scene({kNote, kNote}, {cut_with(false, 2)}), 5,
       [](const hvl_song&, const hvl_channel& ch) { EXPECT_EQ(ch.note_max_volume, 0); }},
      {"at or above the speed it fires at once with a release of `speed` ticks",
       scene({kNote, kNote}, {cut_with(true, 7)}), 1,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.note_cut_on, 0);
         EXPECT_EQ(ch.hard_cut_release_frames, 6);
         EXPECT_EQ(ch.adsr.r_frames, 5);
       }},
      {"no next instrument: no cut", scene({kNote, {.note = 30}}, {cut_with(true, 7)}), 6,
       [](const hvl_song&, const hvl_channel& ch) { EXPECT_EQ(ch.note_cut_on, 0); }},
      // The last row starts on tick 19, so the cut is armed then and fires on tick 23.
      {"next instrument on the next position's first row: armed", over_the_position_end(kNote), 22,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.note_cut_on, 1);
         EXPECT_EQ(ch.note_cut_wait, 0);
       }},
      {"next instrument on the next position's first row: fired", over_the_position_end(kNote), 23,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.note_cut_on, 0);
         EXPECT_EQ(ch.adsr.s_frames, 0);
         EXPECT_EQ(ch.adsr.r_frames, 1);
       }},
      {"no instrument on the next position's first row: no cut", over_the_position_end({.note = 30}), 23,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.note_cut_on, 0);
         EXPECT_EQ(ch.adsr.s_frames, 27);
       }},
      // At speed 0 the cut waits 0 ticks and its release lasts 0 ticks: the release step stays
      // 0 (no division by the frame count) and the envelope stops where it is.
      {"after F00 the cut fires at once with an empty release", stop_then_note, 1,
       [](const hvl_song& s, const hvl_channel& ch) {
         EXPECT_EQ(s.speed, 0);
         EXPECT_EQ(ch.note_cut_on, 0);
         EXPECT_EQ(ch.hard_cut_release_frames, 0);
         EXPECT_EQ(ch.adsr.r_frames, 0);
         EXPECT_EQ(ch.adsr.r_volume, 0);
         EXPECT_EQ(ch.adsr.a_frames, 0);
         EXPECT_EQ(ch.adsr_volume, 0);
       }},
      {"after F00 the envelope stays stopped", stop_then_note, 50,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.adsr_volume, 0);
         EXPECT_EQ(ch.final_volume, 0);
       }},
  });
}

TEST_F(PlaybackTest, NoiseWindowsStayInsideTheNoiseBlock) {
  Module m = scene({kNote}, {Instrument{.plist = {{.note = 1, .waveform = 4}}}});
  Loaded r = load(m);
  const int8_t* noise = r.song->wave_sources[3];
  ticks(r.song.get(), 1);
  EXPECT_EQ(r.song->channels[0].audio_source - noise, 128);  // 640 & 0x4FE
  EXPECT_EQ(0, std::memcmp(r.song->channels[0].voice_buffer, noise + 128, 640));  // copied, not repeated
  for (int t = 0; t < 500; ++t) {
    const int32_t before = r.song->channels[0].noise_state;
    ticks(r.song.get(), 1);
    const ptrdiff_t window = r.song->channels[0].audio_source - noise;
    ASSERT_EQ(window, static_cast<ptrdiff_t>(static_cast<uint32_t>(before) & 0x4FE));
    ASSERT_EQ(window % 2, 0);
    ASSERT_LE(window, 1278);
  }
}

TEST_F(PlaybackTest, PeriodToStep) {
  struct {
    int32_t period;
    double rate;
    uint32_t step;
  } cases[] = {{428, 44100, 12315}, {113, 44100, 46645}, {3424, 44100, 1539}, {428, 48000, 11314},
               {0, 44100, 1},       {-5, 44100, 1},      {3424, 1e12, 1},     {113, 50, 41141470}};
  for (const auto& c : cases) EXPECT_EQ(hvl_period_to_step(c.period, c.rate), c.step) << c.period << " at " << c.rate;
  // A step above one buffer length comes back by one buffer length.
  const uint32_t raw = static_cast<uint32_t>(static_cast<double>(232449310720.0f / 113.0f) / 40.0);
  EXPECT_EQ(hvl_period_to_step(113, 40), raw - 640u * 65536u);
}

TEST_F(PlaybackTest, HandOffFillsBuffersByRepetition) {
  hvl_channel ch{};
  ch.audio_pointer = ch.voice_buffer;
  ch.new_waveform = 1;
  for (int wave_length : {0, 5}) {
    ch.wave_length = static_cast<uint16_t>(wave_length);
    ch.waveform = 1;
    ch.audio_source = waves + kUnfilteredSet * kWaveSetSize + kSawtoothBlock + Offsets[wave_length];
    hvl_set_audio(&ch, 44100);
    const int length = 4 << wave_length;
    for (int i = 0; i < 640; ++i) ASSERT_EQ(ch.voice_buffer[i], ch.audio_source[i % length]) << i;
    EXPECT_EQ(ch.voice_buffer[640], ch.voice_buffer[0]);
  }
}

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
    hvl_DecodeFrame(r.song.get(), pcm.data(), pcm.data() + 1, 4);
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
