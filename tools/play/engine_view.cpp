// SPDX-License-Identifier: MIT
//
// What is heard now, for the view and the desktop: from the slot the listener is in.
#include <algorithm>

#include "tools/play/engine.h"
#include "tools/play/engine_parts.h"

namespace quavix::play {

namespace {

// Elapsed and total time, in frames, of `sample` frames into a song that stops at `end`, or
// loops forever. Looping for ever, the time is the song's own: a repeat counts from where the
// song restarts, and the total is one play (none when the song never ends).
struct Times {
  int64_t elapsed = 0;
  int64_t total = 0;
  int play = 1;
  int plays = 1;
};

Times times(const SongFile& f, int64_t sample, bool forever) {
  Times t;
  const int64_t tick = sample / f.fpt;
  t.play = f.lengths.play_at(tick);
  if (!forever) {
    t.elapsed = sample;
    t.total = f.end.tick * f.fpt;
    t.plays = f.lengths.play_at(std::max<int64_t>(f.end.tick - 1, 0));
    t.play = std::min(t.play, t.plays);
    return t;
  }
  const int64_t first = f.lengths.end_of_play(1) * f.fpt;
  if (f.lengths.capped_play() == 1) {
    t.elapsed = sample;  // no end to count towards
    return t;
  }
  t.total = first;
  if (t.play == 1) {
    t.elapsed = sample;
  } else {
    const int64_t start = f.lengths.end_of_play(t.play - 1) * f.fpt;
    const int64_t length = f.lengths.end_of_play(t.play) * f.fpt - start;
    t.elapsed = std::clamp<int64_t>(first - length + (sample - start), 0, first);
  }
  return t;
}

}  // namespace

NowPlaying Engine::now_playing() {
  std::lock_guard lock(mutex_);
  NowPlaying now;
  const SlotRing& ring = transport_.ring;
  const int64_t played = ring.played();
  std::optional<int64_t> slot = slot_containing(played);
  if (!slot && played >= head_ && ring.write_index() > 0) slot = ring.write_index() - 1;
  const SlotInfo* info = slot ? &history_[static_cast<size_t>(*slot) % history_.size()] : nullptr;
  const SongFile* f = info ? find_file(info->file_id) : current_;
  if (f == nullptr || (info && f->id != info->file_id)) info = nullptr;
  if (f == nullptr) return now;
  const Source& source = playlist_[f->index].source;
  now.valid = true;
  now.file_id = f->id;
  now.file_number = f->index + 1;
  now.file_count = playlist_.size();
  now.file_name = base_name(source.label);
  if (source.kind == Source::Kind::file) now.path = source.path;
  now.title = f->facts.title;
  now.format = f->facts.format;
  now.version = f->facts.version;
  now.channels = std::min(f->facts.channels, kMaxChannels);
  now.subsongs = static_cast<int>(f->facts.subsong_starts.size());
  now.positions = f->facts.positions;
  now.rows_per_track = f->facts.rows_per_track;
  now.separation = f->separation;
  int64_t sample = 0;
  if (info) {
    now.subsong = info->subsong;
    now.position = info->position;
    now.levels = info->levels;
    now.muted = info->muted;
    sample = info->tick * f->fpt + info->offset + std::clamp<int64_t>(played - info->start, 0, info->count);
  } else {
    now.subsong = f->subsong;
    now.muted = zumbel::host::muted_channels(f->song.get());
  }
  const Times t = times(*f, sample, forever_);
  now.elapsed = static_cast<double>(t.elapsed) / settings_.rate;
  now.total = static_cast<double>(t.total) / settings_.rate;
  now.play = t.play;
  now.plays = t.plays;
  now.forever = forever_;
  now.never_ends = forever_ ? f->lengths.capped_play() == 1 : f->end.at_cap;
  now.selected = selected_;
  now.paused = paused_;
  now.gain_db = gain_db_;
  now.loudness = f->loudness();
  now.normalized = settings_.normalize && f->normalizing != 1;
  now.seeks = seeks_;
  return now;
}

}  // namespace quavix::play
