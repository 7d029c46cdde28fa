// SPDX-License-Identifier: MIT
// The seeker against the plain decode loop: a seek anywhere, however far into a looping song,
// leaves the song exactly where decoding every frame from the start would, within a bounded
// amount of memory, also in slices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "tests/player/host_fixture.h"

namespace {

using namespace host_fixture;
using namespace quavix::build;

constexpr uint32_t kLowRate = 8000;  // the seeker never mixes: a low rate makes the references cheap
constexpr int kCompared = 2;         // frames compared after each seek

// Two frames of sound and the end flag after `target` frames of the plain decode loop.
struct Moment {
  std::vector<int16_t> sound;
  int32_t ended = 0;
  bool operator==(const Moment&) const = default;
};

Moment moment(hvl_song* song) {
  Moment m;
  m.ended = hvl_quavix_song_end(song);
  m.sound = decode(song, kCompared);
  return m;
}

// What the plain decode loop gives at each target, decoding once up to the furthest.
std::map<int64_t, Moment> references(const std::vector<uint8_t>& bytes, std::vector<int64_t> targets) {
  std::sort(targets.begin(), targets.end());
  host::SongPtr song = parsed(bytes, kLowRate);
  std::vector<int16_t> pcm(2 * size_t{hvl_quavix_frames_per_tick(song.get())});
  std::map<int64_t, Moment> out;
  int64_t frame = 0;
  for (const int64_t target : targets) {
    for (; frame < target; ++frame) hvl_quavix_decode_frame(song.get(), pcm.data());
    const host::State now = host::save(song.get());
    out[target] = moment(song.get());
    host::restore(song.get(), now);
  }
  return out;
}

// Every target, in the order given (forwards, backwards, far and near), against the references.
void expect_exact_seeks(const std::vector<uint8_t>& bytes, const std::vector<int64_t>& targets, int64_t spacing,
                        bool repeats) {
  const std::map<int64_t, Moment> want = references(bytes, targets);
  host::SongPtr song = parsed(bytes, kLowRate);
  host::Seeker seeker(spacing);
  ASSERT_TRUE(seeker.start(song.get(), 0));
  for (const int64_t target : targets) {
    seeker.seek(song.get(), target);
    EXPECT_TRUE(moment(song.get()) == want.at(target)) << "seek to frame " << target;
  }
  EXPECT_EQ(seeker.repeat().frames > 0, repeats);
  EXPECT_LE(seeker.kept_bytes(), host::kSeekerBudget);
}

// Intro, then two positions that loop. Every channel starts a note in each looping position,
// so each pass through them begins from the same state: the playback repeats every play.
Module looping() {
  Module m{.restart = 1, .rows_per_track = 4};
  m.tracks[1] = {{.note = 25, .instrument = 1}, {}, {.note = 32, .instrument = 1, .fx = 0x4, .fx_param = 0x50}};
  m.tracks[2] = {{.note = 13, .instrument = 2}};
  m.positions = {{.track = {1, 2, 1, 2}}, {.track = {1, 2, 2, 1}}, {.track = {2, 1, 1, 2}}};
  Instrument vibrato{.vibrato_speed = 5, .vibrato_depth = 3, .plist = {{.note = 1, .waveform = 2}}};
  Instrument pulse{.plist = {{.note = 1, .waveform = 1}, {.waveform = 3}}};
  m.instruments = {vibrato, pulse};
  return m;
}

// A note started in the intro and held through the loop, which starts nothing: the voice's
// place in its wave moves on by a different amount each play, so no two ends are alike
// (it would come round after 32768 plays).
Module drifting() {
  Module m{.restart = 1, .rows_per_track = 4};
  m.tracks[1] = {{.note = 25, .instrument = 1}};
  m.positions = {{.track = {1}}, {}};
  m.instruments = {{.plist = {{.note = 1, .waveform = 2}}}};
  return m;
}

TEST(HostSeek, EqualsTheDecodeLoopNearTheStart) {
  host::SongPtr reference = parsed(demo());
  const std::vector<int16_t> whole = decode(reference.get(), 1200);
  const size_t per_frame = 2 * size_t{hvl_quavix_frames_per_tick(reference.get())};

  host::SongPtr song = parsed(demo());
  host::Seeker seeker(100);
  ASSERT_TRUE(seeker.start(song.get(), 0));
  for (int64_t target : {950, 20, 0, 499, 500, 501, 1100, 730, 1}) {
    SCOPED_TRACE(target);
    seeker.seek(song.get(), target);
    const std::vector<int16_t> got = decode(song.get(), 20);
    const std::vector<int16_t> want(whole.begin() + static_cast<long>(per_frame * static_cast<size_t>(target)),
                                    whole.begin() + static_cast<long>(per_frame * static_cast<size_t>(target + 20)));
    EXPECT_EQ(first_difference(got, want), -1);
  }
}

// The demo repeats from the end of its first play (frame 4992), every three loops of 4224
// frames: one channel's noise generator comes round every three plays, the rest every play.
TEST(HostSeek, FarIntoTheDemoEqualsTheDecodeLoop) {
  const int64_t first = 4992, loop = 4224, repeat = 3 * loop;
  expect_exact_seeks(demo(),
                     {first + 5 * repeat + 77, first - 1, first, first + 1, first + repeat - 1, first + repeat,
                      first + repeat + 1, first + 2 * repeat + loop + 3, 10, first + 4 * repeat + 2 * loop - 1},
                     500, true);
  host::SongPtr song = parsed(demo(), kLowRate);
  host::Seeker seeker;
  seeker.start(song.get(), 0);
  seeker.seek(song.get(), 23 * 3600 * host::kFramesPerSecond);
  EXPECT_EQ(seeker.repeat().from, first);
  EXPECT_EQ(seeker.repeat().frames, repeat);
}

TEST(HostSeek, FarIntoBuiltSongsEqualsTheDecodeLoop) {
  const struct {
    const char* name;
    Module module;
    bool repeats;
  } cases[] = {{"looping", looping(), true}, {"drifting", drifting(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = build(c.module);
    host::SongPtr song = parsed(bytes, kLowRate);
    const int64_t first = host::song_length(song.get(), 0, 1, 100000).frames;
    const int64_t loop = host::song_length(song.get(), 0, 2, 100000).frames - first;
    ASSERT_GT(loop, 0);
    if (c.repeats) {
      host::Seeker seeker;
      seeker.start(song.get(), 0);
      seeker.seek(song.get(), first + 2 * loop);
      EXPECT_EQ(seeker.repeat().from, first);
      EXPECT_EQ(seeker.repeat().frames, loop);
    }
    expect_exact_seeks(bytes,
                       {first + 900 * loop + 5, first - 1, first, first + loop, first + loop + 1, 3,
                        first + 2 * loop - 1, first + 250 * loop, first + 7 * loop + 2},
                       40, c.repeats);
  }
}

// The feature modules jump, stop with F00 and run every command; some repeat, some never do.
TEST(HostSeek, FarIntoFeatureModulesEqualsTheDecodeLoop) {
  for (const NamedModule& m : modules()) {
    if (m.name == "demo") continue;
    SCOPED_TRACE(m.name);
    host::SongPtr song = parsed(m.bytes, kLowRate);
    const int64_t first = std::min<int64_t>(host::song_length(song.get(), 0, 1, 1000).frames, 700);
    const std::vector<int64_t> targets = {5 * first + 3, first - 1, first, first + 1, 2 * first, 9 * first + 11, 1};
    const std::map<int64_t, Moment> want = references(m.bytes, targets);
    host::Seeker seeker(64);
    ASSERT_TRUE(seeker.start(song.get(), 0));
    for (const int64_t target : targets) {
      seeker.seek(song.get(), target);
      EXPECT_TRUE(moment(song.get()) == want.at(target)) << "seek to frame " << target;
    }
  }
}

// A song that never repeats keeps its states within the budget: the spacing doubles instead.
TEST(HostSeek, KeptStatesStayWithinTheBudget) {
  const std::vector<uint8_t> bytes = build(drifting());
  const int64_t target = 100000;
  const std::map<int64_t, Moment> want = references(bytes, {target});
  host::SongPtr song = parsed(bytes, kLowRate);
  host::Seeker seeker(10);
  ASSERT_TRUE(seeker.start(song.get(), 0));
  seeker.seek(song.get(), target);
  EXPECT_TRUE(moment(song.get()) == want.at(target));
  EXPECT_EQ(seeker.repeat().frames, 0);
  EXPECT_LE(seeker.kept_bytes(), host::kSeekerBudget);
  EXPECT_GE(seeker.spacing() * 64, target);  // 64 spans cover the song walked
  EXPECT_LT(seeker.spacing() * 32, target);  // and no more than twice over

  // Starting again forgets the states and the spacing.
  ASSERT_TRUE(seeker.start(song.get(), 0));
  EXPECT_EQ(seeker.spacing(), 10);
  EXPECT_LT(seeker.kept_bytes(), host::kSeekerBudget / 16);
}

// A seek in slices does the same walk in bounded pieces and lands on the same frame.
TEST(HostSeek, InSlicesLandsWhereASeekDoes) {
  const std::vector<uint8_t> drift = build(drifting());
  const std::map<int64_t, Moment> want = references(drift, {5000, 2520, 7000});
  host::SongPtr song = parsed(drift, kLowRate);
  host::Seeker seeker(50);
  ASSERT_TRUE(seeker.start(song.get(), 0));
  int calls = 1;
  while (!seeker.seek_step(song.get(), 5000, 100)) ++calls;
  EXPECT_EQ(calls, 50);  // the walk from the start, 100 frames a call
  EXPECT_TRUE(moment(song.get()) == want.at(5000));
  EXPECT_TRUE(seeker.seek_step(song.get(), 2520, 100));  // 20 frames on from the state at 2500
  EXPECT_TRUE(moment(song.get()) == want.at(2520));

  // Abandoned half-way for a plain seek elsewhere.
  EXPECT_FALSE(seeker.seek_step(song.get(), 9000, 100));
  seeker.seek(song.get(), 7000);
  EXPECT_TRUE(moment(song.get()) == want.at(7000));

  // Far into a song that repeats every play (120 frames to the second end), the walk stops
  // at the repeat and the rest is one spacing at most.
  const std::vector<uint8_t> loop = build(looping());
  const int64_t far = 20017;
  const std::map<int64_t, Moment> want_far = references(loop, {far});
  song = parsed(loop, kLowRate);
  ASSERT_TRUE(seeker.start(song.get(), 0));
  calls = 1;
  while (!seeker.seek_step(song.get(), far, 100)) ++calls;
  EXPECT_LE(calls, 2);
  EXPECT_TRUE(moment(song.get()) == want_far.at(far));
}

// Work done ahead leaves the song where it is; a seek there afterwards replays at most one
// spacing.
TEST(HostSeek, PrepareLeavesTheSongAlone) {
  host::SongPtr song = parsed(demo(), kLowRate), plain = parsed(demo(), kLowRate);
  host::Seeker seeker(100);
  ASSERT_TRUE(seeker.start(song.get(), 0));
  decode(song.get(), 30);
  decode(plain.get(), 30);
  seeker.prepare(song.get(), 3000);
  EXPECT_EQ(first_difference(decode(song.get(), 50), decode(plain.get(), 50)), -1);
  EXPECT_TRUE(seeker.seek_step(song.get(), 2999, 99));
}

}  // namespace
