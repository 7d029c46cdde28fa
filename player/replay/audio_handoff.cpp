// SPDX-License-Identifier: MIT
// Hand-off from the tick update to the mixer: volume, 16.16 steps and the 640-sample buffers.
#include <cstring>

#include "player/replay/replay.h"

namespace {

// Fills a 640-sample buffer with copies of a wave of 4 << wave_length samples, then repeats
// sample 0 at index 640. After the first copy the filled part is copied onto the rest, doubling
// it each time (a whole number of hvl_waves, so sample i stays wave[i mod length]): a few block
// copies instead of up to 160.
void fill_by_repetition(int8_t* buffer, const int8_t* wave, int wave_length) {
  size_t filled = static_cast<size_t>(4) << wave_length;
  std::memcpy(buffer, wave, filled);
  while (filled < kVoiceBufferLength) {
    const size_t more = filled < kVoiceBufferLength - filled ? filled : kVoiceBufferLength - filled;
    std::memcpy(buffer + filled, buffer, more);
    filled += more;
  }
  buffer[kVoiceBufferLength] = buffer[0];
}

}  // namespace

uint32_t hvl_period_to_step(int32_t period, double sample_rate) {
  if (period <= 0) return 1;
  // The clock (3546895 x 65536) divided in single precision, then by the rate in double.
  const float f = 232449310720.0f / static_cast<float>(period);
  const double s = static_cast<double>(f) / sample_rate;
  uint32_t v = static_cast<uint32_t>(static_cast<int64_t>(s));
  if (v > kVoiceBufferSpan) v -= kVoiceBufferSpan;
  return v ? v : 1;
}

void hvl_hand_off(hvl_channel* ch, double sample_rate) {
  ch->audio_volume = static_cast<uint8_t>(ch->final_volume);
  if (ch->plant_period) {
    ch->plant_period = 0;
    ch->delta = hvl_period_to_step(ch->final_period, sample_rate);
  }
  if (ch->new_waveform) {
    if (ch->waveform == 3) {  // noise: one 640-sample window, not repeated
      std::memcpy(ch->voice_buffer, ch->audio_source, kVoiceBufferLength);
      ch->voice_buffer[kVoiceBufferLength] = ch->voice_buffer[0];
    } else {
      fill_by_repetition(ch->voice_buffer, ch->audio_source, ch->wave_length);
    }
    ch->audio_pointer = ch->voice_buffer;
  }
  if (ch->ring_plant_period) {
    ch->ring_plant_period = 0;
    ch->ring_delta = hvl_period_to_step(ch->ring_final_period, sample_rate);
  }
  if (ch->ring_on) {
    fill_by_repetition(ch->ring_voice_buffer, ch->ring_audio_source, ch->wave_length);
    ch->ring_audio_pointer = ch->ring_voice_buffer;
  }
}
