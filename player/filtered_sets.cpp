// SPDX-License-Identifier: MIT
// The filtered wave sets: every waveform of the base set through a state-variable filter at
// 31 settings, its low-pass output making sets 0..30 and its high-pass output sets 32..62.
//
// Each (setting, waveform) pair is a filter run of its own over the waveform, repeated: from a
// zero state three silent passes settle it, the state keeps its upper 24 bits (the lower 8 are
// cleared), and the fourth pass gives the samples. The pairs are independent, so settings run
// side by side over the same samples: in the lanes of SSE2 vectors, or interleaved in the
// portable code. Both give the same bytes.
#include "player/tables.h"

#if defined(__SSE2__) && !defined(ZUMBEL_PORTABLE_TABLES)
#include <emmintrin.h>
#define ZUMBEL_TABLES_SSE2 1
#endif

namespace {

constexpr int kSettlingPasses = 3;

constexpr int32_t filter_coefficient(size_t setting) { return 25 + 9 * static_cast<int32_t>(setting); }

#ifdef ZUMBEL_TABLES_SSE2

// hvl_filter_clamp in each lane: the upper 16 bits into -128..127 by a 16-bit max and min
// (whose bounds leave the lower 16 bits alone), and a lane that changed keeps its upper half
// only, 0x7F0000 or -0x800000.
inline __m128i clamp(__m128i v) {
  const __m128i pinned =
      _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi32(static_cast<int32_t>(0xFF808000u))), _mm_set1_epi32(0x007F7FFF));
  const __m128i kept = _mm_or_si128(_mm_cmpeq_epi32(pinned, v), _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u)));
  return _mm_and_si128(pinned, kept);
}

// One filter step in every lane of G vectors. The products f * (v >> 8) are 16-bit
// multiply-adds: v >> 8 fits 16 bits (v is clamped to 24), and f fits with its upper half 0.
template <int G>
inline void step(__m128i x, const __m128i* f, __m128i* band, __m128i* low, __m128i* high) {
  for (int g = 0; g < G; ++g) {
    high[g] = clamp(_mm_sub_epi32(_mm_sub_epi32(x, band[g]), low[g]));
    band[g] = clamp(_mm_add_epi32(band[g], _mm_madd_epi16(_mm_srai_epi32(high[g], 8), f[g])));
    low[g] = clamp(_mm_add_epi32(low[g], _mm_madd_epi16(_mm_srai_epi32(band[g], 8), f[g])));
  }
}

// All settings at once, four to a vector; the lane past the last setting is not written.
void filter_all(const int8_t* source, int8_t* low_out, int8_t* high_out) {
  constexpr int G = (kFilterSettings + 3) / 4;
  __m128i f[G];
  for (int g = 0; g < G; ++g) {
    const size_t s = 4 * static_cast<size_t>(g);
    f[g] = _mm_set_epi32(filter_coefficient(s + 3), filter_coefficient(s + 2), filter_coefficient(s + 1),
                         filter_coefficient(s));
  }
  size_t at = 0;
  for (size_t w = 0; w < kWaveformsPerSet; ++w) {
    const int length = hvl_waveform_lengths[w];
    __m128i band[G], low[G], high[G];
    for (int g = 0; g < G; ++g) band[g] = low[g] = _mm_setzero_si128();
    for (int pass = 0; pass < kSettlingPasses; ++pass)
      for (int i = 0; i < length; ++i) step<G>(_mm_set1_epi32(source[at + i] * 65536), f, band, low, high);
    for (int g = 0; g < G; ++g) {
      band[g] = _mm_slli_epi32(_mm_srai_epi32(band[g], 8), 8);
      low[g] = _mm_slli_epi32(_mm_srai_epi32(low[g], 8), 8);
    }
    for (int i = 0; i < length; ++i) {
      step<G>(_mm_set1_epi32(source[at + i] * 65536), f, band, low, high);
      for (int g = 0; g < G; ++g) {
        // The four lanes' low-pass bytes, then their high-pass bytes (each already -128..127).
        alignas(16) int8_t bytes[16];
        const __m128i words = _mm_packs_epi32(_mm_srai_epi32(low[g], 16), _mm_srai_epi32(high[g], 16));
        _mm_store_si128(reinterpret_cast<__m128i*>(bytes), _mm_packs_epi16(words, words));
        for (size_t k = 0; k < 4; ++k) {
          const size_t s = 4 * static_cast<size_t>(g) + k;
          if (s == kFilterSettings) break;
          low_out[s * kWaveSetSize + at + static_cast<size_t>(i)] = bytes[k];
          high_out[s * kWaveSetSize + at + static_cast<size_t>(i)] = bytes[4 + k];
        }
      }
    }
    at += static_cast<size_t>(length);
  }
}

#else

// The state after the settling passes, upper 24 bits kept.
constexpr int32_t settled(int32_t state) { return (state >> 8) * 256; }

struct FilterState {
  int32_t band;
  int32_t low;
};

// One step of the state-variable filter; returns the high-pass value and updates the state.
inline int32_t step(FilterState& st, int32_t f, int8_t x) {
  const int32_t high = hvl_filter_clamp(x * 65536 - st.band - st.low);
  st.band = hvl_filter_clamp(st.band + f * (high >> 8));
  st.low = hvl_filter_clamp(st.low + f * (st.band >> 8));
  return high;
}

// Settings first .. first + K - 1, interleaved.
template <size_t K>
void filter_settings(const int8_t* source, int8_t* low_out, int8_t* high_out, size_t first) {
  int32_t f[K];
  for (size_t k = 0; k < K; ++k) f[k] = filter_coefficient(first + k);
  size_t at = 0;
  for (size_t w = 0; w < kWaveformsPerSet; ++w) {
    const int length = hvl_waveform_lengths[w];
    FilterState st[K] = {};
    for (int pass = 0; pass < kSettlingPasses; ++pass)
      for (int i = 0; i < length; ++i)
        for (size_t k = 0; k < K; ++k) step(st[k], f[k], source[at + i]);
    for (size_t k = 0; k < K; ++k) st[k] = {settled(st[k].band), settled(st[k].low)};
    for (int i = 0; i < length; ++i) {
      const int8_t x = source[at + i];
      for (size_t k = 0; k < K; ++k) {
        const int32_t high = step(st[k], f[k], x);
        low_out[(first + k) * kWaveSetSize + at + i] = static_cast<int8_t>(st[k].low >> 16);
        high_out[(first + k) * kWaveSetSize + at + i] = static_cast<int8_t>(high >> 16);
      }
    }
    at += static_cast<size_t>(length);
  }
}

void filter_all(const int8_t* source, int8_t* low_out, int8_t* high_out) {
  constexpr size_t kGroup = 4, kRest = kFilterSettings % kGroup;
  size_t s = 0;
  for (; s + kGroup <= kFilterSettings; s += kGroup) filter_settings<kGroup>(source, low_out, high_out, s);
  if constexpr (kRest != 0) filter_settings<kRest>(source, low_out, high_out, s);
}

#endif

}  // namespace

// The waveforms of a set fill it exactly, so setting s writes at s * kWaveSetSize.
void hvl_make_filtered_sets(const int8_t* base, int8_t* low_out, int8_t* high_out) {
  filter_all(base, low_out, high_out);
}
