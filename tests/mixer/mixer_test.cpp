// SPDX-License-Identifier: MIT
// The fast mixer against the straightforward frame-major one, and the mixer's worked examples.
//
// Identity is checked two ways: over random channel states (any buffer, position, step, volume,
// pan, ring modulation and gain the mixer may be handed), split into runs of many lengths, and
// over whole builder modules rendered through the public interface at several sample rates and
// speed multipliers. Both compare every sample and every written-back position.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "player/interface.h"
#include "player/replay/replay.h"
#include "player/tables.h"
#include "tests/mixer/reference_mixer.h"
#include "tests/support/dense_modules.h"
#include "tests/support/module_builder.h"

namespace {

namespace b = quavix::build;

constexpr uint32_t kSpan = kVoiceBufferSpan;

std::unique_ptr<hvl_song> blank_song(int channels, int32_t gain = 256) {
  auto song = std::make_unique<hvl_song>();
  song->channel_count = static_cast<uint16_t>(channels);
  song->mix_gain = gain;
  song->sample_rate = 44100;
  song->speed_multiplier = 1;
  for (hvl_channel& ch : song->channels) {
    ch.audio_pointer = ch.voice_buffer;
    ch.delta = 1;
  }
  return song;
}

// Runs the reference and the fast mixer over the same state and run lengths; every sample and
// every position must agree after every run. `between` may change the state between runs, as
// a tick would.
template <typename Between>
void expect_identical_runs(const hvl_song& start, const std::vector<uint32_t>& runs, int32_t stride_samples,
                           Between between, const std::string& what) {
  auto want = std::make_unique<hvl_song>(start);
  auto got = std::make_unique<hvl_song>(start);
  for (size_t k = 0; k < runs.size(); ++k) {
    const uint32_t n = runs[k];
    // stride 2: interleaved left/right; stride 1: left and right in separate halves.
    std::vector<int16_t> a(2 * n + 4, 0x5A5A), c(2 * n + 4, 0x5A5A);
    const auto mix = [&](auto fn, hvl_song* song, std::vector<int16_t>& out) {
      int16_t* right = stride_samples == 2 ? out.data() + 1 : out.data() + n;
      fn(song, n, out.data(), right, stride_samples * 2);
    };
    mix(reference_mix, want.get(), a);
    mix(hvl_mix, got.get(), c);
    for (size_t j = 0; j < a.size(); ++j) {
      if (a[j] != c[j]) {
        FAIL() << what << ": run " << k << " (" << n << " frames), sample " << j << ": fast " << c[j]
               << ", reference " << a[j];
      }
    }
    for (int i = 0; i < start.channel_count; ++i) {
      ASSERT_EQ(got->channels[i].sample_pos, want->channels[i].sample_pos) << what << ": run " << k << " channel " << i;
      ASSERT_EQ(got->channels[i].ring_sample_pos, want->channels[i].ring_sample_pos)
          << what << ": run " << k << " channel " << i;
    }
    between(*want);
    between(*got);
  }
}

void no_change(hvl_song&) {}

// --- random channel states -------------------------------------------------------------------

struct RandomMix {
  std::mt19937 rng;
  explicit RandomMix(uint32_t seed) : rng(seed) {}

  uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }

  // Steps over the whole allowed range, with the edges and typical pitches well represented.
  uint32_t step() {
    switch (below(6)) {
      case 0: return 1 + below(16);
      case 1: return kSpan - below(16);
      case 2: return 0x10000 + below(0x10000);                      // about one sample per frame
      case 3: return 1 + below(0x40000);                            // up to four samples per frame
      case 4: return 1u << below(26);                               // powers of two up to 0x2000000
      default: return 1 + below(kSpan);
    }
  }

  // Positions a run may start at: inside the buffer, exactly at its end, or up to one step past
  // it (as written back by a previous run).
  uint32_t position(uint32_t step) {
    switch (below(5)) {
      case 0: return 0;
      case 1: return kSpan;
      case 2: return kSpan - 1 - below(0x20000);
      case 3: return kSpan + below(step);
      default: return below(kSpan);
    }
  }

  void fill(int8_t* buffer) {
    for (int i = 0; i <= kVoiceBufferLength; ++i) buffer[i] = static_cast<int8_t>(below(256));
    if (below(4) == 0) buffer[below(kVoiceBufferLength)] = -128;  // the extreme sample
  }

  void channel(hvl_channel& ch, bool allow_ring) {
    fill(ch.voice_buffer);
    ch.audio_pointer = ch.voice_buffer;
    ch.delta = step();
    ch.sample_pos = position(ch.delta);
    ch.audio_volume = static_cast<uint8_t>(below(4) == 0 ? 0 : below(3) == 0 ? below(256) : below(65));
    const uint32_t pan = below(256);
    ch.pan_mult_left = below(8) == 0 ? static_cast<int32_t>(below(255)) : hvl_panning_left[pan];
    ch.pan_mult_right = below(8) == 0 ? static_cast<int32_t>(below(255)) : hvl_panning_right[pan];
    ch.ring_audio_pointer = nullptr;
    ch.ring_delta = step();
    ch.ring_sample_pos = position(ch.ring_delta);
    if (allow_ring && below(3) == 0) {
      fill(ch.ring_voice_buffer);
      ch.ring_audio_pointer = ch.ring_voice_buffer;
    }
  }

  // A tick: new volumes, pans, steps and buffers for some channels, positions kept.
  void retune(hvl_song& song) {
    for (int i = 0; i < song.channel_count; ++i) {
      if (below(2)) continue;
      hvl_channel& ch = song.channels[i];
      const uint32_t pos = ch.sample_pos, ring_pos = ch.ring_sample_pos;
      channel(ch, true);
      ch.sample_pos = pos;
      ch.ring_sample_pos = ring_pos;
    }
  }
};

TEST(MixerIdentity, RandomChannelStatesAndRunSplits) {
  hvl_quavix_init();
  const std::vector<std::vector<uint32_t>> splits = {
      {1, 1, 1, 7, 7, 1},           {220, 220, 220, 220},  {882, 882, 882},
      {960, 1, 959, 960},           {7, 220, 882, 960, 1}, {3000, 1024, 1025, 2047, 3840},
  };
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    RandomMix r(seed);
    const int channels = seed % 5 == 0 ? 16 : static_cast<int>(1 + r.below(16));
    const int32_t gain = r.below(3) == 0 ? 652 : static_cast<int32_t>(r.below(653));
    auto song = blank_song(channels, gain);
    for (int i = 0; i < channels; ++i) r.channel(song->channels[i], true);
    const std::vector<uint32_t>& runs = splits[seed % splits.size()];
    const int32_t stride = seed % 2 ? 2 : 1;
    // The same changes for both mixers: the reference's song is changed first, then the fast one's.
    uint32_t ticks = 0;
    expect_identical_runs(*song, runs, stride, [&](hvl_song& s) { RandomMix(seed * 7919 + ticks++ / 2).retune(s); },
                          "seed " + std::to_string(seed));
    if (HasFatalFailure()) return;
  }
}

// Every channel at full volume and the largest gain the loaders give: the sums run close to
// the 32-bit limit and the outputs clip on both sides.
TEST(MixerIdentity, LoudestSixteenChannels) {
  hvl_quavix_init();
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    RandomMix r(seed);
    auto song = blank_song(16, 652);
    for (hvl_channel& ch : song->channels) {
      r.channel(ch, seed % 2 == 0);
      for (int i = 0; i <= kVoiceBufferLength; ++i) ch.voice_buffer[i] = static_cast<int8_t>(r.below(2) ? 127 : -128);
      ch.audio_volume = 255;
      ch.pan_mult_left = ch.pan_mult_right = 254;
    }
    expect_identical_runs(*song, {882, 960, 7}, 2, no_change, "seed " + std::to_string(seed));
    if (HasFatalFailure()) return;
  }
}

// --- whole modules -----------------------------------------------------------------------------

b::Module sparse_module() {
  // Channels 1 and 3 never play (volume 0 throughout); channel 2 fades out and back in; channel 0
  // ring-modulates with a volume slide, so volume 0 and sounding runs alternate.
  b::Module m;
  m.channels = 6;
  m.instruments = quavix::dense::instruments(b::Format::HVL);
  m.instruments[0].envelope = {.a_frames = 3, .a_volume = 64, .d_frames = 20, .d_volume = 0, .s_frames = 5,
                               .r_frames = 10, .r_volume = 40};
  std::vector<b::Row> ring(64), fade(64), lead(64);
  for (int r = 0; r < 64; r += 8) {
    ring[r] = {.note = static_cast<uint8_t>(20 + r / 4), .instrument = 5, .fx = 0xA, .fx_param = 0x03};
    ring[r + 4] = {.fx = 0xA, .fx_param = 0x30};
    fade[r] = {.note = static_cast<uint8_t>(30 + r / 8), .instrument = 1};
    lead[r + 2] = {.note = static_cast<uint8_t>(25 + r / 8), .instrument = 3, .fx = 0xC, .fx_param = 0x20};
  }
  m.tracks[1] = ring;
  m.tracks[2] = fade;
  m.tracks[3] = lead;
  m.positions = {{.track = {1, 0, 2, 0, 3, 1}}, {.track = {2, 0, 3, 0, 1, 2}, .transpose = {5, 0, -3, 0, 2, 0}}};
  return m;
}

struct ModuleCase {
  std::string name;
  b::Module module;
};

std::vector<ModuleCase> module_cases() {
  std::vector<ModuleCase> cases;
  for (int multiplier = 1; multiplier <= 4; ++multiplier) {
    b::Module ahx = quavix::dense::module(b::Format::AHX, 4);
    ahx.speed_multiplier = multiplier;
    cases.push_back({"dense AHX x" + std::to_string(multiplier), ahx});
    b::Module hvl = quavix::dense::module(b::Format::HVL, 16);
    hvl.speed_multiplier = multiplier;
    cases.push_back({"dense HVL16 x" + std::to_string(multiplier), hvl});
  }
  cases.push_back({"sparse HVL6", sparse_module()});
  return cases;
}

TEST(MixerIdentity, BuilderModulesAtSeveralRates) {
  hvl_quavix_init();
  for (const ModuleCase& c : module_cases()) {
    const std::vector<uint8_t> bytes = b::build(c.module);
    for (uint32_t rate : {200u, 8000u, 22050u, 44100u, 48000u, 96000u}) {
      const int frames = rate >= 48000 ? 400 : 1600;  // covers a song's end and restart at low rates
      hvl_song* want = hvl_quavix_parse(bytes.data(), static_cast<uint32_t>(bytes.size()), rate, 3);
      hvl_song* got = hvl_quavix_parse(bytes.data(), static_cast<uint32_t>(bytes.size()), rate, 3);
      ASSERT_TRUE(want && got) << c.name;
      const uint32_t n = hvl_quavix_frames_per_tick(got);
      std::vector<int16_t> a(2 * n + 2, 0x5A5A), g(2 * n + 2, 0x5A5A);
      for (int call = 0; call < frames; ++call) {
        reference_decode_frame(want, a.data(), a.data() + 1, 4);
        hvl_quavix_decode_frame(got, g.data());
        if (a != g) {
          size_t j = 0;
          while (a[j] == g[j]) ++j;
          FAIL() << c.name << " at " << rate << " Hz: decode call " << call << ", frame " << j / 2 << ", "
                 << (j % 2 ? "right" : "left") << ": fast " << g[j] << ", reference " << a[j];
        }
      }
      hvl_quavix_free(want);
      hvl_quavix_free(got);
    }
  }
}

// --- buffer fills of the hand-off ----------------------------------------------------------------

// The identity tests above share the hand-off with the reference, so the fills are checked
// directly: every wave length repeats its wave over 640 samples, noise is one 640-sample window,
// and sample 640 repeats sample 0 in both buffers.
TEST(HandOffFills, WavesRepeatAndNoiseIsOneWindow) {
  int8_t source[1300];
  for (int i = 0; i < 1300; ++i) source[i] = static_cast<int8_t>((i * 37 + i / 7) % 256 - 128);
  for (int waveform : {0, 1, 2, 3}) {
    for (int wave_length = 0; wave_length <= 5; ++wave_length) {
      auto song = blank_song(1);
      hvl_channel& ch = song->channels[0];
      ch.new_waveform = 1;
      ch.waveform = static_cast<uint8_t>(waveform);
      ch.wave_length = static_cast<uint16_t>(wave_length);
      ch.audio_source = source + 3;
      ch.ring_on = 1;
      ch.ring_audio_source = source + 11;
      hvl_hand_off(&ch, 44100.0);
      const int length = 4 << wave_length;
      for (int i = 0; i < kVoiceBufferLength; ++i) {
        const int8_t want = waveform == 3 ? source[3 + i] : source[3 + i % length];
        ASSERT_EQ(ch.voice_buffer[i], want) << "waveform " << waveform << " length " << length << " sample " << i;
        ASSERT_EQ(ch.ring_voice_buffer[i], source[11 + i % length]) << "ring, length " << length << " sample " << i;
      }
      EXPECT_EQ(ch.voice_buffer[kVoiceBufferLength], ch.voice_buffer[0]);
      EXPECT_EQ(ch.ring_voice_buffer[kVoiceBufferLength], ch.ring_voice_buffer[0]);
      EXPECT_EQ(ch.audio_pointer, ch.voice_buffer);
      EXPECT_EQ(ch.ring_audio_pointer, ch.ring_voice_buffer);
    }
  }
}

// --- worked examples ---------------------------------------------------------------------------

// One channel whose output is its sample itself: volume 64 and gain 2 make ((s * 64) * 2) >> 7
// = s, and a mix gain of 256 is unity. Sample i of its buffer is i mod 251 - 125.
void make_probe(hvl_channel& ch, uint32_t pos, uint32_t delta) {
  for (int i = 0; i <= kVoiceBufferLength; ++i) ch.voice_buffer[i] = static_cast<int8_t>(i % 251 - 125);
  ch.audio_pointer = ch.voice_buffer;
  ch.sample_pos = pos;
  ch.delta = delta;
  ch.audio_volume = 64;
  ch.pan_mult_left = 2;
  ch.pan_mult_right = 0;
}
int8_t probe_value(uint32_t index) { return static_cast<int8_t>(index % 251 - 125); }

std::vector<int16_t> mix_left(hvl_song& song, uint32_t frames) {
  std::vector<int16_t> out(2 * frames);
  hvl_mix(&song, frames, out.data(), out.data() + 1, 4);
  std::vector<int16_t> left(frames);
  for (uint32_t j = 0; j < frames; ++j) left[j] = out[2 * j];
  return left;
}

// Steps 0x10000 and 0x18000 from 0: the faster channel passes index 639 after 427 reads, so the
// first chunk of a 1000-frame run is 427 frames; its next read is at 427 x 0x18000 - 0x2800000.
TEST(MixerExamples, ChunkEndsWhereTheFasterChannelWraps) {
  auto song = blank_song(2);
  make_probe(song->channels[0], 0, 0x10000);
  make_probe(song->channels[1], 0, 0x18000);
  song->channels[0].audio_volume = 0;  // listen to the faster channel only
  auto copy = std::make_unique<hvl_song>(*song);
  mix_left(*copy, 427);
  EXPECT_EQ(copy->channels[0].sample_pos, 427u * 0x10000);
  EXPECT_EQ(copy->channels[1].sample_pos, 427u * 0x18000);  // 0x2808000: written back past the end

  const std::vector<int16_t> left = mix_left(*song, 1000);
  for (uint32_t j = 0; j < 1000; ++j) {
    const uint32_t index = static_cast<uint32_t>((uint64_t{j} * 0x18000 % kSpan) >> 16);
    ASSERT_EQ(left[j], probe_value(index)) << "frame " << j;
  }
  EXPECT_EQ(left[426], probe_value(639));
  EXPECT_EQ(left[427], probe_value(0));
  EXPECT_EQ(song->channels[0].sample_pos, 999u * 0x10000 % kSpan + 0x10000);
  EXPECT_EQ(song->channels[1].sample_pos, 999u * 0x18000 % kSpan + 0x18000);
}

struct WrapCase {
  const char* name;
  uint32_t pos, delta;
  std::vector<uint32_t> runs;
  std::vector<int> indices;  // expected read indices, over all runs
  uint32_t final_pos;
};

TEST(MixerExamples, PositionsWrapByOneSubtractionBetweenChunks) {
  const WrapCase cases[] = {
      {"index 639 reads once, then index 0", 0x27F0000, 0x10000, {1, 1, 1}, {639, 0, 1}, 0x20000},
      {"a written-back 0x2800000 reads index 0", 0x2800000, 0x10000, {2}, {0, 1}, 0x20000},
      {"index 639 then 0 inside one run", 0x27F0000, 0x10000, {3}, {639, 0, 1}, 0x20000},
      {"past the end by a fraction", 0x2808000, 0x18000, {2}, {0, 2}, 0x38000},
      {"the largest step reads one index every frame", 0x50000, 0x2800000, {3}, {5, 5, 5}, 0x2850000},
  };
  for (const WrapCase& c : cases) {
    auto song = blank_song(1);
    make_probe(song->channels[0], c.pos, c.delta);
    std::vector<int16_t> heard;
    for (uint32_t n : c.runs)
      for (int16_t s : mix_left(*song, n)) heard.push_back(s);
    std::vector<int16_t> want;
    for (int i : c.indices) want.push_back(probe_value(static_cast<uint32_t>(i)));
    EXPECT_EQ(heard, want) << c.name;
    EXPECT_EQ(song->channels[0].sample_pos, c.final_pos) << c.name;
  }
}

struct LevelCase {
  const char* name;
  int channels;
  int8_t sample, ring_sample;  // ring_sample 0: no ring modulation
  uint8_t volume;
  int32_t pan_left, gain;
  int16_t left;
};

TEST(MixerExamples, RoundingGainAndClipping) {
  const LevelCase cases[] = {
      {"-1 before the shift stays -1", 1, -1, 0, 1, 127, 256, -1},
      {"+1 before the shift becomes 0", 1, 1, 0, 1, 127, 256, 0},
      {"silence is 0", 1, 0, 0, 64, 254, 256, 0},
      {"127 x 64 x 254", 1, 127, 0, 64, 254, 256, 16129},
      {"four of them clip high", 4, 127, 0, 64, 254, 256, 32767},
      {"-128 x 64 x 254", 1, -128, 0, 64, 254, 256, -16256},
      {"three of them clip low", 3, -128, 0, 64, 254, 256, -32768},
      {"the mix gain shift rounds down", 1, -1, 0, 1, 128, 255, -1},
      {"ring -128 x -128 gives 128 x volume", 1, -128, -128, 64, 2, 256, 128 * 64 * 2 >> 7},
      {"ring 127 x -128 gives -127 x volume", 1, 127, -128, 64, 2, 256, -127 * 64 * 2 >> 7},
  };
  for (const LevelCase& c : cases) {
    auto song = blank_song(c.channels, c.gain);
    for (int i = 0; i < c.channels; ++i) {
      hvl_channel& ch = song->channels[i];
      for (int8_t& s : ch.voice_buffer) s = c.sample;
      ch.delta = 0x10000;
      ch.audio_volume = c.volume;
      ch.pan_mult_left = c.pan_left;
      if (c.ring_sample) {
        for (int8_t& s : ch.ring_voice_buffer) s = c.ring_sample;
        ch.ring_audio_pointer = ch.ring_voice_buffer;
        ch.ring_delta = 0x8000;
      }
    }
    const std::vector<int16_t> left = mix_left(*song, 5);
    EXPECT_EQ(left, std::vector<int16_t>(5, c.left)) << c.name;
  }
}

// Pan position 0: gains 254 and 0. The left gain feeds the first sample of every frame.
TEST(MixerExamples, LeftGainFeedsTheFirstSampleOfAFrame) {
  auto song = blank_song(1);
  hvl_channel& ch = song->channels[0];
  for (int8_t& s : ch.voice_buffer) s = 100;
  ch.delta = 0x10000;
  ch.audio_volume = 64;
  ch.pan_mult_left = hvl_panning_left[0];
  ch.pan_mult_right = hvl_panning_right[0];
  ASSERT_EQ(ch.pan_mult_left, 254);
  ASSERT_EQ(ch.pan_mult_right, 0);
  std::vector<int16_t> out(8);
  hvl_mix(song.get(), 4, out.data(), out.data() + 1, 4);
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(out[2 * j], 100 * 64 * 254 >> 7);
    EXPECT_EQ(out[2 * j + 1], 0);
  }
}

// At 44100 Hz and speed multiplier 4 one decode is four ticks with a slice of 220 frames each:
// 880 frames, and nothing written past them.
TEST(MixerExamples, FourSlicesOf220FramesAt44100) {
  hvl_quavix_init();
  b::Module m = quavix::dense::module(b::Format::HVL, 4);
  m.speed_multiplier = 4;
  const std::vector<uint8_t> bytes = b::build(m);
  hvl_song* song = hvl_quavix_parse(bytes.data(), static_cast<uint32_t>(bytes.size()), 44100, 2);
  hvl_song* want = hvl_quavix_parse(bytes.data(), static_cast<uint32_t>(bytes.size()), 44100, 2);
  ASSERT_TRUE(song && want);
  ASSERT_EQ(hvl_quavix_frames_per_tick(song), 880u);
  std::vector<int16_t> out(2 * 882 + 16, 0x5A5A);
  std::vector<int16_t> ref(2 * 880);
  for (int call = 0; call < 10; ++call) {
    hvl_quavix_decode_frame(song, out.data());
    // The same four ticks, each followed by its own 220-frame run.
    for (int tick = 0; tick < 4; ++tick) {
      hvl_play_tick(want);
      reference_mix(want, 220, ref.data() + 440 * tick, ref.data() + 440 * tick + 1, 4);
    }
    ASSERT_TRUE(std::equal(ref.begin(), ref.end(), out.begin())) << "call " << call;
    for (size_t k = 2 * 880; k < out.size(); ++k) ASSERT_EQ(out[k], 0x5A5A) << "wrote past the frame";
  }
  hvl_quavix_free(song);
  hvl_quavix_free(want);
}

}  // namespace
