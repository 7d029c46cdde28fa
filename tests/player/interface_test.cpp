// SPDX-License-Identifier: MIT
// The exported interface as a host sees it, through the shared library.
#include <gtest/gtest.h>

#include <vector>

#include "player/interface.h"
#include "tests/player/stdout_capture.h"
#include "tests/support/module_builder.h"

namespace {

using namespace quavix::build;

std::vector<uint8_t> small_module(Format format) {
  // Four rows at the starting speed of 6 last 24 frames, longer than the ten frames decoded below.
  Module m{.format = format, .speed_multiplier = 1, .rows_per_track = 4};
  m.tracks[1] = {{.note = 25, .instrument = 1}};
  m.positions = {{.track = {1}}};
  m.instruments = {{.name = "tone", .plist = {{.note = 1, .waveform = 1}}}};
  return build(m);
}

TEST(Interface, VersionIsOneBeforeAndAfterInit) {
  EXPECT_EQ(hvl_quavix_abi_version(), 1);
  hvl_quavix_init();
  EXPECT_EQ(hvl_quavix_abi_version(), 1);
}

TEST(Interface, ParseQueryDecodeFree) {
  hvl_quavix_init();
  for (Format f : {Format::AHX, Format::HVL}) {
    const std::vector<uint8_t> bytes = small_module(f);
    hvl_song* song = hvl_quavix_parse(bytes.data(), uint32_t(bytes.size()), 44100, 2);
    ASSERT_NE(song, nullptr);
    // Zero because the main song is not counted as a subsong.
    EXPECT_EQ(hvl_quavix_subsongs(song), 0);
    EXPECT_EQ(hvl_quavix_song_end(song), 0);
    // 44100 / 50 is 882 sample pairs. This must be an ASSERT: the buffer below is sized for
    // exactly that many, and a larger tick would write past its end.
    ASSERT_EQ(hvl_quavix_frames_per_tick(song), 882u);
    std::vector<int16_t> pcm(2 * 882);
    bool sound = false;
    for (int i = 0; i < 10; ++i) {
      hvl_quavix_decode_frame(song, pcm.data());
      // One nonzero sample in the ten frames is enough; the flag is never reset between frames.
      for (int16_t s : pcm) sound |= s != 0;
    }
    EXPECT_TRUE(sound);
    hvl_quavix_free(song);
  }
  // Freeing null must be accepted, so a host can free the result of a failed parse.
  hvl_quavix_free(nullptr);
}

TEST(Interface, FramesPerTickRoundsToTheSpeedMultiplier) {
  hvl_quavix_init();
  struct {
    int multiplier;
    // The tick is a fiftieth of a second, cut down to a multiple of the speed multiplier. At 44100
    // and multiplier 4, 882 / 4 gives 220, and 220 * 4 is 880; at 8000 and 3, 160 / 3 gives 53, so
    // 159.
    uint32_t rate, frames;
  } cases[] = {{1, 44100, 882}, {2, 44100, 882}, {3, 44100, 882}, {4, 44100, 880}, {1, 48000, 960},
               {2, 48000, 960}, {3, 48000, 960}, {4, 48000, 960},  {3, 8000, 159},  {4, 8000, 160},
               {4, 200, 4},     {3, 150, 3}};
  for (const auto& c : cases) {
    Module m{.format = Format::HVL, .speed_multiplier = c.multiplier, .rows_per_track = 1};
    m.positions = {{}};
    const std::vector<uint8_t> bytes = build(m);
    hvl_song* song = hvl_quavix_parse(bytes.data(), uint32_t(bytes.size()), c.rate, 0);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(hvl_quavix_frames_per_tick(song), c.frames) << c.multiplier << " at " << c.rate;
    hvl_quavix_free(song);
  }
}

TEST(Interface, MessagesGoToStandardOutputInOrderWithTheHostsOwn) {
  hvl_quavix_init();
  StdoutCapture capture;
  std::printf("host before\n");
  // The four bytes not listed are zero. The signature is neither format's, so parsing refuses it
  // and prints its message.
  const uint8_t junk[8] = {'j', 'u', 'n', 'k'};
  EXPECT_EQ(hvl_quavix_parse(junk, sizeof junk, 44100, 0), nullptr);
  std::printf("host after\n");
  // The order is the point: a message held back in a separate buffer would come out before or
  // after both host lines instead of between them.
  EXPECT_EQ(capture.finish(), "host before\nInvalid file.\nhost after\n");
}

}  // namespace
