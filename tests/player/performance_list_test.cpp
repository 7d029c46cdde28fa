// SPDX-License-Identifier: MIT
// Performance lists: when entries run and what each list command does.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/player/playback_fixture.h"

namespace {

using namespace quavix::build;
using namespace playback;

// Plays short scenes whose instrument carries a performance list, then reads the state of the
// channel after a given number of ticks. The first test steps tick by tick to find out when the
// next entry starts at different list speeds. The second is a table in which each case names a
// command, builds a module, sets how many ticks to play and checks the channel afterwards. The
// numeric results rest on list speed 1 running one entry per tick, which the first test
// establishes.
TEST_F(PlaybackTest, PerformanceListPacing) {
  std::vector<PlistEntry> entries;
  // Each entry's note is its own number, so instr_note tells which entry ran last. Twelve entries
  // outlast the longest case, which gets no further than entry 5.
  for (uint8_t n = 1; n <= 12; ++n) entries.push_back({.note = n});
  // At speed 3 an entry holds for three ticks: entry 1 on ticks 1 to 3, entry 3 from tick 7. Speed
  // 0 acts like 1. Speed 127 still holds its entry, but from 128 up a new entry runs on every
  // tick.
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
      // Advances a single tick between checks, so a mismatch names the exact tick on which an
      // entry came early or late.
      ticks(r.song.get(), 1);
      EXPECT_EQ(r.song->channels[0].instr_note, c.notes[t]) << "speed " << int(c.speed) << ", tick " << t + 1;
    }
  }
}

TEST_F(PlaybackTest, PerformanceListCommands) {
  // Builds a scene with one row and a list at speed 1, so the tick count of a case is also the
  // number of entries that had their turn.
  auto list = [](std::vector<PlistEntry> entries, Row row = kNote) {
    return scene({row}, {Instrument{.plist_speed = 1, .plist = std::move(entries)}});
  };
  // The second command slot is filled with command 0 and parameter 0, which leaves the filter
  // position alone, so only the command under test has an effect.
  auto one = [&](uint8_t fx, uint8_t param) { return list({{.note = 1, .fx = {fx, 0}, .fx_param = {param, 0}}}); };
  const Row slide_ff{.note = 25, .instrument = 1, .fx = 2, .fx_param = 0xFF, .fx_b = 0xF, .fx_b_param = 0xFF};
  run({
      {"0 sets the filter position", one(0, 0x10), 1,
       [](const hvl_song&, const hvl_channel& ch) {
         // 0x10 is 16. In the next case 0x40 is not taken as a position, and the filter stays at
         // 32.
         EXPECT_EQ(ch.filter_pos, 16);
         EXPECT_EQ(ch.new_waveform, 1);
       }},
      {"0 40 does nothing", one(0, 0x40), 1,
       [](const hvl_song&, const hvl_channel& ch) { EXPECT_EQ(ch.filter_pos, 32); }},
      {"0 takes the row's held-back filter position once", list({{.fx = {0, 0}, .fx_param = {0x20, 0}}}, note_with(4, 10)),
       1,
       [](const hvl_song&, const hvl_channel& ch) {
         // The row's command 4 left position 10 waiting, and it wins over the list's own 0x20,
         // which would have given 32. Clearing ignore_filter lets later list commands use their
         // own parameter again.
         EXPECT_EQ(ch.filter_pos, 10);
         EXPECT_EQ(ch.ignore_filter, 0);
       }},
      {"1 slides the period down on every tick, also after the list has run out", one(1, 5), 2,
       [](const hvl_song&, const hvl_channel& ch) {
         // The list has one entry, yet tick 2 slides again: 2 x -5 = -10, and the note's period
         // 856 becomes 846.
         EXPECT_EQ(ch.perf_slide_period, -10);
         EXPECT_EQ(ch.final_period, 846);
       }},
      {"2 slides the period up", one(2, 5), 1,
       [](const hvl_song&, const hvl_channel& ch) {
         // The speed is subtracted from the slide, so raising the period by 5 needs a stored speed
         // of -5: 856 + 5 = 861.
         EXPECT_EQ(ch.perf_slide_speed, -5);
         EXPECT_EQ(ch.perf_slide_period, 5);
         EXPECT_EQ(ch.final_period, 861);
       }},
      {"3 sets the square position", one(3, 0x40), 1,
       [](const hvl_song&, const hvl_channel& ch) { EXPECT_EQ(ch.square_pos, 16); }},
      {"3 after row command 9 keeps the row's position", list({{.fx = {3, 0}, .fx_param = {0x7C, 0}}}, note_with(9, 0x20)),
       1,
       [](const hvl_song&, const hvl_channel& ch) {
         // Positions are scaled down by 4 here: 0x40 gave 16 in the case above, and the row's 0x20
         // gives 8. The list's 0x7C would have given 31.
         EXPECT_EQ(ch.square_pos, 8);
         EXPECT_EQ(ch.ignore_square, 0);
       }},
      {"4 0F starts square modulation downward", one(4, 0x0F), 1,
       [](const hvl_song&, const hvl_channel& ch) {
         // The low nibble controls the square and the high nibble the filter, so 0F leaves the
         // filter off.
         EXPECT_EQ(ch.square_on, 1);
         EXPECT_EQ(ch.square_init, 1);
         EXPECT_EQ(ch.square_sign, -1);
         EXPECT_EQ(ch.filter_on, 0);
       }},
      {"4 00 starts square modulation upward", one(4, 0x00), 1,
       [](const hvl_song&, const hvl_channel& ch) {
         // Parameter 00 is a case of its own. A zero low nibble in 80 or F0 leaves the square off,
         // but when the whole byte is zero the square starts.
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
         // One step up from the starting position of 32.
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
         // The command toggles: tick 1 switches both on and tick 2 switches both off. A command
         // that only switched on would leave 1 in both.
         EXPECT_EQ(ch.square_on, 0);
         EXPECT_EQ(ch.filter_on, 0);
       }},
      {"5 00 restarts the list", list({{.note = 1}, {.note = 2, .fx = {5, 0}, .fx_param = {0, 0}}}), 3,
       [](const hvl_song&, const hvl_channel& ch) {
         // Tick 1 plays note 1, tick 2 plays note 2 and jumps back, and tick 3 plays note 1 again.
         // perf_current already points at the entry after it.
         EXPECT_EQ(ch.instr_note, 1);
         EXPECT_EQ(ch.perf_current, 1);
       }},
      {"5 past the end ends the list", list({{.note = 1, .fx = {5, 0}, .fx_param = {9, 0}}, {.note = 2}}), 4,
       [](const hvl_song&, const hvl_channel& ch) {
         // The jump to entry 9 of a two-entry list leaves nothing to run, so note 2 is not reached
         // and the index stays at 9 on later ticks.
         EXPECT_EQ(ch.instr_note, 1);
         EXPECT_EQ(ch.perf_current, 9);
       }},
      {"7 01 rings at absolute note 1", one(7, 0x01), 1,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.ring_on, 1);
         EXPECT_EQ(ch.ring_base_note, 1);
         EXPECT_EQ(ch.ring_fixed_note, 1);
         EXPECT_EQ(ch.ring_waveform, 0);
         // 3424 is the period of note 1 itself; following the row's note 25 would give 856.
         EXPECT_EQ(ch.ring_final_period, 3424);
         EXPECT_EQ(ch.ring_audio_pointer, ch.ring_voice_buffer);
         EXPECT_EQ(ch.ring_delta, hvl_period_to_step(3424, 44100));
       }},
      {"8 81 rings a sawtooth relative to the row note", one(8, 0x81), 1,
       [](const hvl_song&, const hvl_channel& ch) {
         // Note 25 lies 24 semitones, or two octaves, above note 1, so its period is a quarter:
         // 3424 / 4 = 856.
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
         // 125 x 255 = 31875, and 856 + 31875 = 32731 still fits below 32767, so the ring period
         // is cut to the upper limit of 3424.
         EXPECT_EQ(ch.period_slide_period, 125 * 255);
         EXPECT_EQ(ch.ring_final_period, 3424);
         EXPECT_EQ(ch.final_period, 3424);
       }},
      {"8 81 with a period slide past 16 bits", list({{.note = 1, .fx = {8, 0}, .fx_param = {0x81, 0}}}, slide_ff), 126,
       [](const hvl_song&, const hvl_channel& ch) {
         EXPECT_EQ(ch.period_slide_period, 126 * 255);
         // 856 + 32130 = 32986 becomes -32550 as a signed 16-bit number and is raised to the lower
         // limit of 113.
         EXPECT_EQ(ch.ring_final_period, 113);
         EXPECT_EQ(ch.final_period, 3424);
       }},
      {"7 3D switches ring modulation off", list({{.fx = {7, 7}, .fx_param = {0x01, 0x3D}}}), 1,
       [](const hvl_song&, const hvl_channel& ch) {
         // Both commands sit in one entry, so the second slot has to run after the first to leave
         // the ring off with its pointers cleared.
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
         // The parameter's range picks the volume: 0x20 is the note volume 32, 0x60 - 0x50 = 16
         // the list's own volume and 0xB0 - 0xA0 = 16 the track volume. 0x45 falls in a gap
         // between ranges and changes none of them.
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

}  // namespace
