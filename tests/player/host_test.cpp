// SPDX-License-Identifier: MIT
//
// The host interface, checked once here for every host: each operation against the plain
// decode loop of the eight exports, over modules that use every command and the demo tune.
#include "player/host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/player/host_fixture.h"
#include "tests/player/stdout_capture.h"

namespace {

using namespace host_fixture;
using namespace quavix::build;

TEST(HostParse, MessagesComeBackInsteadOfBeingPrinted) {
  Module counts{.positions = {{}}, .instruments = {}};
  counts.raw.position_count = 1991;
  counts.raw.rows_per_track = 24;
  counts.raw.instrument_count = 8;
  Module good{.positions = {{}}};
  std::vector<uint8_t> cut_short = build(good);
  cut_short.resize(10);  // inside the header
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t rate;
    std::string message;
    host::Refusal refusal;
    std::string reason;
  } cases[] = {
      {"unknown signature", {'M', 'O', 'D', 0, 0, 0}, kRate, "Invalid file.", host::Refusal::not_a_module,
       "not an AHX or HVL module"},
      {"empty", {}, kRate, "Invalid file.", host::Refusal::not_a_module, "not an AHX or HVL module"},
      {"signature only", {'H', 'V', 'L', 1}, kRate, "Invalid file.", host::Refusal::damaged,
       "damaged or cut-short module"},
      {"cut short", cut_short, kRate, "Invalid file.",
       host::Refusal::damaged, "damaged or cut-short module"},
      {"counts out of range", build(counts), kRate, "1991,24,8\nInvalid file.", host::Refusal::header_out_of_range,
       "header out of range: 1991 positions (at most 1000), 24 rows per track, 8 instruments"},
      {"a rate that gives a tick no frame", build(good), 49, "Invalid sample rate.", host::Refusal::bad_rate,
       "sample rate too low for this module"},
      {"a good module", build(good), kRate, "", host::Refusal::none, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StdoutCapture out;
    host::ParseResult r = host::parse(c.bytes, c.rate, 2);
    EXPECT_EQ(out.finish(), "");
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.song != nullptr, c.message.empty());
    EXPECT_EQ(r.refusal, c.refusal);
    EXPECT_EQ(host::refusal_text(r), c.reason);
  }
  std::vector<uint8_t> huge(host::kLargestModule + 1, 0);
  std::copy_n(build(good).begin(), 16, huge.begin());
  const host::ParseResult too_large = host::parse(huge, kRate, 2);
  EXPECT_EQ(too_large.message, "Invalid file.");
  EXPECT_EQ(host::refusal_text(too_large), "too large to be a module (more than 16 MiB)");
}

TEST(HostParse, HeaderLimitsAreTheLoadersOwn) {
  // At each limit the module loads; one past it, the counts line names the header.
  Module at{.rows_per_track = host::kMostRowsPerTrack};
  at.positions.resize(host::kMostPositions);
  at.instruments.resize(host::kMostInstruments);
  EXPECT_TRUE(host::parse(build(at), kRate, 2).song);
  for (int field = 0; field < 3; ++field) {
    Module over{.positions = {{}}, .instruments = {}};
    over.raw.position_count = field == 0 ? host::kMostPositions + 1 : 1;
    over.raw.rows_per_track = field == 1 ? host::kMostRowsPerTrack + 1 : 1;
    over.raw.instrument_count = field == 2 ? host::kMostInstruments + 1 : 0;
    const std::string counts = std::to_string(*over.raw.position_count) + "," +
                               std::to_string(*over.raw.rows_per_track) + "," +
                               std::to_string(*over.raw.instrument_count);
    EXPECT_EQ(host::parse(build(over), kRate, 2).message, counts + "\nInvalid file.") << field;
  }
}

TEST(HostFacts, DescribeBothFormats) {
  Module hvl{.format = Format::HVL, .version = 0, .title = "tune", .channels = 6, .speed_multiplier = 3,
             .restart = 1, .rows_per_track = 32, .stereo_separation = 3};
  hvl.tracks[2] = {{.note = 1, .instrument = 1}};
  hvl.positions = {{}, {.track = {2}}};
  hvl.subsongs = {1, 0};
  hvl.instruments = {{.name = "bass"}, {.name = "lead"}};
  host::SongPtr song = parsed(build(hvl));
  host::Facts f = host::facts(song.get());
  EXPECT_EQ(f.format, host::Format::hvl);
  EXPECT_STREQ(host::format_name(f.format), "HVL");
  EXPECT_EQ(f.version, 0);
  EXPECT_EQ(f.title, "tune");
  EXPECT_EQ(f.channels, 6);
  EXPECT_EQ(f.positions, 2);
  EXPECT_EQ(f.restart_position, 1);
  EXPECT_EQ(f.rows_per_track, 32);
  EXPECT_EQ(f.tracks, 3);
  EXPECT_EQ(f.speed_multiplier, 3);
  EXPECT_EQ(f.stereo_separation, 3);
  EXPECT_EQ(f.subsong_starts, (std::vector<int>{1, 0}));
  EXPECT_EQ(f.instruments, (std::vector<std::string>{"bass", "lead"}));

  Module ahx{.format = Format::AHX, .version = 2, .positions = {{}}, .instruments = {{.name = "x"}}};
  song = parsed(build(ahx));
  ASSERT_TRUE(song);
  f = host::facts(song.get());
  EXPECT_EQ(f.format, host::Format::ahx);
  EXPECT_EQ(f.version, 2);
  EXPECT_EQ(f.channels, 4);
  EXPECT_EQ(f.stereo_separation, 2);  // the parse argument
}

TEST(HostText, KeepsUtf8AndReadsOtherBytesAsLatin1) {
  const struct {
    std::string raw, shown;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},      // valid UTF-8 stays
      {"caf\xe9", "caf\xc3\xa9"},          // Latin-1
      {"\xc3", "\xc3\x83"},                // a cut sequence: the whole text is Latin-1
      {"\xed\xa0\x80", "\xc3\xad\xc2\xa0 "},  // a surrogate is not UTF-8; U+0080 is a control
      {"a\tb\x1b\x7f", "a b  "},            // control characters
      {"x\x9by\x85", "x y "},                // Latin-1 C1 controls
      {"x\xc2\x9b" "1m\xc2\xa0", "x 1m\xc2\xa0"},  // C1 in UTF-8 goes, a no-break space stays
  };
  for (const auto& c : cases) EXPECT_EQ(host::text_utf8(c.raw), c.shown) << c.raw;
}

TEST(HostFiles, ReadWithABound) {
  const std::string dir = testing::TempDir();
  const std::string path = dir + "/host-files-module";
  std::vector<uint8_t> bytes(1000, 7);
  write_file(path, bytes);
  host::ModuleFile file = host::read_module_file(path);
  EXPECT_EQ(file.error, "");
  EXPECT_EQ(file.bytes, bytes);
  bytes.resize(host::kLargestModule + 1);
  write_file(path, bytes);
  file = host::read_module_file(path);
  EXPECT_EQ(file.error, "too large to be a module (more than 16 MiB)");
  EXPECT_TRUE(file.bytes.empty());
  EXPECT_EQ(host::read_module_file(dir).error, "Is a directory");
  EXPECT_EQ(host::read_module_file(dir + "/no-such-file").error, "No such file or directory");
}

// A state saved at frame T and restored after more frames continues exactly as at T.
TEST(HostState, RestoreContinuesExactly) {
  for (const NamedModule& m : modules()) {
    SCOPED_TRACE(m.name);
    host::SongPtr song = parsed(m.bytes);
    decode(song.get(), 137);
    const host::State at = host::save(song.get());
    const std::vector<int16_t> first = decode(song.get(), 200);
    decode(song.get(), 50);
    ASSERT_TRUE(host::restore(song.get(), at));
    EXPECT_EQ(first_difference(decode(song.get(), 200), first), -1);

    host::SongPtr other = parsed(m.bytes);
    EXPECT_FALSE(host::restore(other.get(), at));
    EXPECT_FALSE(host::restore(song.get(), host::State{}));
  }
}

// Skipping frames leaves the song exactly where decoding them would.
TEST(HostSkip, EqualsDecodingTheSameFrames) {
  for (const NamedModule& m : modules()) {
    for (uint32_t rate : {8000u, 44100u, 96000u}) {
      SCOPED_TRACE(m.name + " at " + std::to_string(rate));
      host::SongPtr a = parsed(m.bytes, rate), b = parsed(m.bytes, rate);
      decode(a.get(), 311);
      host::skip(b.get(), 311);
      EXPECT_EQ(first_difference(decode(a.get(), 100), decode(b.get(), 100)), -1);
      EXPECT_EQ(hvl_quavix_song_end(a.get()), hvl_quavix_song_end(b.get()));
    }
  }
}

// A subsong started on a song that has played sounds exactly like one started on a fresh parse.
TEST(HostSubsong, StartOnAPlayedSongEqualsAFreshStart) {
  for (const NamedModule& m : modules()) {
    SCOPED_TRACE(m.name);
    host::SongPtr played = parsed(m.bytes);
    const int subsongs = hvl_quavix_subsongs(played.get());
    for (int n = 0; n <= subsongs; ++n) {
      decode(played.get(), 97);
      host::SongPtr fresh = parsed(m.bytes);
      ASSERT_TRUE(host::start_subsong(played.get(), n));
      ASSERT_TRUE(host::start_subsong(fresh.get(), n));
      EXPECT_EQ(first_difference(decode(played.get(), 150), decode(fresh.get(), 150)), -1) << "subsong " << n;
    }
    EXPECT_FALSE(host::start_subsong(played.get(), subsongs + 1));
    EXPECT_FALSE(host::start_subsong(played.get(), -1));
  }
  // A fresh parse is the main song's start.
  host::SongPtr a = parsed(modules().back().bytes), b = parsed(modules().back().bytes);
  ASSERT_TRUE(host::start_subsong(b.get(), 0));
  EXPECT_EQ(first_difference(decode(a.get(), 100), decode(b.get(), 100)), -1);
}

// The measured length is where the decode loop sees the end flag, and measuring leaves the song
// where it was.
TEST(HostLength, MatchesTheEndFlagAndLeavesTheSongAlone) {
  for (const NamedModule& m : modules()) {
    SCOPED_TRACE(m.name);
    host::SongPtr song = parsed(m.bytes);
    const int64_t cap = 20000;
    const host::Length one = host::song_length(song.get(), 0, 1, cap);
    int64_t frames = 0;
    std::vector<int16_t> pcm(2 * size_t{hvl_quavix_frames_per_tick(song.get())});
    while (frames < cap && !hvl_quavix_song_end(song.get())) {
      hvl_quavix_decode_frame(song.get(), pcm.data());
      ++frames;
    }
    EXPECT_EQ(one.ends, frames < cap);
    EXPECT_EQ(one.frames, frames);

    // Measured in the middle of playing: the song plays on as if nothing had happened.
    host::SongPtr measured = parsed(m.bytes), plain = parsed(m.bytes);
    decode(measured.get(), 40);
    decode(plain.get(), 40);
    const host::Length two = host::song_length(measured.get(), 0, 2, cap);
    EXPECT_EQ(first_difference(decode(measured.get(), 100), decode(plain.get(), 100)), -1);
    if (one.ends && two.ends && !host::position(song.get()).stopped) {
      EXPECT_GT(two.frames, one.frames);
    }
  }
}

TEST(HostLength, PlaysAndStops) {
  // Two positions of one 4-row track at speed 6: 48 ticks a play.
  Module m{.rows_per_track = 4, .positions = {{}, {}}};
  host::SongPtr song = parsed(build(m));
  EXPECT_EQ(host::song_length(song.get(), 0, 1, 1000).frames, 48);
  EXPECT_EQ(host::song_length(song.get(), 0, 3, 1000).frames, 144);
  const host::Length capped = host::song_length(song.get(), 0, 3, 100);
  EXPECT_EQ(capped.frames, 100);
  EXPECT_FALSE(capped.ends);

  // F00 on row 1 ends the song in the frame that reads it, the seventh, and stops it: a
  // second play never comes.
  m.tracks[1] = {{}, {.fx = 0xF, .fx_param = 0}};
  m.positions = {{.track = {1}}};
  song = parsed(build(m));
  EXPECT_EQ(host::song_length(song.get(), 0, 1, 1000).frames, 7);
  EXPECT_EQ(host::song_length(song.get(), 0, 5, 1000).frames, 7);
}

TEST(HostMute, SilencesInTheMixerOnly) {
  const std::vector<uint8_t>& demo = modules().back().bytes;
  host::SongPtr song = parsed(demo), plain = parsed(demo);
  const int channels = host::facts(song.get()).channels;
  EXPECT_EQ(host::muted_channels(song.get()), 0u);

  decode(song.get(), 300);
  decode(plain.get(), 300);
  std::vector<uint8_t> levels(channels);
  host::channel_levels(song.get(), levels);
  int sounding = -1;
  for (int i = 0; i < channels && sounding < 0; ++i)
    if (levels[static_cast<size_t>(i)] > 0) sounding = i;
  ASSERT_GE(sounding, 0);

  // Muting one sounding channel changes the sound and zeroes its meter.
  host::set_muted_channels(song.get(), 1u << sounding);
  EXPECT_NE(first_difference(decode(song.get(), 50), decode(plain.get(), 50)), -1);
  host::channel_levels(song.get(), levels);
  EXPECT_EQ(levels[static_cast<size_t>(sounding)], 0);

  // Everything muted is silence; unmuted, the song is exactly where it would have been.
  host::set_muted_channels(song.get(), 0xFFFF);
  const std::vector<int16_t> silent = decode(song.get(), 50);
  decode(plain.get(), 50);
  EXPECT_EQ(first_difference(silent, std::vector<int16_t>(silent.size(), 0)), -1);
  host::set_muted_channels(song.get(), 0);
  EXPECT_EQ(first_difference(decode(song.get(), 100), decode(plain.get(), 100)), -1);

  // The mask survives restoring a state and starting a subsong.
  const host::State state = host::save(song.get());
  host::set_muted_channels(song.get(), 0b101);
  host::restore(song.get(), state);
  host::start_subsong(song.get(), 0);
  EXPECT_EQ(host::muted_channels(song.get()), 0b101u);
}

TEST(HostLevels, FollowTheChannelVolume) {
  // Channel 0 plays a full-volume note, channel 1 one at note volume 0 (command C00), the
  // rest nothing.
  Module m{.rows_per_track = 4};
  m.tracks[1] = {{.note = 25, .instrument = 1}};
  m.tracks[2] = {{.note = 25, .instrument = 1, .fx = 0xC, .fx_param = 0x00}};
  m.positions = {{.track = {1, 2, 0, 0}}};
  m.instruments = {{.plist = {{.note = 1, .waveform = 2}}}};
  host::SongPtr song = parsed(build(m));
  decode(song.get(), 3);
  uint8_t levels[4] = {9, 9, 9, 9};
  EXPECT_EQ(host::channel_levels(song.get(), levels), 4);
  EXPECT_EQ(levels[0], 64);
  EXPECT_EQ(levels[1], 0);
  EXPECT_EQ(levels[2], 0);
  EXPECT_EQ(levels[3], 0);
  uint8_t one[1];
  EXPECT_EQ(host::channel_levels(song.get(), one), 4);  // writes what fits
  EXPECT_EQ(one[0], 64);
}

TEST(HostPosition, FollowsTheSequencer) {
  Module m{.rows_per_track = 4, .positions = {{}, {}}};
  m.tracks[1] = {{.fx = 0xF, .fx_param = 3}};
  m.positions[1].track = {1};
  host::SongPtr song = parsed(build(m));
  host::Position p = host::position(song.get());
  EXPECT_EQ(p.position, 0);
  EXPECT_EQ(p.row, 0);
  EXPECT_EQ(p.speed, 6);
  decode(song.get(), 6 * 4 + 1);  // into position 1, where F03 sets the speed
  p = host::position(song.get());
  EXPECT_EQ(p.position, 1);
  EXPECT_EQ(p.speed, 3);
  EXPECT_FALSE(p.ended);
  decode(song.get(), 3 * 4);
  p = host::position(song.get());
  EXPECT_TRUE(p.ended);
  EXPECT_EQ(p.position, 0);
}

}  // namespace
