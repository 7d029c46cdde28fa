// SPDX-License-Identifier: MIT
#include "tools/play/song_lengths.h"

#include <algorithm>

namespace quavix::play {

// Turns a few measured plays into a rule for any number of them. The constructor stores cumulative
// ends in ends_ and the repeating length in period_, end_of_play extends them forward, and play_at
// goes from a tick back to a play. A period_ of 0 means nothing follows the measured plays.
SongLengths::SongLengths(const Measure& measure, int64_t cap, int64_t within) {
  for (int plays = 1; plays <= kMostMeasured; ++plays) {
    const int64_t before = ends_.empty() ? 0 : ends_.back();
    // The limit counts from the subsong's start, so the earlier plays are added to this play's
    // allowance.
    const zumbel::host::Length length = measure(plays, before + std::max(cap, within));
    if (!length.ends) {
      ends_.push_back(before + cap);
      capped_play_ = plays;
      return;  // period_ 0: nothing follows
    }
    if (length.frames == before && plays > 1) return;  // stopped itself: not played again
    ends_.push_back(length.frames);
    const size_t n = ends_.size();
    // Two plays in a row of the same length after the first: all later ones are alike.
    if (n >= 3 && ends_[n - 1] - ends_[n - 2] == ends_[n - 2] - ends_[n - 3]) break;
  }
  const size_t n = ends_.size();
  period_ = n >= 2 ? ends_[n - 1] - ends_[n - 2] : 0;
}

SongLengths SongLengths::of(hvl_song* song, int subsong, int64_t cap, int64_t within) {
  return SongLengths([&](int plays, int64_t max) { return zumbel::host::song_length(song, subsong, plays, max); },
                     cap, within);
}

int64_t SongLengths::end_of_play(int play) const {
  if (ends_.empty()) return 0;
  const auto measured = static_cast<int>(ends_.size());
  if (play <= measured) return ends_[static_cast<size_t>(std::max(play, 1) - 1)];
  // Ends 100, 190 and 280 give period_ 90, so play 5 ends at 280 + 2 * 90 = 460.
  return ends_.back() + static_cast<int64_t>(play - measured) * period_;
}

int SongLengths::play_at(int64_t tick) const {
  for (size_t k = 0; k < ends_.size(); ++k)
    if (tick < ends_[k]) return static_cast<int>(k) + 1;
  const auto measured = static_cast<int>(ends_.size());
  if (period_ == 0 || ends_.empty()) return std::max(measured, 1);
  // An end is exclusive: with those ends, tick 460 is in play 3 + 1 + 180 / 90 = 6.
  return measured + 1 + static_cast<int>((tick - ends_.back()) / period_);
}

}  // namespace quavix::play
