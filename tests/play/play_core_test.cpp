// SPDX-License-Identifier: MIT
//
// The pieces of quavix-play that work without a sound card: the ring between the decoder
// and the audio callback, the gain and the full-screen view. (Keys and the command line are
// in input_test.cpp, the songs' lengths and the playlist in song_plan_test.cpp.)
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <regex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/level.h"
#include "tools/demo-tune/demo_module.h"
#include "tools/play/slot_ring.h"
#include "tools/play/song_loudness.h"
#include "tools/play/text.h"
#include "tools/play/transport.h"
#include "tools/play/view.h"

namespace quavix::play {
namespace {

// ---- The ring ------------------------------------------------------------------------------

// Frames that say where they belong: the left sample is the stream frame (low 16 bits), the
// right one the splice generation that queued it.
void fill_slot(SlotRing& ring, int frames, int64_t first, int16_t generation) {
  int16_t* out = ring.next_slot_frames();
  for (int i = 0; i < frames; ++i) {
    out[2 * i] = static_cast<int16_t>(first + i);
    out[2 * i + 1] = generation;
  }
  ring.publish(frames);
}

TEST(SlotRing, PlaysSlotsInOrderAcrossCallbackBoundaries) {
  SlotRing ring(4, 16);
  fill_slot(ring, 10, 0, 0);
  fill_slot(ring, 16, 10, 0);
  EXPECT_TRUE(ring.has_room());
  std::vector<int16_t> out(2 * 64);
  EXPECT_EQ(ring.consume(out.data(), 7, kNever), 7u);
  EXPECT_EQ(ring.consume(out.data() + 14, 30, kNever), 19u);  // runs dry after slot 1
  for (int i = 0; i < 26; ++i) EXPECT_EQ(out[2 * static_cast<size_t>(i)], i);
  EXPECT_EQ(ring.played(), 26);
  EXPECT_EQ(ring.released_index(), 2);
}

TEST(SlotRing, StopsAtThePausePointAndGoesOnFromThere) {
  SlotRing ring(4, 16);
  fill_slot(ring, 16, 0, 0);
  std::vector<int16_t> out(2 * 16);
  EXPECT_EQ(ring.consume(out.data(), 16, 5), 5u);
  EXPECT_EQ(ring.consume(out.data(), 16, 5), 0u);
  EXPECT_EQ(ring.consume(out.data(), 16, kNever), 11u);
  EXPECT_EQ(out[0], 5);
}

TEST(SlotRing, AFullRingHasNoRoomUntilASlotIsPlayed) {
  SlotRing ring(2, 4);
  fill_slot(ring, 4, 0, 0);
  fill_slot(ring, 4, 4, 0);
  EXPECT_FALSE(ring.has_room());
  std::vector<int16_t> out(2 * 4);
  ring.consume(out.data(), 3, kNever);
  EXPECT_FALSE(ring.has_room());
  ring.consume(out.data(), 1, kNever);
  EXPECT_TRUE(ring.has_room());
}

// A pause mid-slot leaves the slot unclaimed: a splice replaces it from the frame the
// listener stopped at, and the consumer starts the new slot from its beginning.
TEST(SlotRing, SpliceReplacesTheSlotAPausedConsumerStoppedIn) {
  SlotRing ring(4, 16);
  fill_slot(ring, 10, 0, 0);
  fill_slot(ring, 10, 10, 0);
  fill_slot(ring, 10, 20, 0);
  std::vector<int16_t> out(2 * 32);
  ASSERT_EQ(ring.consume(out.data(), 32, 15), 15u);
  const int64_t at = ring.begin_splice(1);
  EXPECT_EQ(at, 1);
  ring.splice_at(at);
  fill_slot(ring, 10, 15, 1);
  ring.end_splice();
  ASSERT_EQ(ring.consume(out.data(), 32, kNever), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(out[2 * static_cast<size_t>(i)], 15 + i);
    EXPECT_EQ(out[2 * static_cast<size_t>(i) + 1], 1);
  }
  EXPECT_EQ(ring.played(), 25);
}

// Under a splice the consumer plays what it holds but starts nothing at or after the
// limit until the splice ends.
TEST(SlotRing, NothingPastTheLimitIsStartedDuringASplice) {
  SlotRing ring(4, 8);
  fill_slot(ring, 8, 0, 0);
  fill_slot(ring, 8, 8, 0);
  EXPECT_EQ(ring.begin_splice(1), 1);
  std::vector<int16_t> out(2 * 16);
  EXPECT_EQ(ring.consume(out.data(), 16, kNever), 8u);
  ring.end_splice();
  EXPECT_EQ(ring.consume(out.data(), 16, kNever), 8u);
}

// The consumer is copying slot 1 when a splice asks to start at slot 1: the splice must start
// at slot 2, or it would rewrite the slot being read. (The concurrent test below meets this
// moment only now and then; here it is made to happen.)
TEST(SlotRing, ASpliceStartsPastTheSlotTheConsumerIsReading) {
  SlotRing ring(4, 8);
  fill_slot(ring, 8, 0, 0);
  fill_slot(ring, 8, 8, 0);
  fill_slot(ring, 8, 16, 0);
  std::vector<int16_t> out(2 * 32);
  ASSERT_EQ(ring.consume(out.data(), 8, kNever), 8u);  // slot 0 played: the consumer is at slot 1
  int64_t spliced_at = -1;
  const size_t got = ring.consume_with(out.data(), 32, kNever, [&](int16_t* to, const int16_t* from, size_t samples) {
    if (spliced_at < 0) {
      spliced_at = ring.begin_splice(1);
      ring.splice_at(spliced_at);
      fill_slot(ring, 8, 16, 1);
      ring.end_splice();
    }
    std::memcpy(to, from, samples * sizeof(int16_t));
  });
  EXPECT_EQ(spliced_at, 2);
  ASSERT_EQ(got, 16u);  // slot 1 as it was, then the new slot 2
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(out[2 * static_cast<size_t>(i)], 8 + i);
    EXPECT_EQ(out[2 * static_cast<size_t>(i) + 1], i < 8 ? 0 : 1);
  }
}

// The decoder thread splices at random points (also into a slot the consumer paused in)
// while the callback thread consumes random amounts with random pauses. What the consumer
// played must be, frame by frame, the stream as the splices left it: every frame of the
// last splice at or before it, none lost, none twice, none stale.
TEST(SlotRing, ConcurrentSplicesNeverShowStaleOrTornAudio) {
  constexpr int kSlots = 4;
  constexpr int kMaxFrames = 1024;
  constexpr int64_t kTotal = 2000000;  // stream frames to play
  SlotRing ring(kSlots, kMaxFrames);
  std::atomic<int64_t> pause_at{kNever};
  std::atomic<bool> done{false};
  std::atomic<bool> broken{false};  // the consumer released slots the producer had dropped
  struct Splice {
    int64_t frame;
    int16_t generation;
  };
  std::vector<Splice> splices = {{0, 0}};
  std::vector<int16_t> heard;
  heard.reserve(2 * (kTotal + 4096));

  std::thread consumer([&] {
    std::mt19937 random(7);
    std::vector<int16_t> buffer(2 * 2048);
    while (ring.played() < kTotal && !broken) {
      const size_t want = 1 + random() % 2048;
      const size_t got = ring.consume(buffer.data(), want, pause_at.load());
      heard.insert(heard.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(2 * got));
      if (got < want) std::this_thread::yield();
    }
    done = true;
  });

  std::mt19937 random(11);
  std::vector<int64_t> starts;  // stream frame of each slot index
  int64_t head = 0;
  int16_t generation = 0;
  const auto publish = [&](int frames) {
    starts.resize(static_cast<size_t>(ring.write_index()) + 1);
    starts.back() = head;
    fill_slot(ring, frames, head, generation);
    head += frames;
  };
  while (!done) {
    if (ring.released_index() > ring.write_index()) {
      broken = true;
      break;
    }
    const unsigned roll = random() % 100;
    if (roll < 3) {
      // Pause where the consumer is, or go on.
      pause_at = pause_at.load() == kNever ? ring.played() : kNever;
    } else if (roll < 40 && ring.write_index() > 0) {
      // Splice at the slot being heard (the one the consumer may be copying right now), or
      // somewhere between it and the head.
      const int64_t heard_slot = ring.released_index();
      const int64_t desired =
          roll < 20 ? heard_slot : heard_slot + static_cast<int64_t>(random() % (ring.write_index() - heard_slot + 1));
      const int64_t at = ring.begin_splice(desired);
      const int64_t frame = at < ring.write_index() ? std::max(starts[static_cast<size_t>(at)], ring.played()) : head;
      ring.splice_at(at);
      head = frame;
      ++generation;
      splices.push_back({frame, generation});
      if (ring.has_room()) publish(1 + static_cast<int>(random() % kMaxFrames));
      ring.end_splice();
    } else if (ring.has_room()) {
      publish(1 + static_cast<int>(random() % kMaxFrames));
    } else {
      std::this_thread::yield();
    }
    if (ring.played() > kTotal / 2 && pause_at.load() != kNever) pause_at = kNever;
  }
  consumer.join();
  ASSERT_FALSE(broken) << "the consumer finished a slot that a splice had dropped";

  // The stream as the splices left it: each one replaced everything from its frame on.
  std::map<int64_t, int16_t> timeline;
  for (const Splice& s : splices) {
    timeline.erase(timeline.lower_bound(s.frame), timeline.end());
    timeline[s.frame] = s.generation;
  }
  ASSERT_GE(heard.size(), 2u * kTotal);
  for (int64_t i = 0; i < kTotal; ++i) {
    const int16_t expected = std::prev(timeline.upper_bound(i))->second;
    ASSERT_EQ(heard[2 * static_cast<size_t>(i)], static_cast<int16_t>(i)) << "frame " << i;
    ASSERT_EQ(heard[2 * static_cast<size_t>(i) + 1], expected) << "frame " << i;
  }
  EXPECT_GT(splices.size(), 100u);
}

// ---- Gain ----------------------------------------------------------------------------------

TEST(Gain, UnityLeavesSamplesAloneAndOthersRoundAndClip) {
  EXPECT_EQ(gain_factor(0), 1.0);
  std::vector<int16_t> samples = {1000, -1000, 32767, -32768, 3};
  cli::scale_samples(samples.data(), samples.size(), gain_factor(0));
  EXPECT_EQ(samples, (std::vector<int16_t>{1000, -1000, 32767, -32768, 3}));
  cli::scale_samples(samples.data(), samples.size(), gain_factor(20));
  EXPECT_EQ(samples, (std::vector<int16_t>{10000, -10000, 32767, -32768, 30}));
  samples = {3, -3, 1, 5};
  cli::scale_samples(samples.data(), samples.size(), 0.5);  // halving: ties go to even, as quavix-render's
  EXPECT_EQ(samples, (std::vector<int16_t>{2, -2, 0, 2}));
}

// The loudness of one play without a fade is the host's measurement of the song; a fade, a
// stop asked for, or a missing subsong change it.
TEST(Loudness, WhatIsPlayedAsTheHostMeasuresIt) {
  const std::vector<uint8_t> bytes(demo::kDemoModule, demo::kDemoModule + demo::kDemoModuleSize);
  constexpr uint32_t kRate = 22050;
  zumbel::host::ParseResult parsed = zumbel::host::parse(bytes, kRate, 2);
  ASSERT_TRUE(parsed.song);
  const auto host = zumbel::host::measure_loudness(parsed.song.get(), 0);
  ASSERT_TRUE(host && host->loudness.measurable);
  const int64_t ticks = host->length.frames;
  const auto played = measure_played(bytes, kRate, 2, 0, {ticks, 0});
  ASSERT_TRUE(played);
  EXPECT_EQ(played->integrated_lufs, host->loudness.integrated_lufs);
  EXPECT_EQ(played->true_peak, host->loudness.true_peak);
  EXPECT_EQ(played->samples, host->loudness.samples);
  const auto faded = measure_played(bytes, kRate, 2, 0, {ticks, 30 * kRate});
  ASSERT_TRUE(faded);
  EXPECT_LT(faded->integrated_lufs, played->integrated_lufs - 0.1);
  EXPECT_FALSE(measure_played(bytes, kRate, 2, 7, {ticks, 0}));  // the demo has no subsong 7
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(measure_played(bytes, kRate, 2, 0, {ticks, 0}, stop.get_token()));
  EXPECT_DOUBLE_EQ(normalizing_factor(*played), std::pow(10.0, host->loudness.replaygain_track_gain_db / 20));
  EXPECT_EQ(normalizing_factor(zumbel::host::Loudness{}), 1.0);  // too quiet: left alone
}

// ---- Text and the view ---------------------------------------------------------------------

TEST(Text, ModuleTextsAndWidths) {
  EXPECT_EQ(display_text("Caf\xe9\x01 ", true), "Caf\xc3\xa9");  // the control character is a space
  EXPECT_EQ(display_text("Caf\xc3\xa9.hvl", true), "Caf\xc3\xa9.hvl");
  EXPECT_EQ(display_text("Caf\xe9\x01", false), "Caf??");
  EXPECT_EQ(columns("\xc3\xa9t\xc3\xa9"), 3u);
  EXPECT_EQ(first_columns("\xe2\x96\x88\xe2\x96\x88x", 2), "\xe2\x96\x88\xe2\x96\x88");
  EXPECT_EQ(pad_to("ab", 4), "ab  ");
  EXPECT_EQ(format_time(99.9), "1:39");
  EXPECT_EQ(format_time(3725), "1:02:05");
  EXPECT_EQ(format_time(-1), "0:00");
}

NowPlaying sample_song(int channels) {
  NowPlaying now;
  now.valid = true;
  now.file_number = 2;
  now.file_count = 3;
  now.file_name = "song.hvl";
  now.title = "Lantern\xe9";
  now.format = zumbel::host::Format::hvl;
  now.version = 1;
  now.channels = channels;
  now.subsongs = 2;
  now.subsong = 1;
  now.positions = 13;
  now.rows_per_track = 64;
  now.position = {.position = 3, .row = 12, .speed = 6};
  now.elapsed = 42.5;
  now.total = 99.8;
  for (int c = 0; c < channels; ++c) now.levels[static_cast<size_t>(c)] = static_cast<uint8_t>(c * 7 % 65);
  now.levels[1] = 64;
  now.levels[2] = 0;
  now.muted = 1u << 3;
  now.levels[3] = 0;  // muted channels report no level
  now.selected = 5;
  return now;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

TEST(View, ShowsTheSongAndFitsEverySize) {
  for (const bool utf8 : {true, false}) {
    for (int width : {1, 10, 40, 80, 200}) {
      for (int height : {1, 3, 8, 12, 30}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + (utf8 ? " utf8" : " ascii"));
        const auto lines = compose_view(sample_song(10), "", width, height, ViewStyle{utf8});
        EXPECT_LE(lines.size(), static_cast<size_t>(height));
        EXPECT_FALSE(lines.empty());
        for (const std::string& l : lines) {
          EXPECT_LE(columns(l), static_cast<size_t>(width)) << l;
          if (!utf8) {
            for (char c : l) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << l;
          }
        }
      }
    }
  }
  const std::string screen = joined(compose_view(sample_song(10), "", 100, 40, ViewStyle{true}));
  for (const char* part : {"file 2/3", "song.hvl", "Title     Lantern\xc3\xa9", "HVL version 1", "10 channels",
                           "subsong 1 of 0..2", "Position  3/13   Row 12/64   Speed 6", "0:42 / 1:39",
                           "space pause", "q quit"}) {
    EXPECT_NE(screen.find(part), std::string::npos) << part << "\n" << screen;
  }
}

TEST(View, MetersShowLevelsMutesAndTheChosenChannel) {
  const auto lines = compose_view(sample_song(10), "", 60, 40, ViewStyle{true});
  std::vector<std::string> meters;
  for (const std::string& l : lines)
    if (std::regex_search(l, std::regex("^(\xe2\x96\xb6 |  ) *[0-9]+ \\["))) meters.push_back(l);
  ASSERT_EQ(meters.size(), 10u);
  const auto count = [](const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(meters[2], "\xe2\x96\x88"), 0u) << meters[2];  // level 0: empty
  EXPECT_NE(meters[3].find("muted"), std::string::npos);
  EXPECT_EQ(count(meters[3], "\xe2\x96\x88"), 0u);
  const size_t full = count(meters[1], "\xe2\x96\x88");  // level 64: the whole bar
  EXPECT_GT(full, 30u);
  EXPECT_EQ(meters[5].rfind("\xe2\x96\xb6", 0), 0u) << meters[5];  // the chosen channel's marker
  EXPECT_EQ(meters[4].rfind("  ", 0), 0u);
}

TEST(View, ShortTerminalsKeepTheChosenChannelInSight) {
  NowPlaying now = sample_song(16);
  now.selected = 14;
  const auto lines = compose_view(now, "", 80, 14, ViewStyle{false});
  ASSERT_EQ(lines.size(), 14u);
  const std::string screen = joined(lines);
  EXPECT_NE(screen.find("> 15 "), std::string::npos) << screen;
  EXPECT_NE(screen.find("Time"), std::string::npos);
  EXPECT_NE(screen.find("q quit"), std::string::npos);
}

TEST(View, LoudnessOnceMeasured) {
  zumbel::host::Loudness loud;
  loud.measurable = true;
  loud.integrated_lufs = -10.86;
  loud.true_peak_dbtp = -0.08;
  loud.replaygain_track_gain_db = -7.14;
  struct Case {
    std::optional<zumbel::host::Loudness> loudness;
    bool normalized;
    const char* shown;
  } cases[] = {
      {std::nullopt, false, "Loudness  measuring..."},
      {loud, false, "Loudness  -10.9 LUFS, true peak -0.1 dBTP, ReplayGain -7.1 dB\n"},
      {loud, true, "Loudness  -10.9 LUFS, true peak -0.1 dBTP, ReplayGain -7.1 dB (applied)"},
      {zumbel::host::Loudness{}, false, "Loudness  too quiet to measure"},
  };
  for (const Case& c : cases) {
    NowPlaying now = sample_song(4);
    now.loudness = c.loudness;
    now.normalized = c.normalized;
    const std::string screen = joined(compose_view(now, "", 120, 30, ViewStyle{false}));
    EXPECT_NE(screen.find(c.shown), std::string::npos) << c.shown << "\n" << screen;
  }
}

TEST(View, PauseLoopAndStatus) {
  NowPlaying now = sample_song(4);
  now.paused = true;
  now.forever = true;
  now.play = 3;
  now.gain_db = -2;
  const std::string screen = joined(compose_view(now, "bad.hvl: Invalid file.", 120, 30, ViewStyle{true}));
  for (const char* part : {"PAUSED", "Loop forever", "loop 2", "Gain -2 dB", "bad.hvl: Invalid file."})
    EXPECT_NE(screen.find(part), std::string::npos) << part << "\n" << screen;
}

}  // namespace
}  // namespace quavix::play
