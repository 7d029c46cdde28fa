// SPDX-License-Identifier: MIT
// The per-tick channel update: envelope, vibrato, filter and square modulation, hard cuts and
// the noise windows, each shown on a small builder module after a known number of ticks.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/player/playback_fixture.h"

namespace {

using namespace quavix::build;
using namespace playback;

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
  const int8_t* pulse23 = hvl_waves + kUnfilteredSet * kWaveSetSize + kSquareBlock + 23 * 128;
  EXPECT_EQ(0, std::memcmp(ch.square_buffer, pulse23, 128));
  EXPECT_EQ(song->wave_sources[2], ch.square_buffer);
  EXPECT_EQ(ch.voice_buffer[128 * 4 + 5], pulse23[5]);  // repeated five times

  // Wave length 0 takes every 32nd sample of the pulse wave.
  m = scene({note_with(9, 0x20)}, {Instrument{.wave_length = 0, .plist = {{.note = 1, .waveform = 3}}}});
  song = played(m, 1);
  const int8_t* pulse = hvl_waves + kUnfilteredSet * kWaveSetSize + kSquareBlock + 31 * 128;  // h = 32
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

}  // namespace
