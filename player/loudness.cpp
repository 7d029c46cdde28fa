// SPDX-License-Identifier: MIT
// The streaming meter: it cuts the signal into 100 ms chunks (every block of the gating is a run
// of whole chunks), filters and sums each chunk, and keeps the peaks; the figures come from the
// blocks' energies when asked for.
#include "player/loudness.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "player/loudness/gating.h"
#include "player/song.h"

namespace zumbel::host {
namespace {

namespace ld = zumbel::loudness;

constexpr int kBlockChunks = 4;        // 400 ms
constexpr int kShortTermChunks = 30;   // 3 s
constexpr int kShortTermHopChunks = 10;
constexpr float kToFloat = 1.0f / 32768;  // exact: a sample of -32768 is -1

using Shorts = int16_t __attribute__((vector_size(16)));
using Ints = int32_t __attribute__((vector_size(16)));
using Floats = float __attribute__((vector_size(16)));

// Samples to floats, full scale at 1, eight at a time.
void to_float(const int16_t* in, size_t count, float* out) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    Shorts v;
    std::memcpy(&v, in + i, sizeof v);
    // Each sample doubled into a 32-bit word and shifted down: sign-extended in place.
    const Ints low = Ints(__builtin_shufflevector(v, v, 0, 0, 1, 1, 2, 2, 3, 3)) >> 16;
    const Ints high = Ints(__builtin_shufflevector(v, v, 4, 4, 5, 5, 6, 6, 7, 7)) >> 16;
    const Floats a = __builtin_convertvector(low, Floats) * kToFloat;
    const Floats b = __builtin_convertvector(high, Floats) * kToFloat;
    std::memcpy(out + i, &a, sizeof a);
    std::memcpy(out + i + 4, &b, sizeof b);
  }
  for (; i < count; ++i) out[i] = static_cast<float>(in[i]) * kToFloat;
}

double decibels(double linear) {
  return linear > 0 ? 20.0 * std::log10(linear) : -std::numeric_limits<double>::infinity();
}

}  // namespace

LoudnessMeter::LoudnessMeter(uint32_t rate, int channels, int64_t expected_samples)
    : rate_(std::clamp(rate, kLowestRate, kHighestRate)),
      channels_(std::clamp(channels, 1, 2)),
      // 100 ms rounded to the nearest frame, as the reference meters cut it.
      chunk_frames_((rate_ + 5) / 10),
      k_(ld::k_weighting(rate_)),
      interpolator_(ld::interpolator(rate_)) {
  signal_.assign(ld::kTruePeakHistory + kPieceFrames * static_cast<size_t>(channels_), 0.0f);
  if (expected_samples > 0) {
    const auto chunks = static_cast<size_t>(expected_samples) / chunk_frames_ + 1;
    blocks_.reserve(chunks);
    short_terms_.reserve(chunks / kShortTermHopChunks + 1);
  }
}

void LoudnessMeter::add(std::span<const int16_t> interleaved) {
  const size_t channels = static_cast<size_t>(channels_);
  size_t frames = interleaved.size() / channels;
  const int16_t* at = interleaved.data();
  while (frames > 0) {
    const size_t piece = std::min({frames, kPieceFrames, chunk_frames_ - chunk_fill_});
    add_piece(at, piece);
    at += piece * channels;
    frames -= piece;
  }
}

void LoudnessMeter::add_piece(const int16_t* interleaved, size_t frames) {
  const size_t values = frames * static_cast<size_t>(channels_);
  float* x = signal_.data() + ld::kTruePeakHistory;
  to_float(interleaved, values, x);
  peaks_ = ld::scan_peaks(interpolator_, x, frames, channels_, peaks_);
  ld::filter_energy(k_, k_state_, x, frames, channels_, chunk_energy_);
  // The last values become the history of the next piece.
  std::memmove(signal_.data(), x + values - ld::kTruePeakHistory, ld::kTruePeakHistory * sizeof(float));
  samples_ += static_cast<int64_t>(frames);
  chunk_fill_ += frames;
  if (chunk_fill_ == chunk_frames_) end_chunk();
}

void LoudnessMeter::end_chunk() {
  recent_[chunks_ % kShortTermChunks] = channels_ == 2 ? chunk_energy_[0] + chunk_energy_[1] : chunk_energy_[0];
  ++chunks_;
  chunk_energy_ = ld::Lanes{};
  chunk_fill_ = 0;
  // Mean square over the last `count` chunks.
  const auto mean_of_last = [&](int count) {
    double sum = 0;
    for (int back = count; back >= 1; --back) sum += recent_[(chunks_ - back) % kShortTermChunks];
    return sum / static_cast<double>(static_cast<size_t>(count) * chunk_frames_);
  };
  if (chunks_ >= kBlockChunks) blocks_.push_back(mean_of_last(kBlockChunks));
  if (chunks_ >= kShortTermChunks && (chunks_ - kShortTermChunks) % kShortTermHopChunks == 0) {
    short_terms_.push_back(mean_of_last(kShortTermChunks));
  }
}

Loudness LoudnessMeter::result() const {
  Loudness r;
  r.rate = rate_;
  r.channels = channels_;
  r.samples = samples_;
  r.integrated_lufs = ld::gated_loudness(blocks_);
  r.measurable = std::isfinite(r.integrated_lufs);
  r.range_lu = ld::loudness_range(short_terms_);
  r.sample_peak = peaks_.sample;
  r.true_peak = peaks_.true_peak;
  r.sample_peak_dbfs = decibels(r.sample_peak);
  r.true_peak_dbtp = decibels(r.true_peak);
  r.replaygain_track_gain_db = r.measurable ? kReplayGainReferenceLufs - r.integrated_lufs : 0;
  r.replaygain_track_peak = r.true_peak;
  return r;
}

std::optional<SongLoudness> measure_loudness(hvl_song* song, int subsong, int plays, int64_t max_frames) {
  if (subsong < 0 || subsong > song->subsong_count) return std::nullopt;
  SongLoudness m;
  m.subsong = subsong;
  m.plays = plays;
  m.separation = song->stereo_separation;
  m.length = song_length(song, subsong, plays, max_frames);

  const State saved = save(song);
  const uint32_t muted = muted_channels(song);
  set_muted_channels(song, 0);
  start_subsong(song, subsong);

  // A few decode calls at a time: fewer, longer pieces for the meter.
  constexpr int kTicksPerBatch = 8;
  const size_t tick_samples = 2 * size_t{hvl_quavix_frames_per_tick(song)};
  std::vector<int16_t> pcm(kTicksPerBatch * tick_samples);
  LoudnessMeter meter(song->sample_rate, 2, m.length.frames * static_cast<int64_t>(tick_samples / 2));
  for (int64_t done = 0; done < m.length.frames;) {
    const int batch = static_cast<int>(std::min<int64_t>(kTicksPerBatch, m.length.frames - done));
    for (int t = 0; t < batch; ++t) hvl_quavix_decode_frame(song, pcm.data() + static_cast<size_t>(t) * tick_samples);
    meter.add({pcm.data(), static_cast<size_t>(batch) * tick_samples});
    done += batch;
  }
  m.loudness = meter.result();

  restore(song, saved);
  set_muted_channels(song, muted);
  return m;
}

}  // namespace zumbel::host
