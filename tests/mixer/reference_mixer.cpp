// SPDX-License-Identifier: MIT
// The straightforward frame-major mixer, copied verbatim from the first version of the player
// (only the function names differ). Each channel reads its 640-sample voice buffer at a 16.16
// position; a run is cut into chunks at the frames where some channel reaches the end of its
// buffer, so the inner loop needs no wrap test.
#include "tests/mixer/reference_mixer.h"

#include "player/replay/replay.h"

namespace {

constexpr uint32_t kLastIndexPosition = kVoiceBufferSpan - 1;  // 0x27FFFFF: index 639, any fraction

// Frames a channel can read from `pos` before passing index 639, after at most one wrap.
inline uint32_t frames_until_wrap(uint32_t& pos, uint32_t delta) {
  if (pos >= kVoiceBufferSpan) pos -= kVoiceBufferSpan;
  return (kLastIndexPosition - pos) / delta + 1;
}

inline int16_t clip16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

inline int16_t* advance(int16_t* p, int32_t stride) {
  return reinterpret_cast<int16_t*>(reinterpret_cast<char*>(p) + stride);
}

}  // namespace

void reference_mix(hvl_song* song, uint32_t frames, int16_t* left, int16_t* right, int32_t stride) {
  const int channels = song->channel_count;
  const int8_t* src[kMaxChannels];
  const int8_t* ring_src[kMaxChannels];
  uint32_t pos[kMaxChannels], delta[kMaxChannels], ring_pos[kMaxChannels], ring_delta[kMaxChannels];
  int32_t volume[kMaxChannels], pan_left[kMaxChannels], pan_right[kMaxChannels];
  for (int i = 0; i < channels; ++i) {
    const hvl_channel& ch = song->channels[i];
    src[i] = ch.audio_pointer;
    ring_src[i] = ch.ring_audio_pointer;
    pos[i] = ch.sample_pos;
    delta[i] = ch.delta;
    ring_pos[i] = ch.ring_sample_pos;
    ring_delta[i] = ch.ring_delta;
    volume[i] = ch.audio_volume;
    pan_left[i] = ch.pan_mult_left;
    pan_right[i] = ch.pan_mult_right;
  }
  const int32_t gain = song->mix_gain;

  for (uint32_t remaining = frames; remaining != 0;) {
    uint32_t chunk = remaining;
    for (int i = 0; i < channels; ++i) {
      const uint32_t n = frames_until_wrap(pos[i], delta[i]);
      if (n < chunk) chunk = n;
      if (ring_src[i]) {
        const uint32_t rn = frames_until_wrap(ring_pos[i], ring_delta[i]);
        if (rn < chunk) chunk = rn;
      }
    }
    for (uint32_t j = 0; j < chunk; ++j) {
      int32_t l = 0, r = 0;
      for (int i = 0; i < channels; ++i) {
        const int32_t s = src[i][pos[i] >> 16];
        int32_t v;
        if (ring_src[i]) {
          v = ((ring_src[i][ring_pos[i] >> 16] * s) >> 7) * volume[i];
          ring_pos[i] += ring_delta[i];
        } else {
          v = s * volume[i];
        }
        // Every channel's term is shifted before it is summed.
        l += (v * pan_left[i]) >> 7;
        r += (v * pan_right[i]) >> 7;
        pos[i] += delta[i];
      }
      *left = clip16((l * gain) >> 8);
      *right = clip16((r * gain) >> 8);
      left = advance(left, stride);
      right = advance(right, stride);
    }
    remaining -= chunk;
  }

  for (int i = 0; i < channels; ++i) {
    song->channels[i].sample_pos = pos[i];
    song->channels[i].ring_sample_pos = ring_pos[i];
  }
}

void reference_decode_frame(hvl_song* song, int16_t* left, int16_t* right, int32_t stride) {
  const uint32_t frames = (song->sample_rate / 50) / song->speed_multiplier;
  for (int tick = 0; tick < song->speed_multiplier; ++tick) {
    hvl_play_tick(song);
    reference_mix(song, frames, left, right, stride);
    const int32_t bytes = static_cast<int32_t>(frames) * stride;
    left = reinterpret_cast<int16_t*>(reinterpret_cast<char*>(left) + bytes);
    right = reinterpret_cast<int16_t*>(reinterpret_cast<char*>(right) + bytes);
  }
}
