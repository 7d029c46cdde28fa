// SPDX-License-Identifier: MIT
// The hand-off to the mixer: periods to 16.16 steps, and the voice buffers.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/player/playback_fixture.h"

namespace {

using namespace quavix::build;
using namespace playback;

TEST_F(PlaybackTest, PeriodToStep) {
  // Steps are 16.16 fixed point: 12315 / 65536 moves about 0.188 source samples per output sample.
  // Periods of 0 and below give 1, and so does a rate so high that the quotient truncates to 0.
  // The last case, 41141470, stays just under 640 * 65536 = 41943040 and comes back unchanged.
  struct {
    int32_t period;
    double rate;
    uint32_t step;
  } cases[] = {{428, 44100, 12315}, {113, 44100, 46645}, {3424, 44100, 1539}, {428, 48000, 11314},
               {0, 44100, 1},       {-5, 44100, 1},      {3424, 1e12, 1},     {113, 50, 41141470}};
  for (const auto& c : cases) EXPECT_EQ(hvl_period_to_step(c.period, c.rate), c.step) << c.period << " at " << c.rate;
  // A step above one buffer length comes back by one buffer length.
  const uint32_t raw = static_cast<uint32_t>(static_cast<double>(232449310720.0f / 113.0f) / 40.0);
  EXPECT_EQ(hvl_period_to_step(113, 40), raw - 640u * 65536u);
}

TEST_F(PlaybackTest, HandOffFillsBuffersByRepetition) {
  hvl_channel ch{};
  ch.audio_pointer = ch.voice_buffer;
  ch.new_waveform = 1;
  // The shortest and longest waves used here: 4 << 0 is 4 samples, repeated 160 times to fill 640,
  // and 4 << 5 is 128, repeated 5 times.
  for (int wave_length : {0, 5}) {
    ch.wave_length = static_cast<uint16_t>(wave_length);
    ch.waveform = 1;
    ch.audio_source = hvl_waves + kUnfilteredSet * kWaveSetSize + kSawtoothBlock + hvl_wave_offsets[wave_length];
    hvl_hand_off(&ch, 44100);
    const int length = 4 << wave_length;
    for (int i = 0; i < 640; ++i) ASSERT_EQ(ch.voice_buffer[i], ch.audio_source[i % length]) << i;
    // The one sample past the 640 equals the first, so a read at index 640 carries on the loop.
    EXPECT_EQ(ch.voice_buffer[640], ch.voice_buffer[0]);
  }
}

}  // namespace
