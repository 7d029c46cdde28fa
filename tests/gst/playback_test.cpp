// SPDX-License-Identifier: MIT
//
// What the GStreamer element plays, checked against the plain decode loop of the eight
// exports: whole plays, seeks to any sample, several plays, looping positions, a change of
// rate, and the texts that become tags.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gst/playback.h"
#include "gst/typefind.h"
#include "tests/render/test_modules.h"
#include "tests/support/module_builder.h"

namespace {

namespace qg = quavix::gst;
namespace host = zumbel::host;
using namespace quavix::build;

// Compares what Playback puts out, sample for sample, with the library's own decode calls. The
// first helpers supply module bytes; reference renders them directly, drain pulls audio out of a
// Playback from where it stands, and slice cuts the matching stretch from the reference. Three
// units must be kept apart: decode calls (called frames), samples, and int16 values, two to a
// stereo sample. There are 50 calls to a second, so a frame count times samples_per_call (882 at
// 44100 Hz, 160 at 8000 Hz) gives samples. Plays, output mode and an early subsong choice are set
// before load.
std::vector<uint8_t> demo() {
  std::ifstream in(QUAVIX_DEMO_MODULE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A module whose F00 on row 1 stops it for good in its seventh frame.
std::vector<uint8_t> stopping() {
  Module m{.rows_per_track = 4};
  m.tracks[1] = {{.note = 25, .instrument = 1}, {.fx = 0xF, .fx_param = 0}};
  m.positions = {{.track = {1}}};
  m.instruments = {{.name = "a", .plist = {{.note = 1, .waveform = 2}}}};
  return build(m);
}

// Interleaved samples of `frames` decode calls of `subsong`, straight from the library.
std::vector<int16_t> reference(const std::vector<uint8_t>& bytes, uint32_t rate, int subsong, int64_t frames) {
  host::ParseResult parsed = host::parse(bytes, rate, qg::kDefaultSeparation);
  EXPECT_TRUE(parsed.song) << parsed.message;
  EXPECT_TRUE(host::start_subsong(parsed.song.get(), subsong));
  // The library counts stereo samples per call; doubling gives the int16 values that each call
  // writes, and so the step from one call's output to the next.
  const size_t per_call = 2 * size_t{hvl_quavix_frames_per_tick(parsed.song.get())};
  std::vector<int16_t> pcm(per_call * static_cast<size_t>(frames));
  for (int64_t f = 0; f < frames; ++f) hvl_quavix_decode_frame(parsed.song.get(), pcm.data() + per_call * f);
  return pcm;
}

// Returns decode calls, not samples. The count does not depend on the rate, so parsing at 8000 Hz
// serves callers at other rates, who multiply by their own samples per call.
int64_t frames_of(const std::vector<uint8_t>& bytes, int subsong, int plays) {
  host::ParseResult parsed = host::parse(bytes, 8000, 2);
  return host::song_length(parsed.song.get(), subsong, plays, qg::kLongestFinite).frames;
}

// Everything the playback renders from where it stands, up to `limit` samples.
std::vector<int16_t> drain(qg::Playback& playback, size_t limit = SIZE_MAX) {
  // The block has room for one whole decode call, the most that a render is expected to write;
  // after a seek into the middle of a call it returns fewer samples.
  std::vector<int16_t> out, block(2 * size_t{playback.samples_per_call()});
  while (out.size() / 2 < limit) {
    const qg::Playback::Block b = playback.render(block.data());
    if (b.samples == 0) break;
    out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * b.samples));
  }
  // Blocks come whole, so the last may overshoot: a limit of 1000 at 882 samples per call takes
  // two blocks, 1764 samples, and drops 764. The playback itself has then moved past the limit,
  // which matters to a caller that goes on without a seek.
  if (out.size() / 2 > limit) out.resize(2 * limit);
  return out;
}

// Both arguments count stereo samples, hence the doubling; the range must lie inside pcm.
std::vector<int16_t> slice(const std::vector<int16_t>& pcm, int64_t first, int64_t count) {
  return {pcm.begin() + 2 * first, pcm.begin() + 2 * (first + count)};
}

TEST(GstTime, TimesAndSamplesMapBothWays) {
  for (uint32_t rate : {8000u, 22050u, 44100u, 48000u, 96000u, 192000u}) {
    SCOPED_TRACE(rate);
    for (int64_t s : {int64_t{0}, int64_t{1}, int64_t{2}, int64_t{881}, int64_t{882}, int64_t{12345677},
                      int64_t{1} << 40}) {
      // The round trip holds only if one direction rounds down and the other up. At 48000 Hz
      // sample 1 lies at 20833.3 ns: cut to 20833, it is 0.99998 samples, which must round up to
      // 1. The largest sample, 2^40, times 10^9 does not fit in 64 bits, so a plain multiplication
      // before the division would overflow.
      EXPECT_EQ(qg::ns_to_samples(qg::samples_to_ns(s, rate), rate), s);
    }
    EXPECT_EQ(qg::ns_to_samples(30'000'000'000, rate), 30 * int64_t{rate});
    EXPECT_EQ(qg::ns_to_samples(1, rate), 1);  // the first sample at or after the time
    EXPECT_EQ(qg::samples_to_ns(rate, rate), 1'000'000'000u);
  }
  // Loops count the repeats after the first play, while plays count them all, so the two differ by
  // one; forever is -1 loops but 0 plays. INT_MAX loops must stay at INT_MAX, as adding one would
  // overflow.
  EXPECT_EQ(qg::plays_for_loops(-1), 0);
  EXPECT_EQ(qg::plays_for_loops(0), 1);
  EXPECT_EQ(qg::plays_for_loops(2), 3);
  EXPECT_EQ(qg::plays_for_loops(INT_MAX), INT_MAX);
  EXPECT_EQ(qg::loops_for_plays(0), -1);
  EXPECT_EQ(qg::loops_for_plays(3), 2);
}

TEST(GstTypefind, ExactlyTheSignaturesTheLibraryLoads) {
  const struct {
    std::vector<uint8_t> head;
    qg::Signature expected;
  } cases[] = {
      {{'T', 'H', 'X', 0}, qg::Signature::ahx},  {{'T', 'H', 'X', 2}, qg::Signature::ahx},
      {{'T', 'H', 'X', 3}, qg::Signature::none}, {{'H', 'V', 'L', 0}, qg::Signature::hvl},
      {{'H', 'V', 'L', 1}, qg::Signature::hvl},  {{'H', 'V', 'L', 2}, qg::Signature::none},
      {{'t', 'h', 'x', 0}, qg::Signature::none}, {{'T', 'H', 'X'}, qg::Signature::none},
      {{}, qg::Signature::none},
  };
  // The empty head may hand over a null pointer with length 0, so recognise has to check the
  // length before it reads a byte.
  for (const auto& c : cases) {
    EXPECT_EQ(qg::recognise(c.head.data(), c.head.size()), c.expected);
    // Whatever the typefinder turns away, the library refuses at the signature too.
    if (c.expected == qg::Signature::none) {
      std::vector<uint8_t> padded = c.head;
      padded.resize(4096);
      EXPECT_EQ(host::parse(padded, 44100, 2).message, "Invalid file.");
    }
  }
}

// Where recognise answers from the first four bytes, loads has to judge the whole buffer; a null
// pointer of length 0 must be answered with false.
TEST(GstTypefind, SureOnlyOfWhatTheLibraryLoads) {
  const std::vector<uint8_t> whole = build(quavix::render::testing::known_hvl());
  EXPECT_TRUE(qg::loads(whole.data(), whole.size()));
  EXPECT_FALSE(qg::loads(whole.data(), whole.size() / 2));  // the signature is there, the rest cut
  EXPECT_FALSE(qg::loads(nullptr, 0));
}

TEST(GstPlayback, OnePlayEqualsThePlainDecodeLoop) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t rate;
  } cases[] = {
      {"demo", demo(), 44100},
      {"known hvl", build(quavix::render::testing::known_hvl()), 48000},
      {"known ahx", build(quavix::render::testing::known_ahx()), 8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qg::Playback playback;
    ASSERT_TRUE(playback.load(c.bytes, c.rate, qg::kDefaultSeparation));
    const int64_t frames = frames_of(c.bytes, 0, 1);
    // The duration is in samples, so it must be a whole number of decode calls. The three rates
    // give 882, 960 and 160 samples per call.
    EXPECT_EQ(playback.duration(0), frames * playback.samples_per_call());
    EXPECT_EQ(drain(playback), reference(c.bytes, c.rate, 0, frames));
    EXPECT_EQ(playback.position(), playback.duration(0));
  }
}

TEST(GstPlayback, ASeekGivesWhatARenderFromTheStartHoldsThere) {
  const std::vector<uint8_t> bytes = demo();
  qg::Playback playback;
  ASSERT_TRUE(playback.load(bytes, 44100, 2));
  const int64_t per_call = playback.samples_per_call();
  const int64_t end = playback.duration(0);
  // Dividing by per_call turns the duration back into the decode calls that reference expects.
  const std::vector<int16_t> whole = reference(bytes, 44100, 0, end / per_call);
  // Forwards, backwards, inside a decode call and on its edges, far and near, and the end.
  for (int64_t target : {int64_t{30} * 44100, int64_t{1}, per_call - 1, per_call, per_call + 1, end - 3 * per_call / 2,
                         int64_t{12345}, int64_t{0}, int64_t{77} * 44100 + 17}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(playback.seek(target), target);
    EXPECT_EQ(playback.position(), target);
    // Three calls and five samples carry the comparison over several block edges. Near the end it
    // is cut to what is left: the target 1.5 calls before the end leaves 1323 samples.
    const int64_t count = std::min<int64_t>(3 * per_call + 5, end - target);
    EXPECT_EQ(drain(playback, static_cast<size_t>(count)), slice(whole, target, count));
  }
  // In slices, as the element seeks: one left half-way for another lands exactly all the same.
  const int64_t far = int64_t{77} * 44100 + 17, near = int64_t{5} * 44100 + 3;
  // A step that returns false has not arrived yet; the seek goes on when seek_step is called
  // again, and a new target may take over in between.
  EXPECT_FALSE(playback.seek_step(far, 100));
  int rounds = 1;
  while (!playback.seek_step(near, 100)) ++rounds;
  EXPECT_EQ(playback.position(), near);
  EXPECT_EQ(drain(playback, 1000), slice(whole, near, 1000));
  while (!playback.seek_step(far, 100)) ++rounds;
  // Only steps that returned false are added to the first one, so seeks that finished in a single
  // step would leave this at 1 and show nothing about slicing.
  EXPECT_GT(rounds, 3);
  EXPECT_EQ(playback.position(), far);
  EXPECT_EQ(drain(playback, 1000), slice(whole, far, 1000));
  EXPECT_EQ(playback.seek(end + 1000), end);  // clamped to the end: nothing follows
  EXPECT_TRUE(drain(playback).empty());
}

TEST(GstPlayback, MeasuringTheLoudnessLeavesThePlaybackWhereItWas) {
  const std::vector<uint8_t> bytes = build(quavix::render::testing::known_hvl());
  for (int subsong : {0, 1}) {
    SCOPED_TRACE(subsong);
    qg::Playback playback;
    ASSERT_TRUE(playback.select(subsong));
    ASSERT_TRUE(playback.load(bytes, 44100, 2));
    const int64_t at = 12345;
    ASSERT_EQ(playback.seek(at), at);
    const std::optional<host::Loudness> measured = playback.loudness();
    ASSERT_TRUE(measured);
    const std::optional<host::Loudness> ahead = qg::module_loudness(bytes, 44100, 2, subsong);
    ASSERT_TRUE(ahead);
    // The second measurement starts from the bytes with no Playback involved. Gain and peak are
    // compared exactly, so both ways must measure the same samples; the drain below then shows
    // that the position and the song's state were kept.
    EXPECT_EQ(measured->replaygain_track_gain_db, ahead->replaygain_track_gain_db);
    EXPECT_EQ(measured->replaygain_track_peak, ahead->replaygain_track_peak);
    const std::vector<int16_t> whole = reference(bytes, 44100, subsong, playback.duration(subsong) / playback.samples_per_call());
    EXPECT_EQ(drain(playback, 1000), slice(whole, at, 1000));
  }
  EXPECT_FALSE(qg::module_loudness(bytes, 44100, 2, 9));  // no such subsong
}

TEST(GstPlayback, SeveralPlaysAreOneContinuousRender) {
  const std::vector<uint8_t> bytes = build(quavix::render::testing::known_hvl());
  const int64_t three = frames_of(bytes, 0, 3);
  // Guards the test itself: if three plays were hardly longer than one, the comparison would not
  // exercise the repeats.
  ASSERT_GT(three, 3 * quavix::render::testing::kKnownPlayFrames / 2);
  const std::vector<int16_t> expected = reference(bytes, 44100, 0, three);
  // The output mode changes the reported positions, not the audio, so both modes must match the
  // same reference.
  for (qg::OutputMode mode : {qg::OutputMode::steady, qg::OutputMode::looping}) {
    qg::Playback playback;
    playback.set_plays(3);
    playback.set_output_mode(mode);
    ASSERT_TRUE(playback.load(bytes, 44100, 2));
    EXPECT_EQ(drain(playback), expected);
  }
}

TEST(GstPlayback, LoopingPositionsStayWithinOnePlay) {
  const std::vector<uint8_t> bytes = demo();  // restarts at position 2
  // The demo restarts at a later position, so a repeat is shorter than the first play; its length
  // is two minus one.
  const int64_t one = frames_of(bytes, 0, 1), two = frames_of(bytes, 0, 2);
  qg::Playback playback;
  playback.set_plays(3);
  playback.set_output_mode(qg::OutputMode::looping);
  ASSERT_TRUE(playback.load(bytes, 8000, 2));
  const int64_t per_call = playback.samples_per_call();
  EXPECT_EQ(playback.duration(0), one * per_call);
  std::vector<int16_t> block(2 * per_call);
  std::vector<int64_t> loops;
  int64_t produced = 0;
  for (;;) {
    const int64_t before = playback.position();
    const qg::Playback::Block b = playback.render(block.data());
    if (b.samples == 0) break;
    if (b.looped) loops.push_back(b.position);
    EXPECT_LE(playback.position(), playback.duration(0));
    // A block that loops jumps back, so only the others must advance the position by exactly their
    // sample count.
    if (!b.looped) {
      EXPECT_EQ(playback.position(), before + static_cast<int64_t>(b.samples));
    }
    produced += static_cast<int64_t>(b.samples);
  }
  // Each repeat lands where the next play ends exactly at the end of the duration.
  EXPECT_EQ(loops, (std::vector<int64_t>{(one - (two - one)) * per_call, (one - (two - one)) * per_call}));
  // The positions stay within one play, but the audio put out is that of all three. Say a first
  // play took 100 calls and a repeat 60: each loop would land at 40, and 40 + 60 ends at 100, the
  // duration.
  EXPECT_EQ(produced, frames_of(bytes, 0, 3) * per_call);
  EXPECT_EQ(playback.position(), playback.duration(0));
}

TEST(GstPlayback, PlayingForeverEndsOnlyWhenACommandStopsTheSong) {
  qg::Playback stopped;
  stopped.set_plays(0);
  ASSERT_TRUE(stopped.load(stopping(), 44100, 2));
  EXPECT_EQ(stopped.duration(0), -1);
  // The song stops in its seventh call, so 7 calls of 882 stereo samples come out, then an empty
  // block, although plays is 0.
  EXPECT_EQ(drain(stopped).size(), 2u * 7 * 882);

  qg::Playback forever;
  forever.set_plays(0);
  const std::vector<uint8_t> bytes = build(quavix::render::testing::known_ahx());
  ASSERT_TRUE(forever.load(bytes, 8000, 2));
  // Ten play lengths and three more calls end the comparison inside a play, well past several
  // repeats.
  const int64_t frames = 10 * quavix::render::testing::kAhxPlayFrames + 3;
  EXPECT_EQ(drain(forever, static_cast<size_t>(frames * 160)), reference(bytes, 8000, 0, frames));
}

// Fifteen positions at speed 255: 61200 frames, longer than the 20 minutes a play may last.
TEST(GstPlayback, ASongLongerThanTheLimitIsCutThereAndNotRepeated) {
  Module m{.rows_per_track = 16};
  // The speed set on the first row holds for the rest: 16 rows of 255 frames make 4080 per
  // position. Twenty minutes are 60000 frames, so 14 positions (57120) would still fit and the
  // fifteenth passes the limit.
  m.tracks[1] = {{.note = 25, .instrument = 1, .fx = 0xF, .fx_param = 0xFF}};
  m.positions.assign(15, {.track = {1}});
  m.instruments = {{.name = "a", .plist = {{.note = 1, .waveform = 2}}}};
  const std::vector<uint8_t> bytes = build(m);
  // One play already reaches the limit, so asking for more must neither lengthen the duration nor
  // overflow.
  for (int plays : {1, 3, INT_MAX}) {
    qg::Playback playback;
    playback.set_plays(plays);
    ASSERT_TRUE(playback.load(bytes, 8000, 2));
    EXPECT_EQ(playback.duration(0), qg::kLongestFinite * 160) << plays;
  }
  qg::Playback forever;
  forever.set_plays(0);
  ASSERT_TRUE(forever.load(bytes, 8000, 2));
  EXPECT_EQ(forever.duration(0), -1);
  EXPECT_EQ(forever.seek(qg::kLongestFinite * 160 + 7), qg::kLongestFinite * 160 + 7);  // and on it goes
  std::vector<int16_t> block(2 * 160);
  // The seek stopped 7 samples into a call of 160, so the first block holds the other 153.
  EXPECT_EQ(forever.render(block.data()).samples, 153u);
}

// kLongestFinite bounds a single play; kLongestOutput bounds all plays together, so INT_MAX plays
// of a short song still give a finite duration.
TEST(GstPlayback, ManyPlaysOfAShortSongLastAtMostADay) {
  qg::Playback playback;
  playback.set_plays(INT_MAX);
  ASSERT_TRUE(playback.load(build(quavix::render::testing::known_ahx()), 8000, 2));
  EXPECT_EQ(playback.duration(0), qg::kLongestOutput * 160);
}

TEST(GstPlayback, SubsongsAndAChangeOfRate) {
  const std::vector<uint8_t> bytes = build(quavix::render::testing::known_hvl());
  qg::Playback playback;
  playback.select(2);  // chosen before loading, as the element's property does
  ASSERT_TRUE(playback.load(bytes, 48000, 2));
  EXPECT_EQ(playback.subsong_count(), 3);
  EXPECT_EQ(playback.subsong(), 2);
  // Subsongs count from 0, so 3 is one past the last. The refused choice must leave subsong 2
  // selected, as the drain below confirms.
  EXPECT_FALSE(playback.select(3));
  const int64_t frames2 = frames_of(bytes, 2, 1);
  EXPECT_EQ(drain(playback), reference(bytes, 48000, 2, frames2));

  // Downstream asks for 44100 Hz after 7 decode calls at 48000: the song goes on from the
  // same time, as a render at 44100 holds it.
  ASSERT_TRUE(playback.select(1));
  // Exactly seven calls of 960 samples, so drain throws nothing away and the playback stands at
  // 0.14 seconds, which is 7 * 882 samples at 44100 Hz.
  const std::vector<int16_t> head = drain(playback, 7 * 960);
  EXPECT_EQ(head, reference(bytes, 48000, 1, 7));
  ASSERT_TRUE(playback.change_rate(44100));
  EXPECT_EQ(playback.position(), 7 * 882);
  const int64_t frames1 = frames_of(bytes, 1, 1);
  const std::vector<int16_t> at44100 = reference(bytes, 44100, 1, frames1);
  EXPECT_EQ(drain(playback), slice(at44100, 7 * 882, frames1 * 882 - 7 * 882));
}

TEST(GstText, TagsFromTheModule) {
  host::Facts facts;
  facts.format = host::Format::hvl;
  facts.version = 1;
  facts.instruments = {"bass", "", "lead\x01", "  ", ""};
  EXPECT_EQ(qg::codec_name(facts), "HVL v1");
  facts.title = " Caf\xe9 Song  ";
  // The title's single byte e9 becomes the two UTF-8 bytes c3 a9, and the outer blanks go. Subsong
  // 0 carries the bare title; others add their number, which stands alone when the title is blank.
  EXPECT_EQ(qg::subsong_title(facts, 0), "Caf\xc3\xa9 Song");
  EXPECT_EQ(qg::subsong_title(facts, 3), "Caf\xc3\xa9 Song (subsong 3)");
  facts.title = "   ";
  EXPECT_EQ(qg::subsong_title(facts, 0), "");
  EXPECT_EQ(qg::subsong_title(facts, 2), "Subsong 2");
  // The empty second name keeps its line, so later names stay at their instrument's place, while
  // blank names at the end are dropped. The control character turns into a space.
  EXPECT_EQ(qg::instrument_names(facts), "bass\n\nlead ");
  facts.instruments = {"", ""};
  EXPECT_EQ(qg::instrument_names(facts), "");
}

// These four bytes pass recognise as a valid signature, so the refusal comes from the missing
// rest. After it the object must stay usable but empty: render gives no samples and seek stays at
// 0.
TEST(GstPlayback, RefusalsComeWithTheLibrarysWords) {
  qg::Playback playback;
  EXPECT_EQ(playback.load(std::vector<uint8_t>{'T', 'H', 'X', 0}, 44100, 2).reason, "damaged or cut-short module");
  EXPECT_FALSE(playback.loaded());
  std::vector<int16_t> block(2 * 960);
  EXPECT_EQ(playback.render(block.data()).samples, 0u);
  EXPECT_EQ(playback.seek(100), 0);
}

}  // namespace
