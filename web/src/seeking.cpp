// SPDX-License-Identifier: MIT
#include "web/src/seeking.h"

#include <algorithm>

#include "web/src/memory.h"

namespace zumbel::web {

bool Seeking::start(hvl_song* song, int subsong) {
  if (!seeker_.start(song, subsong)) return false;
  subsong_ = subsong;
  kept_ = 1;
  return true;
}

int64_t Seeking::spacing_for(int64_t frame) const {
  int64_t spacing = spacing_;
  while (frame >= spacing * kMostStates) spacing *= 2;
  return spacing;
}

size_t Seeking::bytes_to_seek(int64_t frame, size_t state_bytes) const {
  const int64_t spacing = spacing_for(frame);
  // A new spacing rebuilds every state from the start, after the old ones are gone.
  const int64_t kept = spacing == spacing_ ? kept_ : 0;
  const int64_t needed = std::max<int64_t>(0, frame / spacing + 1 - kept);
  return static_cast<size_t>(needed) * state_bytes + kSlack;
}

void Seeking::seek(hvl_song* song, int64_t frame) {
  const int64_t spacing = spacing_for(frame);
  if (spacing != spacing_) {
    spacing_ = spacing;
    seeker_ = host::Seeker(spacing);
    seeker_.start(song, subsong_);
    kept_ = 1;
  }
  seeker_.seek(song, frame);
  kept_ = std::max(kept_, frame / spacing_ + 1);
}

int64_t Seeking::kept_before(int64_t frame) const {
  return std::min(frame / spacing_, kept_ - 1) * spacing_;
}

bool GradualSeek::begin(hvl_song* song, Seeking& seeking, int64_t frame, int64_t target, size_t state_bytes) {
  const int64_t kept = seeking.kept_before(target);
  const bool from_cursor = active() && at_ <= target && at_ >= kept && (frame > target || at_ >= frame);
  if (from_cursor) {
    target_ = target;
    return true;
  }
  // Saving the song's state, and the kept one, next to the cursor.
  if (!room_for(2 * state_bytes + kSlackBytes)) return false;
  if (frame <= target && frame >= kept) {
    cursor_ = host::save(song);
    at_ = frame;
  } else {
    const host::State live = host::save(song);
    seeking.seek(song, kept);  // a kept state: restored, nothing replayed
    cursor_ = host::save(song);
    host::restore(song, live);
    at_ = kept;
  }
  target_ = target;
  return true;
}

bool GradualSeek::step(hvl_song* song, int64_t frames, size_t state_bytes) {
  if (remaining() == 0) return true;
  // The song's state and the cursor's next one, beside the cursor held.
  if (!room_for(2 * state_bytes + kSlackBytes)) return false;
  const int64_t n = std::min(frames, target_ - at_);
  const host::State live = host::save(song);
  host::restore(song, cursor_);
  host::skip(song, n);
  cursor_ = host::save(song);
  host::restore(song, live);
  at_ += n;
  return true;
}

void GradualSeek::commit(hvl_song* song) {
  host::restore(song, cursor_);
  cancel();
}

void GradualSeek::cancel() {
  cursor_ = host::State();
  target_ = -1;
  at_ = 0;
}

}  // namespace zumbel::web
