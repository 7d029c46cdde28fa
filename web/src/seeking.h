// SPDX-License-Identifier: MIT
//
// How a song of the package seeks: through host::Seeker, which keeps states within
// kSeekerBudget and finds where playback repeats, so that a seek hours into a looping song costs
// about as much as its first plays. Gradual seeks are done in slices by a caller that must not
// block (the audio thread of a web page), on a copy of the song's state while the song plays
// on, and put the song at the target in one step once the work is done.
//
// Every member that allocates says how much it may take first (in bytes), so that the caller
// can refuse the one call instead of running out of memory inside it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "player/host.h"

namespace zumbel::web {

// The seeker of one subsong's playback, with what the package needs to know of it to choose
// where a gradual seek starts from.
class Seeking {
 public:
  // Starts `subsong` and forgets the states kept; false, changing nothing, for no such subsong.
  bool start(hvl_song* song, int subsong);
  static size_t bytes_to_start(size_t state_bytes) { return state_bytes + kSlack; }

  // Puts the song `frame` decode calls after the start of the subsong last started.
  void seek(hvl_song* song, int64_t frame);
  // A seek to `frame`, or a slice of one: nothing new through frames visited before, else at
  // most the seeker's budget less what it keeps already.
  size_t bytes_to_seek(int64_t frame) const;

  // One slice of a seek to `frame` (host::Seeker::seek_step), walked on a copy of the song's
  // state while the song stays where it is: true once the walk is there; commit_walk() then
  // puts the song there.
  bool seek_step(hvl_song* song, int64_t frame, int64_t most_frames);
  void commit_walk(hvl_song* song);

  // The frame the seeker starts from for a seek to `frame`, as far as is known here: the latest
  // state kept at or before it, or before the frame it stands for in the first repeat.
  int64_t start_for(int64_t frame) const;
  // The same frame folded into the first repeat, once one is known.
  int64_t folded(int64_t frame) const;

 private:
  static constexpr size_t kSlack = 8 * 1024;  // the vector of states growing, allocator overhead

  void note_reached(int64_t frame);

  host::Seeker seeker_;
  int64_t reached_ = 0;  // seeks have taken the seeker this far (states are kept up to here)
  // The seeker's sliced walk: the song as the seeker left it after its last slice. The seeker
  // takes the song to be there between slices, so this is kept until a whole seek or a start.
  host::State walk_;
};

// A seek done in slices: a copy of the song's state (the cursor) is moved towards the target
// while the song itself plays on, then takes the song's place. The cursor starts from the
// nearer of the song's own place and the seeker's, and moves by host::skip() or the seeker.
class GradualSeek {
 public:
  bool active() const { return target_ >= 0; }
  int64_t target() const { return target_; }
  // The work left, in frames to replay: exact from the song's own place, an estimate through
  // the seeker (which may find a repeat and finish sooner); 0 only once the work is done.
  int64_t remaining() const;

  // Starts a seek to `target` from the song's own place (`frame`), or through the seeker. False
  // when memory does not allow it; the song and any seek in progress are left as they were.
  bool begin(hvl_song* song, Seeking& seeking, int64_t frame, int64_t target, size_t state_bytes);
  // Moves the cursor up to `frames` decode calls on; false, changing nothing, when memory
  // does not allow it.
  bool step(hvl_song* song, Seeking& seeking, int64_t frames, size_t state_bytes);
  // Puts the song at the target (the work must be done: remaining() == 0).
  void commit(hvl_song* song, Seeking& seeking);
  void cancel();

 private:
  host::State cursor_;
  bool through_seeker_ = false;
  bool done_ = false;
  int64_t at_ = 0;    // from the song's place: the cursor's frame
  int64_t work_ = 0;  // through the seeker: the work estimated at the start, and done since
  int64_t worked_ = 0;
  int64_t target_ = -1;
};

}  // namespace zumbel::web
