// SPDX-License-Identifier: MIT
//
// Loudness, part of the host interface (player/host.h): every host measures a song with these
// functions, so they all report the same figures. The measurement follows ITU-R BS.1770-4 and
// EBU R 128: integrated loudness over K-weighted 400 ms blocks (75 % overlap, gated at -70 LUFS
// and 10 LU below the ungated mean), loudness range over 3 s blocks (one a second, gated at
// -70 LUFS and 20 LU below their mean, 10th to 95th percentile), sample peak, and true peak by
// oversampling (4x below 96 kHz, 2x below 192 kHz, none above). ReplayGain 2.0 figures follow
// from them: the track gain brings the integrated loudness to -18 LUFS, and the track peak is
// the true peak (what the signal reaches after a converter, so a player that limits on it
// never clips).
//
// Each channel counts with weight 1 (left and right; mono is one channel, as the standard has
// it: the same signal measured as mono reads 3 LU lower than on both stereo channels).
//
// Results are the same on every machine for the same samples: the arithmetic is done in one
// order, without fused operations.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "player/host.h"
#include "player/loudness/k_weighting.h"
#include "player/loudness/true_peak.h"

namespace zumbel::host {

inline constexpr double kReplayGainReferenceLufs = -18;

struct Loudness {
  // Whether any 400 ms block reached the absolute gate. When not (silence, near-silence, or
  // less than 400 ms of sound), integrated_lufs is -inf and the ReplayGain gain is 0: hosts
  // should then leave out loudness tags and normalisation rather than give a made-up figure.
  bool measurable = false;
  double integrated_lufs = 0;  // LUFS; -inf when not measurable
  double range_lu = 0;         // LU; 0 for less than 3 s of sound above the gates
  double sample_peak = 0;      // linear, 1 = full scale (a sample of -32768)
  double sample_peak_dbfs = 0; // -inf for silence
  double true_peak = 0;        // linear, at least the sample peak; above 1 for inter-sample overs
  double true_peak_dbtp = 0;   // -inf for silence
  // ReplayGain 2.0: kReplayGainReferenceLufs - integrated_lufs (0 when not measurable), and
  // the peak it is checked against, the linear true peak.
  double replaygain_track_gain_db = 0;
  double replaygain_track_peak = 0;
  // What was measured: the rate in Hz, the channels (1 or 2) and the samples per channel.
  uint32_t rate = 0;
  int channels = 0;
  int64_t samples = 0;
};

// A meter for PCM that arrives in pieces, for hosts that measure what they write themselves
// (with a fade, a start or a gain of their own). Pieces may have any length in whole frames;
// the figures are the same to the last bit however the signal was cut, and can be read at any
// time (result() does not disturb the measurement).
//
// Allocates when it is made (its buffers) and now and then as the signal grows, to keep the
// blocks' energies (88 bytes per second of signal; `expected_samples` reserves room for them up
// front, and add() then allocates nothing).
class LoudnessMeter {
 public:
  // rate: 8000..384000 Hz (kLowestRate..kHighestRate; clamped); channels: 1 or 2 (clamped).
  LoudnessMeter(uint32_t rate, int channels, int64_t expected_samples = 0);

  // Interleaved signed 16-bit samples; a trailing partial frame is ignored.
  void add(std::span<const int16_t> interleaved);

  Loudness result() const;

 private:
  static constexpr size_t kPieceFrames = 1024;  // frames converted and filtered at a time

  void add_piece(const int16_t* interleaved, size_t frames);
  void end_chunk();

  uint32_t rate_;
  int channels_;
  size_t chunk_frames_;  // 100 ms: blocks are whole chunks
  loudness::KWeighting k_;
  loudness::KState k_state_;
  loudness::Interpolator interpolator_;
  // kTruePeakHistory values of the past, then the piece, interleaved as it came.
  std::vector<float> signal_;
  loudness::Lanes chunk_energy_ = {};  // per channel, over the chunk so far
  size_t chunk_fill_ = 0;
  int64_t chunks_ = 0;
  double recent_[30] = {};  // the last 30 chunks' energies (3 s), a ring by chunk number
  std::vector<double> blocks_;       // 400 ms blocks, one per chunk from the fourth on
  std::vector<double> short_terms_;  // 3 s blocks, one per 10 chunks from the thirtieth on
  loudness::Peaks peaks_;
  int64_t samples_ = 0;
};

// The loudness of what a host plays by default: `plays` plays of subsong `subsong` (0 = the
// main song) from its start, at the song's rate and stereo separation, with every channel
// heard, without fade or gain, up to `max_frames` decode calls for a song that does not end
// sooner (the length is song_length's). The song is left exactly as it was, its state and its
// mute mask. Costs one decode of the plays and the meter (see bench/loudness_bench). nullopt
// when there is no such subsong. Hosts that write something else (a fade, a start, a gain)
// measure what they write with a LoudnessMeter instead.
struct SongLoudness {
  Loudness loudness;
  int subsong = 0;
  int plays = 1;
  int separation = 0;  // the song's stereo separation, 0..4
  Length length;       // decode calls measured; ends is false when cut at max_frames
};
std::optional<SongLoudness> measure_loudness(hvl_song* song, int subsong, int plays = 1,
                                             int64_t max_frames = kSongCapFrames);

}  // namespace zumbel::host
