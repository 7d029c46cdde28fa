// SPDX-License-Identifier: MIT
//
// How a song of the package seeks. Whole seeks go through host::Seeker; gradual ones are done
// in slices by a caller that must not block (the audio thread of a web page), while the song
// plays on, and put the song at the target in one step once the work is done.
//
// Every member that allocates says how much it may take first (in bytes), so that the caller
// can refuse the one call instead of running out of memory inside it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "player/host.h"

namespace zumbel::web {

// Kept states of one subsong's playback: host::Seeker, with its spacing doubled (and the states
// rebuilt) whenever a seek would keep more than kMostStates of them.
class Seeking {
 public:
  static constexpr int64_t kMostStates = 64;
  static constexpr int64_t kFirstSpacing = 10 * host::kFramesPerSecond;

  // Starts `subsong` and forgets the states kept; false, changing nothing, for no such subsong.
  bool start(hvl_song* song, int subsong);
  static size_t bytes_to_start(size_t state_bytes) { return state_bytes + kSlack; }

  // Puts the song `frame` decode calls after the start of the subsong last started.
  void seek(hvl_song* song, int64_t frame);
  size_t bytes_to_seek(int64_t frame, size_t state_bytes) const;

  // The latest frame at or before `frame` whose state is kept: restoring it replays nothing.
  int64_t kept_before(int64_t frame) const;

 private:
  static constexpr size_t kSlack = 8 * 1024;  // the vector of states growing, allocator overhead
  int64_t spacing_for(int64_t frame) const;

  int subsong_ = 0;
  int64_t spacing_ = kFirstSpacing;
  int64_t kept_ = 0;  // the states of frames 0, spacing_, ... (kept_ - 1) * spacing_
  host::Seeker seeker_{kFirstSpacing};
};

// A seek done in slices: a copy of the song's state (the cursor) is moved towards the target
// while the song itself plays on, then takes the song's place.
class GradualSeek {
 public:
  bool active() const { return target_ >= 0; }
  int64_t target() const { return target_; }
  int64_t remaining() const { return active() ? target_ - at_ : 0; }

  // Starts a seek to `target` from the nearest place known: a kept state, the song's own place
  // (`frame`, when the song is in the subsong the states belong to) or this seek's cursor.
  // False when memory does not allow it; the song and any seek in progress are left as they were.
  bool begin(hvl_song* song, Seeking& seeking, int64_t frame, int64_t target, size_t state_bytes);
  // Moves the cursor up to `frames` decode calls on; false, changing nothing, when memory
  // does not allow it.
  bool step(hvl_song* song, int64_t frames, size_t state_bytes);
  // Puts the song at the target (the work must be done: remaining() == 0).
  void commit(hvl_song* song);
  void cancel();

 private:
  host::State cursor_;
  int64_t at_ = 0;
  int64_t target_ = -1;
};

}  // namespace zumbel::web
