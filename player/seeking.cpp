// SPDX-License-Identifier: MIT
// Saved playback states and the seeker built on them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "player/host.h"
#include "player/replay/replay.h"
#include "player/song.h"

namespace zumbel::host {
namespace {

// The record's tracks never change while playing and make up most of it; the state is the
// rest of the record. Everything after the record (positions, instruments, lists) is read only.
constexpr size_t kTracksAt = offsetof(hvl_song, tracks);
constexpr size_t kAfterTracks = offsetof(hvl_song, instruments);
constexpr size_t kStateBytes = kTracksAt + (sizeof(hvl_song) - kAfterTracks);
constexpr size_t kMutedAt = kTracksAt + (offsetof(hvl_song, muted_channels) - kAfterTracks);
static_assert(offsetof(hvl_song, muted_channels) >= kAfterTracks);

// States kept at spacings (64 spans of the song), and at the last ends of plays: a repeat
// of up to eight plays is found (a song's noise generators alone often repeat every three).
constexpr size_t kMostSpacedStates = 65;
constexpr size_t kMostEnds = 8;
static_assert((kMostSpacedStates + kMostEnds + 1) * kStateBytes <= kSeekerBudget);
static_assert(kMostSpacedStates % 2 == 1, "dropping every other state keeps the last one");

}  // namespace

void State::take(const hvl_song* song) {
  const auto* record = reinterpret_cast<const std::byte*>(song);
  bytes_.resize(kStateBytes);
  std::memcpy(bytes_.data(), record, kTracksAt);
  std::memcpy(bytes_.data() + kTracksAt, record + kAfterTracks, sizeof(hvl_song) - kAfterTracks);
  std::memset(bytes_.data() + kMutedAt, 0, sizeof song->muted_channels);
  origin_ = song;
}

State save(const hvl_song* song) {
  State state;
  state.take(song);
  return state;
}

bool restore(hvl_song* song, const State& state) {
  if (state.origin_ != song || state.bytes_.size() != kStateBytes) return false;
  const uint32_t muted = song->muted_channels;
  auto* record = reinterpret_cast<std::byte*>(song);
  std::memcpy(record, state.bytes_.data(), kTracksAt);
  std::memcpy(record + kAfterTracks, state.bytes_.data() + kTracksAt, sizeof(hvl_song) - kAfterTracks);
  song->muted_channels = muted;
  return true;
}

bool State::operator==(const State& other) const {
  return origin_ == other.origin_ && bytes_.size() == other.bytes_.size() &&
         std::memcmp(bytes_.data(), other.bytes_.data(), bytes_.size()) == 0;
}

bool Seeker::start(hvl_song* song, int subsong) {
  if (!start_subsong(song, subsong)) return false;
  spacing_ = first_spacing_;
  states_.clear();
  states_.push_back(save(song));
  scanned_ = 0;
  ends_.clear();
  oldest_end_ = 0;
  repeat_ = {};
  walk_target_ = -1;
  return true;
}

void Seeker::prepare(hvl_song* song, int64_t frame) {
  const State live = save(song);
  seek(song, frame);
  restore(song, live);
}

void Seeker::seek(hvl_song* song, int64_t frame) {
  walk_target_ = -1;
  while (!seek_step(song, frame, INT64_MAX)) {
  }
}

size_t Seeker::kept_bytes() const { return (states_.size() + ends_.size()) * kStateBytes + scratch_.bytes_.capacity(); }

// A frame past the first repeat is the same moment of the playback as its place in that repeat.
int64_t Seeker::folded(int64_t frame) const {
  const Repeat r = repeat_;
  if (r.frames == 0 || frame < r.from + r.frames) return frame;
  return r.from + (frame - r.from) % r.frames;
}

bool Seeker::seek_step(hvl_song* song, int64_t frame, int64_t most_frames) {
  if (states_.empty()) states_.push_back(save(song));  // start() not called: the song as it is
  frame = std::max<int64_t>(frame, 0);
  int64_t budget = std::max<int64_t>(most_frames, 1);
  for (;;) {
    const int64_t target = folded(frame);
    if (target != walk_target_) {
      const auto last = static_cast<int64_t>(states_.size()) - 1;
      const int64_t k = std::min(target / spacing_, last);
      restore(song, states_[static_cast<size_t>(k)]);
      walk_target_ = target;
      walk_at_ = k * spacing_;
    }
    const int64_t repeats_before = repeat_.frames;
    while (walk_at_ < target && budget > 0 && repeat_.frames == repeats_before) {
      step(song);
      --budget;
    }
    if (walk_at_ == target) {
      walk_target_ = -1;
      return true;
    }
    if (budget == 0) return false;
    // A repeat just found: the target may now lie behind the song.
  }
}

// One frame on. Beyond the frames scanned before, it also watches for the end of a play: the
// replay only ever raises the end flag, never reads it, so lowering it for the frame and
// raising it again afterwards shows whether the frame ended a play and changes nothing else.
void Seeker::step(hvl_song* song) {
  const int64_t next = walk_at_ + 1;
  if (next > scanned_ && repeat_.frames == 0) {
    const uint8_t raised = song->song_ended;
    song->song_ended = 0;
    hvl_skip_frame(song);
    const bool ended = song->song_ended != 0;
    song->song_ended = static_cast<uint8_t>(raised | song->song_ended);
    scanned_ = next;
    if (ended) note_end(song, next);
  } else {
    hvl_skip_frame(song);
  }
  walk_at_ = next;
  if (next == static_cast<int64_t>(states_.size()) * spacing_) {
    states_.push_back(save(song));
    if (states_.size() == kMostSpacedStates) {
      for (size_t k = 1; 2 * k < states_.size(); ++k) states_[k] = std::move(states_[2 * k]);
      states_.resize(kMostSpacedStates / 2 + 1);
      spacing_ *= 2;
    }
  }
}

// The playback from an end is decided by the state there alone (the song's other parts and
// the tables never change), so an end whose whole state equals that at an earlier end begins
// an exact repeat of the frames between them.
void Seeker::note_end(hvl_song* song, int64_t frame) {
  scratch_.take(song);
  for (const End& earlier : ends_) {
    if (earlier.state == scratch_) {
      repeat_ = {.from = earlier.frame, .frames = frame - earlier.frame};
      ends_ = {};
      scratch_ = {};
      return;
    }
  }
  // The ends in a ring: the newest takes the place of the oldest, and its memory is reused.
  if (ends_.size() < kMostEnds) {
    ends_.push_back({frame, std::move(scratch_)});
    scratch_ = {};
  } else {
    ends_[oldest_end_].frame = frame;
    std::swap(ends_[oldest_end_].state, scratch_);
    oldest_end_ = (oldest_end_ + 1) % kMostEnds;
  }
}

}  // namespace zumbel::host
