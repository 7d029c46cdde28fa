// SPDX-License-Identifier: MIT
// Loading, the song block and refusals: the block's layout and allocation, every rejection
// with its exact message, truncated images, running-out names, and the subsong start.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "tests/player/loader_modules.h"

namespace {

using namespace loader;
using LoaderTest = PlayerTest;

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
