// SPDX-License-Identifier: MIT
// Decoding into a buffer followed by guard samples, checking what the interface promises on
// every call: nothing written past 2 x frames_per_tick samples, a frame count that never
// changes, and a song-end flag that is 0 or 1 and never falls back to 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/interface.h"

namespace quavix::robust {

class GuardedDecoder {
 public:
  static constexpr size_t guard_samples = 64;
  static constexpr int16_t guard_value = 0x5A3C;

  explicit GuardedDecoder(hvl_song* song)
      : song_(song), frames_(hvl_quavix_frames_per_tick(song)), buffer_(2 * frames_ + guard_samples, guard_value) {}

  // Decodes one frame. Returns an empty string, or what went wrong.
  std::string decode() {
    const int32_t before = hvl_quavix_song_end(song_);
    hvl_quavix_decode_frame(song_, buffer_.data());
    const int32_t after = hvl_quavix_song_end(song_);
    for (size_t i = 2 * frames_; i < buffer_.size(); ++i)
      if (buffer_[i] != guard_value) return "sample written past the buffer at index " + std::to_string(i);
    if (hvl_quavix_frames_per_tick(song_) != frames_) return "frames per tick changed";
    if (after != 0 && after != 1) return "song end flag " + std::to_string(after);
    if (before == 1 && after == 0) return "song end flag fell back to 0";
    return {};
  }

  const int16_t* samples() const { return buffer_.data(); }
  size_t sample_count() const { return 2 * frames_; }
  uint32_t frames() const { return frames_; }

 private:
  hvl_song* song_;
  uint32_t frames_;
  std::vector<int16_t> buffer_;
};

}  // namespace quavix::robust
