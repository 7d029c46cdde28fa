// SPDX-License-Identifier: MIT
//
// How long quavix-play plays a song and how it ends: the lengths of its plays, where it stops
// for a number of plays or when looping is turned off, the fade; and the playlist's files.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "player/host.h"
#include "tests/support/module_builder.h"
#include "tools/common/fade.h"
#include "tools/play/playlist.h"
#include "tools/play/song_file.h"
#include "tools/play/song_lengths.h"

namespace quavix::play {
namespace {

namespace host = zumbel::host;

// A song whose plays last `plays` ticks each (the last one repeating), measured as
// host::song_length would: plays 1..n together, or not ending within the limit.
SongLengths::Measure plays_of(std::vector<int64_t> plays, int calls_allowed = 100) {
  auto calls = std::make_shared<int>(0);
  return [plays, calls, calls_allowed](int n, int64_t max) -> host::Length {
    EXPECT_LE(++*calls, calls_allowed);
    int64_t total = 0;
    for (int k = 0; k < n; ++k) total += plays[std::min<size_t>(static_cast<size_t>(k), plays.size() - 1)];
    if (total > max) return {max, false};
    return {total, true};
  };
}

TEST(SongLengths, PlaysFollowFromTheFirstFew) {
  const struct {
    const char* what;
    std::vector<int64_t> plays;
    std::map<int, int64_t> ends;  // play -> its end
    int capped;
  } cases[] = {
      {"every play alike", {100}, {{1, 100}, {2, 200}, {20, 2000}}, 0},
      {"a restart: later plays shorter", {100, 60}, {{1, 100}, {2, 160}, {3, 220}, {20, 1240}}, 0},
      {"the second play unlike the rest", {100, 60, 70}, {{2, 160}, {3, 230}, {4, 300}, {10, 720}}, 0},
      // 20 plays of a 100-tick song last far beyond a cap of 1500: each play is held to the
      // cap on its own, so all of them are played.
      {"many plays past the cap", {100}, {{20, 2000}, {1000, 100000}}, 0},
      {"a first play that never ends", {5000}, {{1, 1500}, {2, 1500}, {9, 1500}}, 1},
      {"a later play that never ends", {100, 5000}, {{1, 100}, {2, 1600}, {3, 1600}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SongLengths lengths(plays_of(c.plays, 20), 1500);
    for (const auto& [play, end] : c.ends) EXPECT_EQ(lengths.end_of_play(play), end) << "play " << play;
    EXPECT_EQ(lengths.capped_play(), c.capped);
  }
}

TEST(SongLengths, WhichPlayATickIsIn) {
  const SongLengths lengths(plays_of({100, 60}), 1500);
  EXPECT_EQ(lengths.play_at(0), 1);
  EXPECT_EQ(lengths.play_at(99), 1);
  EXPECT_EQ(lengths.play_at(100), 2);
  EXPECT_EQ(lengths.play_at(159), 2);
  EXPECT_EQ(lengths.play_at(160), 3);
  EXPECT_EQ(lengths.play_at(100 + 60 * 50 + 1), 52);
  const SongLengths endless(plays_of({5000}), 1500);
  EXPECT_EQ(endless.play_at(99999), 1);
}

// With --loops given, plays that end within the larger bound are played whole; one that does
// not is still cut at the cap.
TEST(SongLengths, PlaysEndingWithinTheLargerBoundAreWhole) {
  const SongLengths ends(plays_of({2000, 1900}), 1500, 60000);
  EXPECT_EQ(ends.end_of_play(3), 5800);
  EXPECT_EQ(ends.capped_play(), 0);
  const SongLengths endless(plays_of({100000}), 1500, 60000);
  EXPECT_EQ(endless.end_of_play(1), 1500);
  EXPECT_EQ(endless.capped_play(), 1);
}

// A song that stops itself (speed 0) is not played again: its later plays end where it stopped.
TEST(SongLengths, ASongThatStopsIsNotPlayedAgain) {
  const SongLengths lengths(
      [](int n, int64_t) -> host::Length { return {n == 1 ? 300 : 300, true}; }, 1500);
  EXPECT_EQ(lengths.end_of_play(1), 300);
  EXPECT_EQ(lengths.end_of_play(5), 300);
  EXPECT_TRUE(lengths.ends());
}

// The lengths of a real song agree with host::song_length for every number of plays.
TEST(SongLengths, ARealSongAsTheHostMeasuresIt) {
  build::Module m;
  m.rows_per_track = 16;
  m.restart = 1;
  m.tracks[1] = {{.note = 25, .instrument = 1, .fx = 0xF, .fx_param = 3}};  // speed 3 in the first play only
  m.tracks[2] = {{.note = 30, .instrument = 1}};
  m.positions = {{.track = {1}}, {.track = {2}}, {.track = {2}}};
  m.instruments = {{.name = "saw", .plist = {{.note = 1, .waveform = 2}}}};
  const std::vector<uint8_t> bytes = build::build(m);
  host::ensure_initialised();
  host::ParseResult parsed = host::parse(bytes, 48000, 2);
  ASSERT_TRUE(parsed.song);
  const SongLengths lengths = SongLengths::of(parsed.song.get(), 0, host::kSongCapFrames);
  for (int plays = 1; plays <= 7; ++plays) {
    EXPECT_EQ(lengths.end_of_play(plays), host::song_length(parsed.song.get(), 0, plays, int64_t{1} << 40).frames)
        << plays << " plays";
  }
}

// Where a song stops: after the plays asked for, cut at the cap with the cap's fade, or, when
// looping is turned off, at the end of the play heard.
TEST(SongEnd, PlannedAndAfterThePassHeard) {
  const int64_t fpt = 960;
  PlayPlan plan;
  plan.cap_ticks = 1500;
  plan.cap_fade_frames = 10 * 48000;
  const SongLengths song(plays_of({100, 60}), plan.cap_ticks);
  const SongLengths endless(plays_of({5000}), plan.cap_ticks);

  SongEnd end = planned_end(song, 3, plan, fpt);
  EXPECT_EQ(end.tick, 220);
  EXPECT_EQ(end.fade_frames, 0);  // a song that ends is not faded unless asked
  EXPECT_FALSE(end.at_cap);
  end = planned_end(endless, 1, plan, fpt);
  EXPECT_EQ(end.tick, 1500);
  EXPECT_EQ(end.fade_frames, 10 * 48000);
  EXPECT_TRUE(end.at_cap);
  plan.fade_frames = 48000;  // --fade 1 fades every song, the capped one too
  EXPECT_EQ(planned_end(song, 1, plan, fpt).fade_frames, 48000);
  EXPECT_EQ(planned_end(endless, 1, plan, fpt).fade_frames, 48000);
  plan.fade_frames = 1 << 30;  // at most the whole song
  EXPECT_EQ(planned_end(song, 1, plan, fpt).fade_frames, 100 * fpt);
  plan.fade_frames.reset();

  // Looping turned off in the fifth play: that play ends it.
  end = end_after_pass(song, 1, 100 + 60 * 3 + 10, plan, fpt);
  EXPECT_EQ(end.tick, 100 + 60 * 4);
  // ... but never before the plays asked for.
  EXPECT_EQ(end_after_pass(song, 3, 50, plan, fpt).tick, 220);
  // A fade that does not fit before the end of the play heard takes the next one too.
  plan.fade_frames = 30 * fpt;
  EXPECT_EQ(end_after_pass(song, 1, 100 + 60 * 3 + 40, plan, fpt).tick, 100 + 60 * 5);
  plan.fade_frames.reset();
  // Past the cap of a song that never ends (it was looped): it fades out from there.
  end = end_after_pass(endless, 1, 4000, plan, fpt);
  EXPECT_EQ(end.tick, 4000 + 500);
  EXPECT_EQ(end.fade_frames, 10 * 48000);
}

TEST(Fade, AsQuavixRenderFades) {
  EXPECT_EQ(cli::fade_out(1000, 11, 10), 1000);  // before the fade
  EXPECT_EQ(cli::fade_out(1000, 10, 10), 1000);  // its first frame: the whole
  EXPECT_EQ(cli::fade_out(1000, 5, 10), 250);    // half way: a quarter
  EXPECT_EQ(cli::fade_out(-1000, 1, 10), -10);   // the last frame
  EXPECT_EQ(cli::fade_out(1000, 0, 10), 0);
  EXPECT_EQ(cli::fade_out(1000, 3, 0), 1000);    // no fade
}

TEST(Playlist, M3uEntriesAndTheirFiles) {
  const std::string text =
      "\xef\xbb\xbf#EXTM3U\r\n#EXTINF:99,Lanternfish\r\nsongs/a.hvl\r\n\r\n  /abs/b.ahx  \n# a comment\n"
      "file:///x/My%20Song.hvl\nfile://localhost/y.hvl\nhttp://example.org/c.hvl\nfile://elsewhere/z.hvl\nC:tune.ahx";
  const std::vector<std::string> entries = m3u_entries(text);
  ASSERT_EQ(entries, (std::vector<std::string>{"songs/a.hvl", "/abs/b.ahx", "file:///x/My%20Song.hvl",
                                               "file://localhost/y.hvl", "http://example.org/c.hvl",
                                               "file://elsewhere/z.hvl", "C:tune.ahx"}));
  const std::vector<std::optional<std::string>> paths = {
      "lists/songs/a.hvl", "/abs/b.ahx", "/x/My Song.hvl", "/y.hvl", std::nullopt, std::nullopt, "lists/C:tune.ahx"};
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entry_path(entries[i], "lists/"), paths[i]) << entries[i];
  EXPECT_EQ(entry_path("a.hvl", ""), "a.hvl");
  EXPECT_EQ(entry_path("a.hvl", "/m"), "/m/a.hvl");
  EXPECT_TRUE(is_playlist_name("Favourites.M3U8"));
  EXPECT_FALSE(is_playlist_name("m3u.hvl"));
}

TEST(Playlist, NamesBecomeSources) {
  auto bytes = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1, 2});
  const Playlist list = expand_playlist({"a.hvl", "-", "", "missing.m3u", "odd\x1b[2Jname.ahx"}, bytes);
  ASSERT_EQ(list.sources.size(), 4u);
  EXPECT_EQ(list.sources[0].kind, Source::Kind::file);
  EXPECT_EQ(list.sources[1].kind, Source::Kind::bytes);
  EXPECT_EQ(list.sources[1].label, "(standard input)");
  EXPECT_EQ(list.sources[2].label, "''");  // an empty name is a file that is not there
  EXPECT_EQ(list.sources[3].label, "odd\\x1B[2Jname.ahx");
  EXPECT_EQ(list.errors, (std::vector<std::string>{"missing.m3u: No such file or directory"}));
}

}  // namespace
}  // namespace quavix::play
