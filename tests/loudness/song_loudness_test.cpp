// SPDX-License-Identifier: MIT
//
// The loudness of songs as hosts play them: renders of both formats at several rates against
// libebur128, what a measurement leaves of the song, and what it says it measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "player/host.h"
#include "player/loudness.h"
#include "tests/loudness/oracle.h"
#include "tests/robustness/feature_modules.h"
#include "tests/support/dense_modules.h"
#include "tests/support/module_builder.h"

namespace {

namespace host = zumbel::host;
using namespace quavix::loudness_test;
using quavix::robust::NamedModule;

std::vector<uint8_t> demo() {
  std::ifstream in(QUAVIX_DEMO_MODULE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

host::SongPtr parsed(const std::vector<uint8_t>& bytes, uint32_t rate) {
  host::ParseResult r = host::parse(bytes, rate, 2);
  EXPECT_TRUE(r.song) << r.message;
  return std::move(r.song);
}

// `frames` decode calls of the song as it stands.
std::vector<int16_t> decode(hvl_song* song, int64_t frames) {
  const size_t n = 2 * size_t{hvl_quavix_frames_per_tick(song)};
  std::vector<int16_t> pcm(n * static_cast<size_t>(frames));
  for (int64_t f = 0; f < frames; ++f) hvl_quavix_decode_frame(song, pcm.data() + n * static_cast<size_t>(f));
  return pcm;
}

// The plays a host renders by default, decoded the plain way.
std::vector<int16_t> render(hvl_song* song, int subsong, int plays, int64_t max_frames) {
  const host::Length length = host::song_length(song, subsong, plays, max_frames);
  host::start_subsong(song, subsong);
  return decode(song, length.frames);
}

// Both formats, 4 to 16 channels, the demo, the dense 16-channel module that clips, a song
// that never ends (cut at the cap), one of half a second and a silent one.
TEST(SongLoudness, AgreesWithLibebur128OnRendersOfBothFormats) {
  const std::vector<NamedModule> generated = quavix::robust::feature_modules();
  const auto named = [&](const std::string& name) {
    return *std::find_if(generated.begin(), generated.end(), [&](const NamedModule& m) { return m.name == name; });
  };
  const std::vector<uint32_t> every_rate = {8000, 44100, 48000, 96000, 192000};
  const std::vector<uint32_t> common_rates = {44100, 48000};
  const struct {
    NamedModule module;
    std::vector<uint32_t> rates;
  } cases[] = {
      {{"dense AHX", quavix::dense::ahx4()}, every_rate},
      {{"dense HVL, clipping", quavix::dense::hvl16()}, every_rate},
      {{"demo", demo()}, common_rates},
      {named("hvl16-a"), common_rates},
      {named("hvl4"), common_rates},
      {named("ahx-b"), common_rates},
  };
  constexpr int64_t kMaxFrames = 40 * host::kFramesPerSecond;
  for (const auto& [m, rates] : cases) {
    for (const uint32_t rate : rates) {
      SCOPED_TRACE(m.name + " at " + std::to_string(rate) + " Hz");
      host::SongPtr song = parsed(m.bytes, rate);
      const std::optional<host::SongLoudness> got = host::measure_loudness(song.get(), 0, 1, kMaxFrames);
      ASSERT_TRUE(got);
      const std::vector<int16_t> pcm = render(song.get(), 0, 1, kMaxFrames);
      expect_agrees(got->loudness, reference(pcm, rate, 2));
      EXPECT_EQ(got->loudness.samples * 2, static_cast<int64_t>(pcm.size()));
    }
  }
}

TEST(SongLoudness, FindsTheOversOfAClippingSong) {
  host::SongPtr song = parsed(quavix::dense::hvl16(), 48000);
  const host::Loudness l = host::measure_loudness(song.get(), 0)->loudness;
  EXPECT_GE(l.sample_peak, 32767.0 / 32768);
  EXPECT_GT(l.true_peak, 1.0);  // square edges at full scale ring above it between samples
  EXPECT_EQ(l.replaygain_track_peak, l.true_peak);
  EXPECT_LT(l.replaygain_track_gain_db, 0);
}

// A module of two songs that sound different: the main song from position 0, the subsong
// from position 1.
std::vector<uint8_t> two_songs(quavix::build::Format format) {
  using namespace quavix::build;
  Module m;
  m.format = format;
  m.instruments = {{.name = "loud", .plist = {{.note = 1, .waveform = 3}}},
                   {.name = "quiet", .volume = 8, .plist = {{.note = 1, .waveform = 1}}}};
  m.tracks[1] = {{.note = 25, .instrument = 1}};
  m.tracks[2] = {{.note = 37, .instrument = 2}};
  m.positions = {{.track = {1, 1}}, {.track = {2, 2}}, {.track = {2, 2}}};
  m.subsongs = {1};
  return build(m);
}

TEST(SongLoudness, MeasuresTheSubsongAndPlaysAsked) {
  for (const auto format : {quavix::build::Format::AHX, quavix::build::Format::HVL}) {
    SCOPED_TRACE(format == quavix::build::Format::AHX ? "AHX" : "HVL");
    host::SongPtr song = parsed(two_songs(format), 22050);
    for (const int subsong : {0, 1}) {
      for (const int plays : {1, 2}) {
        const host::SongLoudness got = *host::measure_loudness(song.get(), subsong, plays);
        EXPECT_EQ(got.subsong, subsong);
        EXPECT_EQ(got.plays, plays);
        EXPECT_EQ(got.length.frames, host::song_length(song.get(), subsong, plays, host::kSongCapFrames).frames);
        EXPECT_TRUE(got.length.ends);
        EXPECT_EQ(got.loudness.rate, 22050u);
        EXPECT_EQ(got.loudness.channels, 2);
        // Exactly the figures of the samples a host plays.
        const std::vector<int16_t> pcm = render(song.get(), subsong, plays, host::kSongCapFrames);
        const host::Loudness want = ours(pcm, 22050, 2);
        EXPECT_EQ(got.loudness.integrated_lufs, want.integrated_lufs);
        EXPECT_EQ(got.loudness.true_peak, want.true_peak);
        EXPECT_EQ(got.loudness.samples * 2, static_cast<int64_t>(pcm.size()));
      }
    }
    EXPECT_NE(host::measure_loudness(song.get(), 0)->loudness.integrated_lufs,
              host::measure_loudness(song.get(), 1)->loudness.integrated_lufs);
    EXPECT_FALSE(host::measure_loudness(song.get(), 2));
    EXPECT_FALSE(host::measure_loudness(song.get(), -1));
  }
}

TEST(SongLoudness, SaysWhatItMeasured) {
  host::SongPtr ahx = parsed(quavix::dense::ahx4(), 22050);
  EXPECT_EQ(host::measure_loudness(ahx.get(), 0)->separation, 2);
  host::SongPtr hard = host::parse(quavix::dense::ahx4(), 22050, 4).song;
  EXPECT_EQ(host::measure_loudness(hard.get(), 0)->separation, 4);
  // A song cut at the cap says so, and measures exactly the frames up to it.
  const host::SongLoudness cut = *host::measure_loudness(ahx.get(), 0, 1000, 600);
  EXPECT_FALSE(cut.length.ends);
  EXPECT_EQ(cut.length.frames, 600);
  EXPECT_EQ(cut.loudness.samples, 600 * int64_t{hvl_quavix_frames_per_tick(ahx.get())});
}

// The song plays on as if it had not been measured, its mute mask kept; the measurement hears
// every channel, as a host plays the song by default.
TEST(SongLoudness, LeavesTheSongAsItWas) {
  const std::vector<uint8_t> bytes = demo();
  host::SongPtr measured = parsed(bytes, 48000);
  host::SongPtr untouched = parsed(bytes, 48000);
  const host::SongLoudness open = *host::measure_loudness(measured.get(), 0);
  for (hvl_song* s : {measured.get(), untouched.get()}) {
    decode(s, 777);
    host::set_muted_channels(s, 0b101);
  }
  const host::SongLoudness muted = *host::measure_loudness(measured.get(), 0);
  EXPECT_EQ(muted.loudness.integrated_lufs, open.loudness.integrated_lufs);
  EXPECT_EQ(muted.loudness.true_peak, open.loudness.true_peak);
  EXPECT_EQ(host::muted_channels(measured.get()), 0b101u);
  EXPECT_EQ(host::position(measured.get()).position, host::position(untouched.get()).position);
  EXPECT_EQ(decode(measured.get(), 500), decode(untouched.get(), 500));
}

}  // namespace
