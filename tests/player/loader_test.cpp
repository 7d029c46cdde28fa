// SPDX-License-Identifier: MIT
// Loading: every field of both formats decoded from builder modules, the song block layout,
// every rejection with its exact message, truncated images and running-out names.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "tests/player/player_fixture.h"

namespace {

using namespace quavix::build;
using LoaderTest = PlayerTest;

// Small but complete modules of each format, with every field set to a telling value.
Module rich_ahx(uint8_t version = 2) {
  Module m;
  m.format = Format::AHX;
  m.version = version;
  m.title = "ahx title";
  m.speed_multiplier = 3;
  m.restart = 1;
  m.rows_per_track = 4;
  m.tracks[1] = {{.note = 63, .instrument = 33, .fx = 0xC, .fx_param = 0x40}, {}, {.note = 1, .fx = 0xF, .fx_param = 3}};
  m.tracks[2] = {{}, {.instrument = 2, .fx = 9, .fx_param = 0xFF}};
  m.positions = {{.track = {1, 2, 0, 1}, .transpose = {0, -1, 12, -128}}, {.track = {2, 2, 2, 2}, .transpose = {127}}};
  m.subsongs = {1, 2};  // 2 is not below the position count: stored as 0
  Instrument a{.name = "first",
               .volume = 48,
               .wave_length = 5,
               .filter_lower = 0x55,
               .filter_upper = 0x2A,
               .filter_speed = 0x2B,
               .square_lower = 0x10,
               .square_upper = 0xF0,
               .square_speed = 3,
               .vibrato_delay = 7,
               .vibrato_speed = 9,
               .vibrato_depth = 0xC,
               .hard_cut_release = true,
               .hard_cut_frames = 5,
               .envelope = {.a_frames = 2, .a_volume = 64, .d_frames = 3, .d_volume = 32, .s_frames = 4, .r_frames = 5,
                            .r_volume = 1},
               .plist_speed = 6};
  a.plist = {{.note = 60, .fixed = true, .waveform = 3, .fx = {6, 7}, .fx_param = {0x11, 0x22}},
             {.note = 5, .waveform = 4, .fx = {4, 4}, .fx_param = {0x35, 0x0F}}};
  Instrument b{.name = "second", .plist_speed = 1};
  Instrument c{.name = "third"};
  c.plist = {{.note = 1, .waveform = 1, .fx = {5, 0}}};
  m.instruments = {a, b, c};
  return m;
}

Module rich_hvl(uint8_t version = 1) {
  Module m;
  m.format = Format::HVL;
  m.version = version;
  m.title = "hvl title";
  m.channels = 16;
  m.speed_multiplier = 4;
  m.restart = 0x102;
  m.rows_per_track = 3;
  m.mix_gain_percent = 255;
  m.stereo_separation = 2;
  m.tracks[1] = {{.note = 62, .instrument = 200, .fx = 0xE, .fx_param = 0xF1, .fx_b = 0x7, .fx_b_param = 0x80}, {}};
  m.tracks[3] = {{}, {.fx_b_param = 9}, {.note = 1}};
  for (int p = 0; p < 300; ++p) {
    Position pos;
    for (int c = 0; c < 16; ++c) {
      pos.track.push_back(static_cast<uint8_t>((p + c) % 4));
      pos.transpose.push_back(static_cast<int8_t>(c - 8));
    }
    m.positions.push_back(pos);
  }
  m.subsongs = {299, 300, 7};  // 300 is past the end: stored as read
  Instrument a{.name = "hvl instrument", .volume = 64, .wave_length = 2, .plist_speed = 129};
  a.plist = {{.note = 61, .fixed = true, .waveform = 4, .fx = {6, 0xF}, .fx_param = {1, 2}},
             {.note = 0, .waveform = 0, .fx = {7, 0xC}, .fx_param = {0x81, 0x90}}};
  m.instruments = {a};
  return m;
}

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
  EXPECT_EQ(s.mix_gain, 256);
  EXPECT_EQ(s.pan_left_start, 0);
  EXPECT_EQ(s.pan_right_start, 255);
  EXPECT_EQ(s.wave_sources[0], hvl_waves + 202120);
  EXPECT_EQ(s.wave_sources[1], hvl_waves + 202372);
  EXPECT_EQ(s.wave_sources[3], hvl_waves + 206720);

  EXPECT_EQ(s.positions[0].track[2], 0);
  EXPECT_EQ(s.positions[0].transpose[1], -1);
  EXPECT_EQ(s.positions[0].transpose[2], 12);
  EXPECT_EQ(s.positions[0].transpose[3], -128);
  EXPECT_EQ(s.positions[1].transpose[0], 127);

  const hvl_step_entry& r0 = s.tracks[1][0];
  EXPECT_EQ(r0.note, 63);
  EXPECT_EQ(r0.instrument, 33);
  EXPECT_EQ(r0.fx, 0xC);
  EXPECT_EQ(r0.fx_param, 0x40);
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
  EXPECT_EQ((std::vector<int>{e.a_frames, e.a_volume, e.d_frames, e.d_volume, e.s_frames, e.r_frames, e.r_volume}),
            (std::vector<int>{2, 64, 3, 32, 4, 5, 1}));
  EXPECT_EQ(a.plist.plist_speed, 6);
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
  EXPECT_STREQ(s.instruments[3].name, "third");
}

TEST_F(LoaderTest, AhxVersionZeroKeepsOnlyTheLowNibbleOfCommandFour) {
  for (uint8_t version : {0, 1, 2}) {
    Loaded r = load(rich_ahx(version));
    ASSERT_TRUE(r.song);
    const hvl_plist_entry& p1 = r.song->instruments[1].plist.plist_entries[1];
    EXPECT_EQ(p1.fx_param[0], version == 0 ? 0x05 : 0x35) << "version " << int(version);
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
  EXPECT_EQ(s.position_count, 300);
  EXPECT_EQ(s.restart_position, 0x102);
  EXPECT_EQ(s.speed_multiplier, 4);
  EXPECT_EQ(s.rows_per_track, 3);
  EXPECT_EQ(s.highest_track, 3);
  EXPECT_EQ(s.mix_gain, 652);
  EXPECT_EQ(s.pan_left_start, 64);
  EXPECT_EQ(s.pan_right_start, 193);
  EXPECT_EQ((std::vector<int>{s.subsong_starts[0], s.subsong_starts[1], s.subsong_starts[2]}),
            (std::vector<int>{299, 300, 7}));
  EXPECT_EQ(s.positions[299].track[15], (299 + 15) % 4);
  EXPECT_EQ(s.positions[299].transpose[15], 7);
  const hvl_step_entry& r0 = s.tracks[1][0];
  EXPECT_EQ((std::vector<int>{r0.note, r0.instrument, r0.fx, r0.fx_param, r0.fx_b, r0.fx_b_param}),
            (std::vector<int>{62, 200, 0xE, 0xF1, 0x7, 0x80}));
  EXPECT_EQ(s.tracks[3][1].fx_b_param, 9);
  EXPECT_EQ(s.tracks[3][2].note, 1);
  const hvl_plist& pl = s.instruments[1].plist;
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

TEST_F(LoaderTest, UnreadBitsAreIgnored) {
  for (Module m : {rich_ahx(), rich_hvl()}) {
    Loaded plain = load(m);
    m.raw.fill_unread_bits = true;
    Loaded filled = load(m);
    ASSERT_TRUE(plain.song && filled.song);
    for (int i = 1; i <= plain.song->instrument_count; ++i) {
      const hvl_instr &a = plain.song->instruments[i], &b = filled.song->instruments[i];
      EXPECT_EQ(0, std::memcmp(&a, &b, offsetof(hvl_instr, plist))) << "instrument " << i;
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
  EXPECT_EQ(0, std::memcmp(v0.song->positions, v1.song->positions, sizeof(hvl_pos_entry) * 300));
}

TEST_F(LoaderTest, HvlIgnoresTheHostSeparation) {
  Loaded a = load(rich_hvl(), 44100, 0), b = load(rich_hvl(), 44100, 4);
  EXPECT_EQ(a.song->pan_left_start, b.song->pan_left_start);
  EXPECT_EQ(a.song->mix_gain, b.song->mix_gain);
}

TEST_F(LoaderTest, HeaderDerivedValues) {
  struct Case {
    const char* what;
    Module module;
    int32_t separation;
    int mix_gain, pan_left, pan_right, restart;
  };
  auto ahx = [](uint16_t restart) {
    Module m{.format = Format::AHX, .restart = restart, .rows_per_track = 1};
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
  EXPECT_EQ(r.song->instruments[1].wave_length, 5);
  EXPECT_EQ(r.song->instruments[2].wave_length, 5);
  EXPECT_EQ(r.song->instruments[1].plist.plist_entries[0].waveform, 0);
  EXPECT_EQ(r.song->instruments[1].plist.plist_entries[1].waveform, 0);
  EXPECT_EQ(r.song->instruments[1].plist.plist_entries[2].waveform, 4);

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
  EXPECT_EQ(layout.track_starts[1] - layout.track_starts[0], 64u);
  EXPECT_EQ(layout.tracks_end - layout.track_starts[1], 5u + 63u);
  m.compress_empty_rows = false;  // five zero bytes also read as an empty row
  Loaded r = load(m);
  ASSERT_TRUE(r.song);
  EXPECT_EQ(r.song->tracks[1][0].note, 1);
  EXPECT_EQ(r.song->tracks[0][5].note, 0);
}

// Records the size of the block a loader asks for.
size_t g_requested = 0;
void* recording_allocator(size_t bytes) {
  g_requested = bytes;
  return hvl_default_block_allocator(bytes);
}
void* failing_allocator(size_t) { return nullptr; }

TEST_F(LoaderTest, SongBlockLayout) {
  // No instruments, no subsongs: the record, the positions and the placeholder instrument.
  Module bare{.format = Format::AHX, .rows_per_track = 1};
  bare.positions = {{}, {}};
  auto bytes = build(bare);
  {
    StdoutCapture quiet;
    SongPtr song(hvl_parse(bytes.data(), uint32_t(bytes.size()), 44100, 0, {.allocate = recording_allocator}));
    ASSERT_TRUE(song);
    EXPECT_EQ(g_requested, sizeof(hvl_song) + 2 * sizeof(hvl_pos_entry) + sizeof(hvl_instr));
    auto* base = reinterpret_cast<char*>(song.get());
    EXPECT_EQ(reinterpret_cast<char*>(song->positions), base + sizeof(hvl_song));
    EXPECT_EQ(reinterpret_cast<char*>(song->instruments), base + sizeof(hvl_song) + 2 * sizeof(hvl_pos_entry));
  }

  // Lists back to back in instrument order; an empty list points at the next one's start,
  // the last at the end of the block.
  Module m{.format = Format::HVL, .rows_per_track = 1};
  m.positions = {{}};
  m.subsongs = {0, 0, 0};
  m.instruments = {{.plist = {{.note = 1}, {.note = 2}, {.note = 3}}}, {}, {.plist = {{.note = 9}}}, {}};
  bytes = build(m);
  StdoutCapture quiet;
  SongPtr song(hvl_parse(bytes.data(), uint32_t(bytes.size()), 44100, 0, {.allocate = recording_allocator}));
  ASSERT_TRUE(song);
  const size_t entries_at = sizeof(hvl_song) + sizeof(hvl_pos_entry) + 5 * sizeof(hvl_instr) + 3 * sizeof(uint16_t);
  EXPECT_EQ(g_requested, entries_at + 4 * sizeof(hvl_plist_entry));
  auto* base = reinterpret_cast<char*>(song.get());
  EXPECT_EQ(reinterpret_cast<char*>(song->subsong_starts), base + entries_at - 3 * sizeof(uint16_t));
  const hvl_plist_entry* first = song->instruments[1].plist.plist_entries;
  EXPECT_EQ(reinterpret_cast<const char*>(first), base + entries_at);
  EXPECT_EQ(song->instruments[2].plist.plist_entries, first + 3);
  EXPECT_EQ(song->instruments[2].plist.plist_length, 0);
  EXPECT_EQ(song->instruments[3].plist.plist_entries, first + 3);
  EXPECT_EQ(song->instruments[3].plist.plist_entries[0].note, 9);
  EXPECT_EQ(reinterpret_cast<const char*>(song->instruments[4].plist.plist_entries), base + g_requested);
}

TEST_F(LoaderTest, AllocationFailureSaysOutOfMemory) {
  for (Module m : {rich_ahx(), rich_hvl()}) {
    Loaded r = load(build(m), 44100, 2, failing_allocator);
    EXPECT_FALSE(r.song);
    EXPECT_EQ(r.output, "Out of memory!\n");
    // The block is allocated before the header is judged: a failed allocation is what is
    // reported, whatever the counts, the order or the rate.
    Module bad = m;
    bad.positions.resize(1001, m.positions[0]);
    EXPECT_EQ(load(build(bad), 44100, 2, failing_allocator).output, "Out of memory!\n");
    EXPECT_EQ(load(build(m), 49, 2, failing_allocator).output, "Out of memory!\n");
    // An image that ends inside the instruments has no size to allocate: rejected as before.
    const std::vector<uint8_t> bytes = build(m);
    EXPECT_EQ(load(std::vector<uint8_t>(bytes.begin(), bytes.end() - 30), 44100, 2, failing_allocator).output,
              "Invalid file.\n");
  }
}

TEST_F(LoaderTest, RejectionsPrintTheirMessages) {
  auto with = [](Module m, auto change) {
    change(m);
    return build(m);
  };
  Module ahx{.format = Format::AHX, .rows_per_track = 16};
  ahx.positions = {{}};
  ahx.instruments = {{}, {}, {}};
  Module hvl = ahx;
  hvl.format = Format::HVL;
  const std::vector<uint8_t> good_ahx = build(ahx), good_hvl = build(hvl);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t rate;
    std::string output;
  };
  auto bytes_of = [](const char* s, size_t n) { return std::vector<uint8_t>(s, s + n); };
  const Case cases[] = {
      {"empty image", {}, 44100, "Invalid file.\n"},
      {"three bytes", bytes_of("THX", 3), 44100, "Invalid file.\n"},
      {"ahx version 3", with(ahx, [](Module& m) { m.version = 3; }), 44100, "Invalid file.\n"},
      {"hvl version 2", with(hvl, [](Module& m) { m.version = 2; }), 44100, "Invalid file.\n"},
      {"lower-case signature", with(ahx, [](Module& m) { m.raw.signature = "thx"; }), 44100, "Invalid file.\n"},
      {"other signature", with(hvl, [](Module& m) { m.raw.signature = "HVX"; }), 44100, "Invalid file.\n"},
      {"wrong second signature byte, HVL", with(hvl, [](Module& m) { m.raw.signature = "HXL"; }), 44100,
       "Invalid file.\n"},
      {"wrong second signature byte, AHX", with(ahx, [](Module& m) { m.raw.signature = "TAX"; }), 44100,
       "Invalid file.\n"},
      {"wrong first signature byte", with(ahx, [](Module& m) { m.raw.signature = "XHX"; }), 44100, "Invalid file.\n"},
      {"ahx shorter than its header", std::vector<uint8_t>(good_ahx.begin(), good_ahx.begin() + 13), 44100,
       "Invalid file.\n"},
      {"hvl shorter than its header", std::vector<uint8_t>(good_hvl.begin(), good_hvl.begin() + 15), 44100,
       "Invalid file.\n"},
      {"1001 positions", with(ahx, [](Module& m) { m.raw.position_count = 1001; }), 44100,
       "1001,16,3\nInvalid file.\n"},
      {"65 rows", with(hvl, [](Module& m) { m.raw.rows_per_track = 65; }), 44100, "1,65,3\nInvalid file.\n"},
      {"65 instruments", with(ahx, [](Module& m) { m.raw.instrument_count = 65; }), 44100, "1,16,65\nInvalid file.\n"},
      {"no positions", with(ahx, [](Module& m) { m.raw.position_count = 0; }), 44100, "Invalid file.\n"},
      {"17 channels", with(hvl, [](Module& m) { m.raw.channel_field = 13; }), 44100, "Invalid file.\n"},
      {"rate 0", good_ahx, 0, "Invalid sample rate.\n"},
      {"rate 49", good_hvl, 49, "Invalid sample rate.\n"},
      {"rate 149 at speed multiplier 3", with(hvl, [](Module& m) { m.speed_multiplier = 3; }), 149,
       "Invalid sample rate.\n"},
      {"truncation before the rate", std::vector<uint8_t>(good_hvl.begin(), good_hvl.begin() + 20), 0,
       "Invalid file.\n"},
  };
  for (const Case& c : cases) {
    Loaded r = load(c.bytes, c.rate);
    EXPECT_FALSE(r.song) << c.what;
    EXPECT_EQ(r.output, c.output) << c.what;
  }
  // A bad count is reported with its counts even when the image is also truncated.
  std::vector<uint8_t> truncated = with(ahx, [](Module& m) { m.raw.position_count = 4095; });
  truncated.resize(20);
  EXPECT_EQ(load(truncated).output, "4095,16,3\nInvalid file.\n");

  // The limits themselves are accepted.
  Loaded edge = load(with(ahx, [](Module& m) {
    m.positions.resize(1000);
    m.rows_per_track = 64;
    m.instruments.resize(64);
  }));
  EXPECT_TRUE(edge.song) << edge.output;
  Loaded rate = load(with(hvl, [](Module& m) { m.speed_multiplier = 3; }), 150);
  EXPECT_TRUE(rate.song) << rate.output;
  Loaded null_image;
  {
    StdoutCapture capture;
    null_image.song.reset(hvl_parse(nullptr, 100, 44100, 0));
    null_image.output = capture.finish();
  }
  EXPECT_FALSE(null_image.song);
  EXPECT_EQ(null_image.output, "Invalid file.\n");
}

TEST_F(LoaderTest, TruncationAtEveryBoundaryIsRejected) {
  for (Module m : {rich_ahx(), rich_hvl()}) {
    Layout layout;
    const std::vector<uint8_t> bytes = build(m, &layout);
    // Every byte up to the end of the instruments is structural.
    for (size_t cut = 0; cut < layout.instruments_end; ++cut) {
      Loaded r = load(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
      ASSERT_FALSE(r.song) << "cut at " << cut;
      ASSERT_EQ(r.output, "Invalid file.\n") << "cut at " << cut;
    }
    // Cut inside the names: the song loads with what is there.
    for (size_t cut = layout.instruments_end; cut <= layout.size; ++cut) {
      Loaded r = load(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
      ASSERT_TRUE(r.song) << "cut at " << cut;
      ASSERT_EQ(r.output, "") << "cut at " << cut;
    }
  }
}

TEST_F(LoaderTest, NamesStopAtTheEndOfTheImage) {
  Module m{.format = Format::AHX, .title = "song", .rows_per_track = 1};
  m.positions = {{}};
  for (const char* name : {"one", "two", "three", "four", "five"}) m.instruments.push_back({.name = name});
  Layout layout;
  std::vector<uint8_t> bytes = build(m, &layout);

  // Ends right after the third name's terminator.
  const size_t after_third = layout.names_start + 5 + 4 + 4 + 6;
  Loaded r = load(std::vector<uint8_t>(bytes.begin(), bytes.begin() + after_third));
  ASSERT_TRUE(r.song);
  EXPECT_STREQ(r.song->instruments[3].name, "three");
  EXPECT_STREQ(r.song->instruments[4].name, "");
  EXPECT_STREQ(r.song->instruments[5].name, "");

  // A name without a terminator is cut at the end; later names are empty.
  r = load(std::vector<uint8_t>(bytes.begin(), bytes.begin() + after_third + 2));
  EXPECT_STREQ(r.song->instruments[4].name, "fo");
  EXPECT_STREQ(r.song->instruments[5].name, "");

  // A name block past the end gives an empty title and names.
  m.raw.name_block_offset = 0xFFF0;
  r = load(m);
  ASSERT_TRUE(r.song);
  EXPECT_STREQ(r.song->title, "");
  EXPECT_STREQ(r.song->instruments[1].name, "");
}

TEST_F(LoaderTest, LongNamesAreCutButTheWalkGoesOn) {
  Module m{.format = Format::HVL, .rows_per_track = 1};
  m.positions = {{}};
  m.instruments = {{.name = std::string(200, 'b')}, {.name = "next"}};
  for (size_t length : {127u, 128u, 300u}) {
    m.title = std::string(length, 'a');
    Loaded r = load(m);
    ASSERT_TRUE(r.song);
    EXPECT_EQ(std::string(r.song->title), std::string(127, 'a')) << length;
    EXPECT_EQ(std::string(r.song->instruments[1].name), std::string(127, 'b'));
    EXPECT_STREQ(r.song->instruments[2].name, "next");
  }
}

TEST_F(LoaderTest, SongKeepsNoPointerIntoTheImage) {
  std::vector<uint8_t> bytes = build(rich_ahx());
  Loaded r = load(bytes);
  ASSERT_TRUE(r.song);
  Loaded again = load(bytes);
  std::fill(bytes.begin(), bytes.end(), 0xFF);
  EXPECT_STREQ(r.song->title, "ahx title");
  EXPECT_EQ(0, std::memcmp(r.song->tracks, again.song->tracks, sizeof r.song->tracks));
  EXPECT_EQ(r.song->instruments[1].plist.plist_entries[0].note, 60);
}

TEST_F(LoaderTest, SubsongStartAndChannelReset) {
  Module m = rich_ahx();
  Loaded r = load(m, 44100, 4);
  hvl_song* s = r.song.get();
  EXPECT_EQ(s->position, 0);
  EXPECT_EQ(s->speed, 6);
  EXPECT_EQ(s->ticks_left, 0);
  EXPECT_EQ(s->load_position, 1);
  EXPECT_EQ(s->song_ended, 0);
  for (int i = 0; i < kMaxChannels; ++i) {  // all 16, also in a four-channel song
    const hvl_channel& ch = s->channels[i];
    const bool left = i % 4 == 0 || i % 4 == 3;
    EXPECT_EQ(ch.set_pan, left ? 0 : 255) << i;
    EXPECT_EQ(ch.pan_mult_left, left ? 254 : 0) << i;
    EXPECT_EQ(ch.pan_mult_right, left ? 0 : 254) << i;
    EXPECT_EQ(ch.channel_index, i);
    EXPECT_EQ(ch.track_master_volume, 64);
    EXPECT_EQ(ch.override_transpose, 1000);
    EXPECT_EQ(ch.delta, 1u);
    EXPECT_EQ(ch.noise_state, 640);
    EXPECT_EQ(ch.filter_pos, 0);
    EXPECT_EQ(ch.audio_pointer, ch.voice_buffer);
    EXPECT_EQ(ch.audio_volume, 0);
    EXPECT_EQ(ch.perf_list, nullptr);
  }

  // Subsong k starts at its listed position; one past the count is refused untouched.
  s->song_ended = 1;
  s->channels[0].track_master_volume = 3;
  EXPECT_TRUE(hvl_start_subsong(s, 1));
  EXPECT_EQ(s->position, 1);
  EXPECT_EQ(s->song_ended, 0);
  EXPECT_EQ(s->channels[0].track_master_volume, 64);
  EXPECT_TRUE(hvl_start_subsong(s, 2));
  EXPECT_EQ(s->position, 0);  // its start was past the end
  s->speed = 3;
  EXPECT_FALSE(hvl_start_subsong(s, 3));
  EXPECT_EQ(s->speed, 3);
  EXPECT_TRUE(hvl_start_subsong(s, 0));
  EXPECT_EQ(s->position, 0);

  // An HVL start kept past the end plays from the first position too.
  Loaded hvl = load(rich_hvl());
  ASSERT_TRUE(hvl.song);
  EXPECT_TRUE(hvl_start_subsong(hvl.song.get(), 1));
  EXPECT_EQ(hvl.song->position, 299);
  EXPECT_TRUE(hvl_start_subsong(hvl.song.get(), 2));
  EXPECT_EQ(hvl.song->position, 0);
}

}  // namespace
