// SPDX-License-Identifier: MIT
// Frame rendering and the mixer.
//
// Each channel reads its 640-sample voice buffer at a 16.16 position. Mixing is channel-major:
// every channel adds its terms for a whole block of frames into one accumulator per frame, and
// a last pass applies the mix gain and clips. Integer addition is associative and every term is
// shifted before it is summed, so the sums are those of a frame-by-frame mix in any order.
//
// A channel's term for a sample s (or, ring-modulated, t = (r * s) >> 7) is
// ((t * volume) * pan) >> 7 per side: a function of t alone for the whole run, so it comes from
// a 257-entry table (t is -128..128) built once per run. The left and right terms share one
// 64-bit entry: the left term plus a bias in the low half, which keeps it non-negative so the
// low halves never carry, and the right term modulo 2^32 in the high half. A 64-bit add is then
// two exact 32-bit adds, and the inner loop is a byte load, a table load and one add.
//
// Positions: before every read a position at or past the buffer end (0x2800000) is reduced by
// one buffer length; after the last read of a run it is written back unreduced. Steps are at
// most one buffer length, so this reads exactly what a mix chunked at every channel's wrap does.
#include "player/replay/replay.h"

#if defined(__SSE2__) && !defined(ZUMBEL_PORTABLE_MIXER)
#include <emmintrin.h>
#define ZUMBEL_MIXER_SSE2 1
#endif

namespace {

constexpr uint32_t kLastIndexPosition = kVoiceBufferSpan - 1;  // 0x27FFFFF: index 639, any fraction
constexpr uint32_t kBlockFrames = 1024;                        // frames per accumulator block
constexpr int kTermEntries = 257;                              // t = -128..128
// Above the largest term, (128 * 255 * 254) >> 7 = 64770: biased left terms are 0..131071, and
// sixteen of them stay far below 2^32.
constexpr int32_t kLeftBias = 65536;

using Term = uint64_t;  // low half: left term + kLeftBias; high half: right term modulo 2^32

struct Voice {
  const int8_t* src;
  const int8_t* ring_src;  // null: no ring modulation
  uint32_t pos, delta, ring_pos, ring_delta;
  const Term* terms;  // centred: terms[t] for t = -128..128; null when every term is 0
};

inline int16_t clip16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

inline int16_t* advance(int16_t* p, int32_t stride) {
  return reinterpret_cast<int16_t*>(reinterpret_cast<char*>(p) + stride);
}

constexpr Term pack(int32_t left, int32_t right) {
  return uint64_t{static_cast<uint32_t>(left + kLeftBias)} | uint64_t{static_cast<uint32_t>(right)} << 32;
}

// Reads left before a position needs reducing: the reads at pos, pos + delta, ... up to index 639.
inline uint32_t reads_before_wrap(uint32_t pos, uint32_t delta) { return (kLastIndexPosition - pos) / delta + 1; }

void build_terms(Term* centred, int32_t volume, int32_t pan_left, int32_t pan_right) {
  int t = -128;
#ifdef ZUMBEL_MIXER_SSE2
  // Two entries at a time. t * volume (at most 128 x 255) and the gains (at most 254) fit in
  // 16 bits, so one multiply-add of the 32-bit lanes [v, v, v', v'] by [left, right, left,
  // right] gives the four exact products (the upper 16 bits of each gain lane are 0, so the
  // sign bits of v meet only zeros).
  if (volume <= 255 && pan_left >= 0 && pan_left <= 254 && pan_right >= 0 && pan_right <= 254) {
    const __m128i gains = _mm_set_epi32(pan_right, pan_left, pan_right, pan_left);
    const __m128i bias = _mm_set_epi32(0, kLeftBias, 0, kLeftBias);
    const __m128i step = _mm_set1_epi32(2 * volume);
    __m128i v = _mm_set_epi32(-127 * volume, -127 * volume, -128 * volume, -128 * volume);
    for (; t < 128; t += 2) {
      const __m128i terms = _mm_srai_epi32(_mm_madd_epi16(v, gains), 7);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(centred + t), _mm_add_epi32(terms, bias));
      v = _mm_add_epi32(v, step);
    }
  }
#endif
  for (; t <= 128; ++t) {
    const int32_t v = t * volume;
    centred[t] = pack((v * pan_left) >> 7, (v * pan_right) >> 7);
  }
}

// Adds n frames of two plain channels into acc: one accumulator update for both.
void add_plain_pair(Term* acc, uint32_t n, Voice& a, Voice& b) {
  const int8_t* src_a = a.src;
  const int8_t* src_b = b.src;
  const Term* terms_a = a.terms;
  const Term* terms_b = b.terms;
  uint32_t pos_a = a.pos, pos_b = b.pos;
  const uint32_t delta_a = a.delta, delta_b = b.delta;
  while (n != 0) {
    if (pos_a >= kVoiceBufferSpan) pos_a -= kVoiceBufferSpan;
    if (pos_b >= kVoiceBufferSpan) pos_b -= kVoiceBufferSpan;
    uint32_t run = reads_before_wrap(pos_a, delta_a);
    const uint32_t run_b = reads_before_wrap(pos_b, delta_b);
    if (run > run_b) run = run_b;
    if (run > n) run = n;
    for (uint32_t j = 0; j < run; ++j) {
      acc[j] += terms_a[src_a[pos_a >> 16]] + terms_b[src_b[pos_b >> 16]];
      pos_a += delta_a;
      pos_b += delta_b;
    }
    acc += run;
    n -= run;
  }
  a.pos = pos_a;
  b.pos = pos_b;
}

// Adds n frames of a plain channel into acc.
void add_plain(Term* acc, uint32_t n, Voice& v) {
  const int8_t* src = v.src;
  const Term* terms = v.terms;
  uint32_t pos = v.pos, delta = v.delta;
  while (n != 0) {
    if (pos >= kVoiceBufferSpan) pos -= kVoiceBufferSpan;
    uint32_t run = reads_before_wrap(pos, delta);
    if (run > n) run = n;
    for (uint32_t j = 0; j < run; ++j) {
      acc[j] += terms[src[pos >> 16]];
      pos += delta;
    }
    acc += run;
    n -= run;
  }
  v.pos = pos;
}

// Adds n frames of a ring-modulated channel into acc.
void add_ring(Term* acc, uint32_t n, Voice& v) {
  const int8_t* src = v.src;
  const int8_t* ring = v.ring_src;
  const Term* terms = v.terms;
  uint32_t pos = v.pos, delta = v.delta, ring_pos = v.ring_pos, ring_delta = v.ring_delta;
  while (n != 0) {
    if (pos >= kVoiceBufferSpan) pos -= kVoiceBufferSpan;
    if (ring_pos >= kVoiceBufferSpan) ring_pos -= kVoiceBufferSpan;
    uint32_t run = reads_before_wrap(pos, delta);
    const uint32_t ring_run = reads_before_wrap(ring_pos, ring_delta);
    if (run > ring_run) run = ring_run;
    if (run > n) run = n;
    for (uint32_t j = 0; j < run; ++j) {
      acc[j] += terms[(ring[ring_pos >> 16] * src[pos >> 16]) >> 7];
      pos += delta;
      ring_pos += ring_delta;
    }
    acc += run;
    n -= run;
  }
  v.pos = pos;
  v.ring_pos = ring_pos;
}

// Adds n frames of a ring-modulated channel and a plain one into acc.
void add_ring_and_plain(Term* acc, uint32_t n, Voice& v, Voice& p) {
  const int8_t* src = v.src;
  const int8_t* ring = v.ring_src;
  const int8_t* plain_src = p.src;
  const Term* terms = v.terms;
  const Term* plain_terms = p.terms;
  uint32_t pos = v.pos, ring_pos = v.ring_pos, plain_pos = p.pos;
  const uint32_t delta = v.delta, ring_delta = v.ring_delta, plain_delta = p.delta;
  while (n != 0) {
    if (pos >= kVoiceBufferSpan) pos -= kVoiceBufferSpan;
    if (ring_pos >= kVoiceBufferSpan) ring_pos -= kVoiceBufferSpan;
    if (plain_pos >= kVoiceBufferSpan) plain_pos -= kVoiceBufferSpan;
    uint32_t run = reads_before_wrap(pos, delta);
    const uint32_t ring_run = reads_before_wrap(ring_pos, ring_delta);
    const uint32_t plain_run = reads_before_wrap(plain_pos, plain_delta);
    if (run > ring_run) run = ring_run;
    if (run > plain_run) run = plain_run;
    if (run > n) run = n;
    for (uint32_t j = 0; j < run; ++j) {
      acc[j] += terms[(ring[ring_pos >> 16] * src[pos >> 16]) >> 7] + plain_terms[plain_src[plain_pos >> 16]];
      pos += delta;
      ring_pos += ring_delta;
      plain_pos += plain_delta;
    }
    acc += run;
    n -= run;
  }
  v.pos = pos;
  v.ring_pos = ring_pos;
  p.pos = plain_pos;
}

// Where a silent channel's position ends after n reads: the reads are at (pos + k * delta)
// modulo one buffer length, and the last one is followed by one more step, unreduced.
uint32_t skip_reads(uint32_t pos, uint32_t delta, uint32_t n) {
  if (pos >= kVoiceBufferSpan) pos -= kVoiceBufferSpan;
  const uint64_t last = (pos + uint64_t{n - 1} * delta) % kVoiceBufferSpan;
  return static_cast<uint32_t>(last) + delta;
}

// Gain, shift and clip for n frames; `bias` is kLeftBias times the channels summed.
void emit(const Term* acc, uint32_t n, int32_t bias, int32_t gain, int16_t* left, int16_t* right, int32_t stride) {
  for (uint32_t j = 0; j < n; ++j) {
    const int32_t l = static_cast<int32_t>(static_cast<int64_t>(static_cast<uint32_t>(acc[j])) - bias);
    const int32_t r = static_cast<int32_t>(static_cast<uint32_t>(acc[j] >> 32));
    *left = clip16((l * gain) >> 8);
    *right = clip16((r * gain) >> 8);
    left = advance(left, stride);
    right = advance(right, stride);
  }
}

#ifdef ZUMBEL_MIXER_SSE2
// The same for interleaved output (right sample right after the left one), four frames at a
// time. On x86 an accumulator is the 32-bit lanes (left + bias, right); the saturating pack to
// 16 bits is the clip.
void emit_interleaved(const Term* acc, uint32_t n, int32_t bias, int32_t gain, int16_t* out) {
  const __m128i unbias = _mm_set_epi32(0, bias, 0, bias);
  const __m128i g = _mm_set1_epi32(gain);
  // Low 32 bits of the lane products: the exact products, which fit in 32 bits.
  const auto scale = [&](__m128i x) {
    const __m128i even = _mm_mul_epu32(x, g);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(x, 32), g);
    const __m128i product = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                               _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
    return _mm_srai_epi32(product, 8);
  };
  uint32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const __m128i first = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + j)), unbias);
    const __m128i second = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + j + 2)), unbias);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j), _mm_packs_epi32(scale(first), scale(second)));
  }
  emit(acc + j, n - j, bias, gain, out + 2 * j, out + 2 * j + 1, 4);
}
#endif

}  // namespace

uint32_t hvl_frames_per_tick(const hvl_song* song) {
  return hvl_tick_frames(song->sample_rate, song->speed_multiplier) * song->speed_multiplier;
}

void hvl_mix(hvl_song* song, uint32_t frames, int16_t* left, int16_t* right, int32_t stride) {
  const int channels = song->channel_count;
  Voice voices[kMaxChannels];
  // One table per distinct (volume, left gain, right gain) in this run.
  Term tables[kMaxChannels][kTermEntries];
  int32_t keys[kMaxChannels][3];
  int table_count = 0;
  for (int i = 0; i < channels; ++i) {
    const hvl_channel& ch = song->channels[i];
    Voice& v = voices[i];
    v.src = ch.audio_pointer;
    v.ring_src = ch.ring_audio_pointer;
    v.pos = ch.sample_pos;
    v.delta = ch.delta;
    v.ring_pos = ch.ring_sample_pos;
    v.ring_delta = ch.ring_delta;
    v.terms = nullptr;
    const int32_t volume = ch.audio_volume, pan_left = ch.pan_mult_left, pan_right = ch.pan_mult_right;
    if (volume == 0 || (pan_left == 0 && pan_right == 0)) continue;  // every term is 0
    if (song->muted_channels >> i & 1) continue;
    int t = 0;
    while (t < table_count && !(keys[t][0] == volume && keys[t][1] == pan_left && keys[t][2] == pan_right)) ++t;
    if (t == table_count) {
      keys[t][0] = volume;
      keys[t][1] = pan_left;
      keys[t][2] = pan_right;
      build_terms(tables[t] + 128, volume, pan_left, pan_right);
      ++table_count;
    }
    v.terms = tables[t] + 128;
  }
  const int32_t gain = song->mix_gain;

  // Sounding channels, plain and ring-modulated.
  Voice* plain[kMaxChannels];
  Voice* ringed[kMaxChannels];
  int plain_count = 0, ring_count = 0;
  for (int i = 0; i < channels; ++i) {
    Voice& v = voices[i];
    if (v.terms == nullptr) continue;
    if (v.ring_src) ringed[ring_count++] = &v;
    else plain[plain_count++] = &v;
  }
  const int32_t bias = kLeftBias * (plain_count + ring_count);
#ifdef ZUMBEL_MIXER_SSE2
  const bool interleaved = stride == 4 && right == left + 1;
#endif

  Term acc[kBlockFrames];
  for (uint32_t remaining = frames; remaining != 0;) {
    const uint32_t n = remaining < kBlockFrames ? remaining : kBlockFrames;
    for (uint32_t j = 0; j < n; ++j) acc[j] = 0;
    for (int i = 0; i < channels; ++i) {
      Voice& v = voices[i];
      if (v.terms != nullptr) continue;
      // Silent: every term is 0, so only the positions move.
      v.pos = skip_reads(v.pos, v.delta, n);
      if (v.ring_src) v.ring_pos = skip_reads(v.ring_pos, v.ring_delta, n);
    }
    // Each ring-modulated channel takes a plain partner while there are any; the rest pair up.
    int k = 0, r = 0;
    for (; r < ring_count && k < plain_count; ++r, ++k) add_ring_and_plain(acc, n, *ringed[r], *plain[k]);
    for (; r < ring_count; ++r) add_ring(acc, n, *ringed[r]);
    for (; k + 2 <= plain_count; k += 2) add_plain_pair(acc, n, *plain[k], *plain[k + 1]);
    if (k < plain_count) add_plain(acc, n, *plain[k]);
#ifdef ZUMBEL_MIXER_SSE2
    if (interleaved) {
      emit_interleaved(acc, n, bias, gain, left);
    } else {
      emit(acc, n, bias, gain, left, right, stride);
    }
#else
    emit(acc, n, bias, gain, left, right, stride);
#endif
    left = advance(left, static_cast<int32_t>(n) * stride);
    right = advance(right, static_cast<int32_t>(n) * stride);
    remaining -= n;
  }

  for (int i = 0; i < channels; ++i) {
    song->channels[i].sample_pos = voices[i].pos;
    song->channels[i].ring_sample_pos = voices[i].ring_pos;
  }
}

void hvl_skip_mix(hvl_song* song, uint32_t frames) {
  for (int i = 0; i < song->channel_count; ++i) {
    hvl_channel& ch = song->channels[i];
    ch.sample_pos = skip_reads(ch.sample_pos, ch.delta, frames);
    if (ch.ring_audio_pointer) ch.ring_sample_pos = skip_reads(ch.ring_sample_pos, ch.ring_delta, frames);
  }
}

void hvl_skip_frame(hvl_song* song) {
  const uint32_t frames = hvl_tick_frames(song->sample_rate, song->speed_multiplier);
  for (int tick = 0; tick < song->speed_multiplier; ++tick) {
    hvl_play_tick(song);
    hvl_skip_mix(song, frames);
  }
}

void hvl_decode_frame(hvl_song* song, int16_t* left, int16_t* right, int32_t stride) {
  const uint32_t frames = hvl_tick_frames(song->sample_rate, song->speed_multiplier);
  for (int tick = 0; tick < song->speed_multiplier; ++tick) {
    hvl_play_tick(song);
    hvl_mix(song, frames, left, right, stride);
    const int32_t bytes = static_cast<int32_t>(frames) * stride;
    left = reinterpret_cast<int16_t*>(reinterpret_cast<char*>(left) + bytes);
    right = reinterpret_cast<int16_t*>(reinterpret_cast<char*>(right) + bytes);
  }
}
