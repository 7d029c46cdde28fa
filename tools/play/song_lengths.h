// SPDX-License-Identifier: MIT
//
// Where each play of a song ends, in decode calls (ticks) from the subsong's start, so that
// any number of plays is played whole and a pass can be finished without measuring all of
// them. From the restart position a play visits the same rows every time and leaves the same
// speed behind, so from the third play on every play lasts the same: the first plays are
// measured (until two in a row last the same, at most kMostMeasured) and the rest follow.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "player/host.h"

namespace quavix::play {

class SongLengths {
 public:
  static constexpr int kMostMeasured = 8;

  // The length of plays 1..n together as host::song_length gives it for at most `max_ticks`.
  using Measure = std::function<zumbel::host::Length(int plays, int64_t max_ticks)>;

  SongLengths() = default;
  // Measures the first plays. A play that has not ended `cap` ticks after its start never
  // ends: it is cut there and nothing follows it. A play counts as ending when it ends within
  // `within` (more than `cap` when --loops was given, as in quavix-render), but one that does
  // not is still cut at `cap`.
  SongLengths(const Measure& measure, int64_t cap, int64_t within = 0);
  // The lengths of a song, measured with host::song_length.
  static SongLengths of(hvl_song* song, int subsong, int64_t cap, int64_t within = 0);

  // The tick at which play `play` (from 1) ends. A song that stops itself (speed 0) or is cut
  // at the cap is not played again: its later plays end where it stopped.
  int64_t end_of_play(int play) const;
  // Which play (from 1) tick `tick` is in; past the end of the last play there is, that one.
  int play_at(int64_t tick) const;
  // The play cut at the cap because it never ends, or 0 when every play ends.
  int capped_play() const { return capped_play_; }
  // True when no play follows the last measured one (the song stopped or was cut).
  bool ends() const { return period_ == 0; }

 private:
  std::vector<int64_t> ends_;  // ends_[k]: end of play k + 1
  int capped_play_ = 0;
  int64_t period_ = 0;  // ticks of every play after the measured ones; 0 when none follow
};

}  // namespace quavix::play
