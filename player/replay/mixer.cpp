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
// 64-bit entry, left + right * 2^32: both sums stay far inside 32 bits, so the packed sum splits
// back exactly, and the inner loop is a byte load, a table load and one add.
//
// Positions: before every read a position at or past the buffer end (0x2800000) is reduced by
// one buffer length; after the last read of a run it is written back unreduced. Steps are at
// most one buffer length, so this reads exactly what a mix chunked at every channel's wrap does.
#include "player/replay/replay.h"

namespace {

constexpr uint32_t kLastIndexPosition = kVoiceBufferSpan - 1;  // 0x27FFFFF: index 639, any fraction
constexpr uint32_t kBlockFrames = 1024;                         // frames per accumulator block
constexpr int kTermEntries = 257;                               // t = -128..128
constexpr int64_t kRightUnit = int64_t{1} << 32;                // weight of the right term

using Term = int64_t;  // left term + right term * 2^32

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

// Reads left before a position needs reducing: the reads at pos, pos + delta, ... up to index 639.
inline uint32_t reads_before_wrap(uint32_t pos, uint32_t delta) { return (kLastIndexPosition - pos) / delta + 1; }

void build_terms(Term* centred, int32_t volume, int32_t pan_left, int32_t pan_right) {
  for (int t = -128; t <= 128; ++t) {
    const int32_t v = t * volume;
    centred[t] = Term{(v * pan_left) >> 7} + Term{(v * pan_right) >> 7} * kRightUnit;
  }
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

// Where a silent channel's position ends after n reads: the reads are at (pos + k * delta)
// modulo one buffer length, and the last one is followed by one more step, unreduced.
uint32_t skip_reads(uint32_t pos, uint32_t delta, uint32_t n) {
  if (pos >= kVoiceBufferSpan) pos -= kVoiceBufferSpan;
  const uint64_t last = (pos + uint64_t{n - 1} * delta) % kVoiceBufferSpan;
  return static_cast<uint32_t>(last) + delta;
}

void emit(const Term* acc, uint32_t n, int32_t gain, int16_t*& left, int16_t*& right, int32_t stride) {
  for (uint32_t j = 0; j < n; ++j) {
    const Term sum = acc[j];
    const int32_t l = static_cast<int32_t>(static_cast<uint32_t>(sum));
    const int32_t r = static_cast<int32_t>((sum - l) >> 32);
    *left = clip16((l * gain) >> 8);
    *right = clip16((r * gain) >> 8);
    left = advance(left, stride);
    right = advance(right, stride);
  }
}

}  // namespace

uint32_t hvl_frames_per_tick(const hvl_song* song) {
  const uint32_t q = song->sample_rate / 50;
  return q - q % song->speed_multiplier;
}

void hvl_mixchunk(hvl_song* song, uint32_t frames, int16_t* left, int16_t* right, int32_t stride) {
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

  Term acc[kBlockFrames];
  for (uint32_t remaining = frames; remaining != 0;) {
    const uint32_t n = remaining < kBlockFrames ? remaining : kBlockFrames;
    for (uint32_t j = 0; j < n; ++j) acc[j] = 0;
    for (int i = 0; i < channels; ++i) {
      Voice& v = voices[i];
      if (v.terms == nullptr) {
        v.pos = skip_reads(v.pos, v.delta, n);
        if (v.ring_src) v.ring_pos = skip_reads(v.ring_pos, v.ring_delta, n);
      } else if (v.ring_src) {
        add_ring(acc, n, v);
      } else {
        add_plain(acc, n, v);
      }
    }
    emit(acc, n, gain, left, right, stride);
    remaining -= n;
  }

  for (int i = 0; i < channels; ++i) {
    song->channels[i].sample_pos = voices[i].pos;
    song->channels[i].ring_sample_pos = voices[i].ring_pos;
  }
}

void hvl_DecodeFrame(hvl_song* song, int16_t* left, int16_t* right, int32_t stride) {
  const uint32_t frames = (song->sample_rate / 50) / song->speed_multiplier;
  for (int tick = 0; tick < song->speed_multiplier; ++tick) {
    hvl_play_irq(song);
    hvl_mixchunk(song, frames, left, right, stride);
    const int32_t bytes = static_cast<int32_t>(frames) * stride;
    left = reinterpret_cast<int16_t*>(reinterpret_cast<char*>(left) + bytes);
    right = reinterpret_cast<int16_t*>(reinterpret_cast<char*>(right) + bytes);
  }
}
