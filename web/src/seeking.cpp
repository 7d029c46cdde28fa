// SPDX-License-Identifier: MIT
#include "web/src/seeking.h"

#include <algorithm>

#include "web/src/memory.h"

namespace zumbel::web {

bool Seeking::start(hvl_song* song, int subsong) {
  if (!seeker_.start(song, subsong)) return false;
  reached_ = 0;
  walk_ = host::State();
  return true;
}

int64_t Seeking::folded(int64_t frame) const {
  const host::Seeker::Repeat r = seeker_.repeat();
  if (r.frames == 0 || frame < r.from + r.frames) return frame;
  return r.from + (frame - r.from) % r.frames;
}

// States are kept up to where the seeks went, and up to where the repeat was found.
void Seeking::note_reached(int64_t frame) {
  const host::Seeker::Repeat r = seeker_.repeat();
  reached_ = std::max({reached_, folded(frame), r.frames ? r.from + r.frames : 0});
}

size_t Seeking::bytes_to_seek(int64_t frame) const {
  // Through frames visited before, the seeker keeps nothing new.
  if (folded(frame) <= reached_) return kSlack;
  return host::kSeekerBudget - seeker_.kept_bytes() + kSlack;
}

void Seeking::seek(hvl_song* song, int64_t frame) {
  walk_ = host::State();
  seeker_.seek(song, frame);
  note_reached(frame);
}

// The seeker walks on the song itself; here the song plays on meanwhile, so the walk is done on
// its own state, put into the song for the slice and taken out again after it.
bool Seeking::seek_step(hvl_song* song, int64_t frame, int64_t most_frames) {
  const host::State live = host::save(song);
  // Restored whatever the target: the seeker goes on from its walk when the target folds to
  // the same frame, and starts anew from a kept state otherwise.
  host::restore(song, walk_);
  const bool there = seeker_.seek_step(song, frame, most_frames);
  walk_ = host::save(song);
  host::restore(song, live);
  if (there) note_reached(frame);
  return there;
}

void Seeking::commit_walk(hvl_song* song) {
  host::restore(song, walk_);
  walk_ = host::State();
}

int64_t Seeking::start_for(int64_t frame) const {
  const int64_t spacing = seeker_.spacing();
  return std::min(folded(frame), reached_) / spacing * spacing;
}

int64_t GradualSeek::remaining() const {
  if (!active() || done_) return 0;
  if (!through_seeker_) return target_ - at_;
  return std::max<int64_t>(1, work_ - worked_);
}

bool GradualSeek::begin(hvl_song* song, Seeking& seeking, int64_t frame, int64_t target, size_t state_bytes) {
  // The work from each place the seek can start from; the seeker wins a tie, as it also keeps
  // states for the seeks to come.
  const int64_t by_seeker = seeking.folded(target) - seeking.start_for(target);
  const bool from_cursor = active() && !through_seeker_ && at_ <= target && target - at_ <= by_seeker &&
                           (frame > target || at_ >= frame);
  if (from_cursor) {
    target_ = target;
    done_ = at_ == target;
    return true;
  }
  if (frame <= target && target - frame < by_seeker) {
    if (!room_for(state_bytes + kSlackBytes)) return false;  // the cursor
    cursor_ = host::save(song);
    through_seeker_ = false;
    at_ = frame;
    target_ = target;
    done_ = at_ == target;
    return true;
  }
  // The song's state and the walk's, beside the walk's kept, and what the seeker may keep.
  if (!room_for(3 * state_bytes + seeking.bytes_to_seek(target))) return false;
  cursor_ = host::State();
  through_seeker_ = true;
  work_ = by_seeker;
  worked_ = 0;
  target_ = target;
  done_ = false;
  return true;
}

bool GradualSeek::step(hvl_song* song, Seeking& seeking, int64_t frames, size_t state_bytes) {
  if (!active() || done_) return true;
  frames = std::max<int64_t>(frames, 1);
  if (through_seeker_) {
    if (!room_for(3 * state_bytes + seeking.bytes_to_seek(target_))) return false;
    done_ = seeking.seek_step(song, target_, frames);
    worked_ += frames;
    return true;
  }
  // The song's state and the cursor's next one, beside the cursor held.
  if (!room_for(2 * state_bytes + kSlackBytes)) return false;
  const int64_t n = std::min(frames, target_ - at_);
  const host::State live = host::save(song);
  host::restore(song, cursor_);
  host::skip(song, n);
  cursor_ = host::save(song);
  host::restore(song, live);
  at_ += n;
  done_ = at_ == target_;
  return true;
}

void GradualSeek::commit(hvl_song* song, Seeking& seeking) {
  if (through_seeker_) {
    seeking.commit_walk(song);
  } else {
    host::restore(song, cursor_);
  }
  cancel();
}

void GradualSeek::cancel() {
  cursor_ = host::State();
  through_seeker_ = false;
  done_ = false;
  target_ = -1;
  at_ = 0;
}

}  // namespace zumbel::web
