// SPDX-License-Identifier: MIT
//
// What an output says about itself, in one place for every format: WAV files and streams carry
// it as a LIST chunk of INFO entries, FLAC files and streams as Vorbis comments. Raw PCM
// carries none. ReplayGain goes to FLAC only: WAV has no place for it that players agree on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quavix::render {

// ReplayGain 2.0 figures of the samples written (zumbel::host::Loudness).
struct ReplayGain {
  double track_gain_db = 0;
  double track_peak = 0;  // linear true peak
};

struct Tags {
  std::string title;    // the module's title, UTF-8; not written when empty
  std::string encoder;  // the program and its version
  int track = 0;        // the subsong; the main song (0) has no track number
  std::optional<ReplayGain> replaygain;  // none for a signal too quiet to measure
};

// NAME=value pairs: TITLE, ENCODER, TRACKNUMBER, and REPLAYGAIN_TRACK_GAIN,
// REPLAYGAIN_TRACK_PEAK and REPLAYGAIN_REFERENCE_LOUDNESS written as taggers of ReplayGain 2.0
// write them ("-3.21 dB", "0.987654", "-18.00 LUFS").
std::vector<std::pair<std::string, std::string>> vorbis_comments(const Tags& tags);

// The whole "LIST" chunk of type "INFO" (INAM, ISFT, ITRK), padded to an even size; empty when
// there is nothing to say.
std::vector<uint8_t> riff_info_chunk(const Tags& tags);

// A canonical 16-bit PCM WAV header for `frames` frames, with the tags' chunk between the
// format and the data: everything before the samples, as the length is known beforehand.
std::vector<uint8_t> wav_header(unsigned rate, int channels, int64_t frames, const Tags& tags);

// The most frames a 16-bit PCM WAV of `channels` channels can describe (its sizes are 32-bit),
// with room for the tags.
int64_t largest_wav_frames(int channels);

}  // namespace quavix::render
