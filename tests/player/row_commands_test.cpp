// SPDX-License-Identifier: MIT
// Row commands: the song's flow, the channel's settings, instrument starts, tone portamento,
// note cuts and delays, each shown on a small builder module after a known number of ticks.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/player/playback_fixture.h"

namespace {

using namespace quavix::build;
using namespace playback;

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
         EXPECT_EQ(ch.pan_mult_left, hvl_panning_left[127]);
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

}  // namespace
