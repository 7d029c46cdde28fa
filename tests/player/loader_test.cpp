// SPDX-License-Identifier: MIT
// Loading: every field of both formats decoded from builder modules, header-derived values,
// out-of-range fields and the compact storage of empty tracks and rows.
#include <cstring>
#include <vector>

#include "tests/player/loader_modules.h"

namespace {

using namespace loader;
using LoaderTest = PlayerTest;

// Builds module images with the builder header, passes them through load and compares the
// resulting hvl_song with literal numbers. AHX and HVL images end up in the same song structure,
// so the two decoding tests check the same fields with values that suit each format. Later tests
// load pairs or tables of modules that differ in one respect, such as the version, the host
// separation or the unread bits, and check what changes and what stays equal. The storage tests
// also use the Layout filled in by build to measure how many bytes tracks take.
TEST_F(LoaderTest, DecodesEveryAhxField) {
  Loaded r = load(rich_ahx(), 48000, 4);
  ASSERT_TRUE(r.song) << r.output;
  EXPECT_EQ(r.output, "");
  const hvl_song& s = *r.song;
  EXPECT_STREQ(s.title, "ahx title");
  EXPECT_STREQ(reinterpret_cast<const char*>(r.song.get()), "ahx title");  // the handle is the title
  EXPECT_EQ(s.sample_rate, 48000u);
  EXPECT_EQ(s.channel_count, 4);
  EXPECT_EQ(s.position_count, 2);
  EXPECT_EQ(s.restart_position, 1);
  EXPECT_EQ(s.speed_multiplier, 3);
  EXPECT_EQ(s.rows_per_track, 4);
  EXPECT_EQ(s.highest_track, 2);
  EXPECT_EQ(s.instrument_count, 3);
  EXPECT_EQ(s.subsong_count, 2);
  EXPECT_EQ(s.subsong_starts[0], 1);
  EXPECT_EQ(s.subsong_starts[1], 0);
  EXPECT_EQ(s.format_version, 0);
  // The separation of 4 passed to load gives the widest panning. The gain of 256 and the pans 0
  // and 255 match the "ahx separation 4" row in HeaderDerivedValues.
  EXPECT_EQ(s.mix_gain, 256);
  EXPECT_EQ(s.pan_left_start, 0);
  EXPECT_EQ(s.pan_right_start, 255);
  // These compare addresses, not wave contents: the song has to point into the hvl_waves table
  // itself.
  EXPECT_EQ(s.wave_sources[0], hvl_waves + 202120);
  EXPECT_EQ(s.wave_sources[1], hvl_waves + 202372);
  EXPECT_EQ(s.wave_sources[3], hvl_waves + 206720);

  EXPECT_EQ(s.positions[0].track[2], 0);
  // Transposes are signed bytes. The values include both ends of the range, so an unsigned read
  // would turn -128 into 128 and fail.
  EXPECT_EQ(s.positions[0].transpose[1], -1);
  EXPECT_EQ(s.positions[0].transpose[2], 12);
  EXPECT_EQ(s.positions[0].transpose[3], -128);
  EXPECT_EQ(s.positions[1].transpose[0], 127);

  const hvl_step_entry& r0 = s.tracks[1][0];
  // 63 fills six bits, and 33 is binary 100001, so losing a bit at either end of the instrument
  // number would show.
  EXPECT_EQ(r0.note, 63);
  EXPECT_EQ(r0.instrument, 33);
  EXPECT_EQ(r0.fx, 0xC);
  EXPECT_EQ(r0.fx_param, 0x40);
  // An AHX row has a single command, so the second command slot, which HVL rows use, must come out
  // as zero.
  EXPECT_EQ(r0.fx_b, 0);
  EXPECT_EQ(s.tracks[1][2].fx, 0xF);
  EXPECT_EQ(s.tracks[2][1].instrument, 2);
  EXPECT_EQ(s.tracks[2][1].fx_param, 0xFF);

  const hvl_instr& a = s.instruments[1];
  EXPECT_STREQ(a.name, "first");
  EXPECT_EQ(a.volume, 48);
  EXPECT_EQ(a.wave_length, 5);
  EXPECT_EQ(a.filter_lower, 0x55);
  EXPECT_EQ(a.filter_upper, 0x2A);
  EXPECT_EQ(a.filter_speed, 0x2B);
  EXPECT_EQ(a.square_lower, 0x10);
  EXPECT_EQ(a.square_upper, 0xF0);
  EXPECT_EQ(a.square_speed, 3);
  EXPECT_EQ(a.vibrato_delay, 7);
  EXPECT_EQ(a.vibrato_speed, 9);
  EXPECT_EQ(a.vibrato_depth, 0xC);
  EXPECT_EQ(a.hard_cut_release, 1);
  EXPECT_EQ(a.hard_cut_frames, 5);
  const hvl_adsr& e = a.envelope;
  // Comparing the envelope as one vector shows all seven numbers when any of them is wrong. The
  // sustain stage has a length but no volume of its own.
  EXPECT_EQ((std::vector<int>{e.a_frames, e.a_volume, e.d_frames, e.d_volume, e.s_frames, e.r_frames, e.r_volume}),
            (std::vector<int>{2, 64, 3, 32, 4, 5, 1}));
  EXPECT_EQ(a.plist.plist_speed, 6);
  // This has to be an ASSERT because entries 0 and 1 are read below; a shorter list would make
  // those reads run past its end.
  ASSERT_EQ(a.plist.plist_length, 2);
  const hvl_plist_entry& p0 = a.plist.plist_entries[0];
  EXPECT_EQ(p0.note, 60);
  EXPECT_EQ(p0.fixed, 1);
  EXPECT_EQ(p0.waveform, 3);
  EXPECT_EQ(p0.fx[0], 12);  // three-bit 6 and 7 are commands 12 and 15
  EXPECT_EQ(p0.fx[1], 15);
  EXPECT_EQ(p0.fx_param[0], 0x11);
  EXPECT_EQ(p0.fx_param[1], 0x22);
  const hvl_plist_entry& p1 = a.plist.plist_entries[1];
  EXPECT_EQ(p1.fx_param[0], 0x35);  // version 2 keeps command 4's whole parameter
  EXPECT_EQ(p1.fx_param[1], 0x0F);
  EXPECT_EQ(p1.fixed, 0);
  // Names are stored one after another behind the title, so the last one is right only if the walk
  // ended each earlier string at its terminator.
  EXPECT_STREQ(s.instruments[3].name, "third");
}

// Loads the same module under three versions and looks at one stored parameter, 0x35. Version 0
// keeps 0x35 & 0x0F = 0x05, while version 1 already behaves like version 2 and keeps the whole
// byte.
TEST_F(LoaderTest, AhxVersionZeroKeepsOnlyTheLowNibbleOfCommandFour) {
  for (uint8_t version : {0, 1, 2}) {
    Loaded r = load(rich_ahx(version));
    ASSERT_TRUE(r.song);
    const hvl_plist_entry& p1 = r.song->instruments[1].plist.plist_entries[1];
    EXPECT_EQ(p1.fx_param[0], version == 0 ? 0x05 : 0x35) << "version " << int(version);
    // 0x0F has an empty high nibble, so it reads the same with or without the mask.
    EXPECT_EQ(p1.fx_param[1], 0x0F);
    EXPECT_EQ(r.song->instruments[1].plist.plist_entries[0].fx_param[0], 0x11);  // other commands untouched
  }
}

TEST_F(LoaderTest, DecodesEveryHvlField) {
  Loaded r = load(rich_hvl(), 44100, 4);  // the module's own separation wins
  ASSERT_TRUE(r.song) << r.output;
  const hvl_song& s = *r.song;
  EXPECT_STREQ(s.title, "hvl title");
  EXPECT_EQ(s.format_version, 1);
  EXPECT_EQ(s.channel_count, 16);
  // 300 and the restart 0x102 both need more than eight bits. Dropping the high part would leave
  // 44 and 2.
  EXPECT_EQ(s.position_count, 300);
  EXPECT_EQ(s.restart_position, 0x102);
  EXPECT_EQ(s.speed_multiplier, 4);
  EXPECT_EQ(s.rows_per_track, 3);
  EXPECT_EQ(s.highest_track, 3);
  EXPECT_EQ(s.mix_gain, 652);
  // Pans 64 and 193 belong to separation 2. Had the host's 4 been used, they would be 0 and 255.
  EXPECT_EQ(s.pan_left_start, 64);
  EXPECT_EQ(s.pan_right_start, 193);
  // The start 300 equals the position count, so it is one past the last position. Loading keeps it
  // as it is, and hvl_start_subsong falls back to position 0 when that subsong is started.
  EXPECT_EQ((std::vector<int>{s.subsong_starts[0], s.subsong_starts[1], s.subsong_starts[2]}),
            (std::vector<int>{299, 300, 7}));
  // The last channel of the last position, where a wrong stride or count would show first: (299 +
  // 15) % 4 = 2.
  EXPECT_EQ(s.positions[299].track[15], (299 + 15) % 4);
  EXPECT_EQ(s.positions[299].transpose[15], 7);
  const hvl_step_entry& r0 = s.tracks[1][0];
  EXPECT_EQ((std::vector<int>{r0.note, r0.instrument, r0.fx, r0.fx_param, r0.fx_b, r0.fx_b_param}),
            (std::vector<int>{62, 200, 0xE, 0xF1, 0x7, 0x80}));
  EXPECT_EQ(s.tracks[3][1].fx_b_param, 9);
  EXPECT_EQ(s.tracks[3][2].note, 1);
  const hvl_plist& pl = s.instruments[1].plist;
  // 129 has the top bit of a byte set and would read as -127 if the speed were signed.
  EXPECT_EQ(pl.plist_speed, 129);
  ASSERT_EQ(pl.plist_length, 2);
  EXPECT_EQ(pl.plist_entries[0].note, 61);
  EXPECT_EQ(pl.plist_entries[0].fixed, 1);
  EXPECT_EQ(pl.plist_entries[0].waveform, 4);
  EXPECT_EQ(pl.plist_entries[0].fx[0], 6);  // no mapping in HVL
  EXPECT_EQ(pl.plist_entries[0].fx[1], 0xF);
  EXPECT_EQ(pl.plist_entries[1].fx[0], 7);
  EXPECT_EQ(pl.plist_entries[1].fx_param[0], 0x81);
  EXPECT_EQ(pl.plist_entries[1].fx_param[1], 0x90);
}

// Loads each module twice, the second time with the bits the loader does not use filled in, and
// expects identical instruments. Counting starts at 1 because slot 0 is the placeholder
// instrument.
TEST_F(LoaderTest, UnreadBitsAreIgnored) {
  for (Module m : {rich_ahx(), rich_hvl()}) {
    Loaded plain = load(m);
    m.raw.fill_unread_bits = true;
    Loaded filled = load(m);
    ASSERT_TRUE(plain.song && filled.song);
    for (int i = 1; i <= plain.song->instrument_count; ++i) {
      const hvl_instr &a = plain.song->instruments[i], &b = filled.song->instruments[i];
      // The comparison stops before plist because that member holds a pointer into each song's own
      // block, which differs between two loads. The list entries are compared by content below.
      EXPECT_EQ(0, std::memcmp(&a, &b, offsetof(hvl_instr, plist))) << "instrument " << i;
      // The length from one song sizes the comparison of both lists, so a mismatch has to stop the
      // test here.
      ASSERT_EQ(a.plist.plist_length, b.plist.plist_length);
      EXPECT_EQ(0, std::memcmp(a.plist.plist_entries, b.plist.plist_entries,
                               sizeof(hvl_plist_entry) * a.plist.plist_length));
    }
  }
}

TEST_F(LoaderTest, HvlVersionsDifferOnlyInTheVersion) {
  Loaded v0 = load(rich_hvl(0)), v1 = load(rich_hvl(1));
  ASSERT_TRUE(v0.song && v1.song);
  EXPECT_EQ(v0.song->format_version, 0);
  v0.song->format_version = 1;
  // Pointers differ between blocks; compare the module content that does not hold pointers.
  EXPECT_EQ(0, std::memcmp(v0.song->tracks, v1.song->tracks, sizeof v0.song->tracks));
  // positions is a pointer to entries behind the song record, so the size is spelled out from the
  // 300 positions of rich_hvl. The tracks are an array inside the record, where sizeof is enough.
  EXPECT_EQ(0, std::memcmp(v0.song->positions, v1.song->positions, sizeof(hvl_pos_entry) * 300));
}

// 0 and 4 are the two ends of the host's range. For an AHX module they would give gains of 181 and
// 256 and left pans of 128 and 0, so any influence on HVL would show.
TEST_F(LoaderTest, HvlIgnoresTheHostSeparation) {
  Loaded a = load(rich_hvl(), 44100, 0), b = load(rich_hvl(), 44100, 4);
  EXPECT_EQ(a.song->pan_left_start, b.song->pan_left_start);
  EXPECT_EQ(a.song->mix_gain, b.song->mix_gain);
}

// Runs small three-position modules through a table of header values. For AHX the gain follows the
// host separation, from 181 at 0 to 256 at 4. For HVL it comes from the module's percentage,
// scaled by 256 / 100 and rounded down: 50 gives 128, and 255 gives 652.8, stored as 652.
TEST_F(LoaderTest, HeaderDerivedValues) {
  struct Case {
    const char* what;
    Module module;
    // The separation given by the host. The HVL rows pass 0 here, and their expected pans come
    // from the module's own separation byte.
    int32_t separation;
    int mix_gain, pan_left, pan_right, restart;
  };
  auto ahx = [](uint16_t restart) {
    Module m{.format = Format::AHX, .restart = restart, .rows_per_track = 1};
    // Three positions make 2 the last valid restart. Larger values are cut to it, so 3, 0x8000 and
    // 0xFFFF all give 2.
    m.positions = {{}, {}, {}};
    return m;
  };
  auto hvl = [](uint8_t gain, uint8_t separation, uint16_t restart) {
    Module m{.format = Format::HVL, .restart = restart, .rows_per_track = 1, .mix_gain_percent = gain,
             .stereo_separation = separation};
    m.positions = {{}, {}, {}};
    return m;
  };
  const Case cases[] = {
      {"ahx separation 0", ahx(0), 0, 181, 128, 128, 0},
      {"ahx separation 1", ahx(0), 1, 184, 96, 160, 0},
      {"ahx separation 2", ahx(0), 2, 194, 64, 193, 0},
      {"ahx separation 3", ahx(0), 3, 217, 32, 225, 0},
      {"ahx separation 4", ahx(0), 4, 256, 0, 255, 0},
      {"ahx separation below range clamps to 0", ahx(0), -5, 181, 128, 128, 0},
      {"ahx separation above range clamps to 4", ahx(0), 77, 256, 0, 255, 0},
      {"ahx restart at the count", ahx(3), 2, 194, 64, 193, 2},
      {"ahx restart 0x8000 is not negative", ahx(0x8000), 2, 194, 64, 193, 2},
      {"ahx restart 0xFFFF", ahx(0xFFFF), 2, 194, 64, 193, 2},
      {"ahx restart below the count", ahx(2), 2, 194, 64, 193, 2},
      {"hvl gain 100", hvl(100, 2, 1), 0, 256, 64, 193, 1},
      {"hvl gain 50", hvl(50, 2, 0), 0, 128, 64, 193, 0},
      {"hvl gain 0", hvl(0, 2, 0), 0, 0, 64, 193, 0},
      {"hvl gain 255", hvl(255, 0, 0), 0, 652, 128, 128, 0},
      {"hvl separation byte above 4 clamps", hvl(100, 9, 0), 0, 256, 0, 255, 0},
      {"hvl restart past the end", hvl(100, 2, 1023), 0, 256, 64, 193, 2},
  };
  for (const Case& c : cases) {
    Loaded r = load(c.module, 44100, c.separation);
    // Stops at the first module that fails to load, since the checks below read through the song
    // pointer.
    ASSERT_TRUE(r.song) << c.what << ": " << r.output;
    EXPECT_EQ(r.song->mix_gain, c.mix_gain) << c.what;
    EXPECT_EQ(r.song->pan_left_start, c.pan_left) << c.what;
    EXPECT_EQ(r.song->pan_right_start, c.pan_right) << c.what;
    EXPECT_EQ(r.song->restart_position, c.restart) << c.what;
  }
}

TEST_F(LoaderTest, OutOfRangeFieldsAreKeptPlayable) {
  Module m{.format = Format::HVL, .rows_per_track = 1};
  m.positions = {{}};
  Instrument i{.wave_length = 7};
  i.plist = {{.waveform = 5}, {.waveform = 7}, {.waveform = 4}};
  m.instruments = {i, {.wave_length = 6}};
  Loaded r = load(m);
  ASSERT_TRUE(r.song);
  // Wave lengths above 5 are lowered to 5, for 6 and 7 alike.
  EXPECT_EQ(r.song->instruments[1].wave_length, 5);
  EXPECT_EQ(r.song->instruments[2].wave_length, 5);
  // A bad waveform is replaced by 0, not lowered to the nearest valid one: 5 and 7 both become 0,
  // while 4 is kept.
  EXPECT_EQ(r.song->instruments[1].plist.plist_entries[0].waveform, 0);
  EXPECT_EQ(r.song->instruments[1].plist.plist_entries[1].waveform, 0);
  EXPECT_EQ(r.song->instruments[1].plist.plist_entries[2].waveform, 4);

  // Encodes the same module as AHX, so the limits are checked on that format's decoding path as
  // well.
  m.format = Format::AHX;
  r = load(m);
  ASSERT_TRUE(r.song);
  EXPECT_EQ(r.song->instruments[1].wave_length, 5);
  EXPECT_EQ(r.song->instruments[1].plist.plist_entries[1].waveform, 0);
}

TEST_F(LoaderTest, OmittedTrackZeroIsEmptyAndTakesNoBytes) {
  for (Format f : {Format::AHX, Format::HVL}) {
    Module m{.format = f, .rows_per_track = 2, .omit_track0 = true};
    m.tracks[1] = {{.note = 5, .instrument = 1}, {.note = 7}};
    m.positions = {{.track = {0, 1}}};
    m.instruments = {{.name = "x"}};
    Loaded r = load(m);
    ASSERT_TRUE(r.song) << r.output;
    EXPECT_EQ(r.song->tracks[0][0].note, 0);
    EXPECT_EQ(r.song->tracks[1][0].note, 5);  // the first stored bytes belong to track 1
    EXPECT_EQ(r.song->tracks[1][1].note, 7);
    EXPECT_STREQ(r.song->instruments[1].name, "x");

    // With track 0 as the highest track and also omitted, the image holds no track bytes at all:
    // the track section ends where the positions end, and the module must still load.
    Module only0{.format = f, .rows_per_track = 2, .highest_track = 0, .omit_track0 = true};
    only0.positions = {{}};
    Layout layout;
    const auto bytes = build(only0, &layout);
    EXPECT_EQ(layout.tracks_end, layout.positions_end);
    EXPECT_TRUE(load(bytes).song);
  }
}

TEST_F(LoaderTest, HvlEmptyRowsTakeOneByte) {
  Module m{.format = Format::HVL, .rows_per_track = 64};
  m.tracks[0] = std::vector<Row>(64);
  m.tracks[1] = {{.note = 1}};
  m.positions = {{}};
  Layout layout;
  build(m, &layout);
  // Track 0 is 64 empty rows at one byte each.
  EXPECT_EQ(layout.track_starts[1] - layout.track_starts[0], 64u);
  // Track 1 was given one row and is filled up to 64: five bytes for the note and one for each of
  // the 63 empty rows, 68 in all.
  EXPECT_EQ(layout.tracks_end - layout.track_starts[1], 5u + 63u);
  m.compress_empty_rows = false;  // five zero bytes also read as an empty row
  Loaded r = load(m);
  ASSERT_TRUE(r.song);
  // Uncompressed, track 0 takes 64 x 5 = 320 bytes, and this note is found only if the loader
  // steps over all of them.
  EXPECT_EQ(r.song->tracks[1][0].note, 1);
  EXPECT_EQ(r.song->tracks[0][5].note, 0);
}

}  // namespace
