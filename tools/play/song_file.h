// SPDX-License-Identifier: MIT
//
// A playlist entry loaded for playing: its song, its facts, the lengths of its plays and
// where it is to stop. Loading reads the file (never waiting on it, see module_file.h),
// parses it and measures its plays; all of it works on a fresh object, so the decoder can do
// it without holding the lock that the view and the keys wait on.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "player/host.h"
#include "tools/play/song_lengths.h"
#include "tools/play/song_loudness.h"
#include "tools/play/source.h"

namespace quavix::play {

// How long songs play, the same for every file.
struct PlayPlan {
  int loops = 1;          // plays of each song; 0: forever
  int64_t cap_ticks = 0;  // a play that has not ended after this long never ends
  int64_t ends_within = 0;  // ... but one that ends within this (--loops given) is played whole
  std::optional<int64_t> fade_frames;  // none: only a song cut at the cap fades
  int64_t cap_fade_frames = 0;         // the fade of a song cut at the cap, without --fade
};

// Where a song stops: the end of decode call `tick`, after a fade over its last frames.
struct SongEnd {
  int64_t tick = 0;
  int64_t fade_frames = 0;
  bool at_cap = false;  // cut because it never ends
};

// The end of `plays` plays.
SongEnd planned_end(const SongLengths& lengths, int plays, const PlayPlan& plan, int64_t frames_per_tick);

// The end when looping stops at `tick`: the end of the play being heard, but never before the
// end of `plays` plays, and a play later when the fade would not fit before it; a song that
// never ends fades out from `tick`.
SongEnd end_after_pass(const SongLengths& lengths, int plays, int64_t tick, const PlayPlan& plan,
                       int64_t frames_per_tick);

struct SongFile {
  uint64_t id = 0;
  size_t index = 0;  // in the playlist
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  zumbel::host::SongPtr song;
  zumbel::host::Seeker seeker;
  zumbel::host::Facts facts;
  int64_t fpt = 0;  // frames per decode call
  int separation = 0;  // the parse's (AHX)
  uint32_t rate = 0;
  int subsong = 0;
  SongLengths lengths;  // of `subsong`
  std::map<int, SongLengths> measured;  // every subsong measured so far
  SongEnd end;          // where it stops when not looping forever
  int64_t prewarmed = 0;  // the seeker holds states up to this tick
  // The loudness of what is played of `subsong`: measured before it starts with --normalize,
  // else by `loudness_task` meanwhile (see loudness()).
  std::optional<zumbel::host::Loudness> measured_loudness;
  std::unique_ptr<LoudnessTask> loudness_task;
  double normalizing = 1;  // --normalize's factor for its samples
  std::map<int, zumbel::host::Loudness> normalized;  // --normalize: subsongs measured so far

  std::optional<zumbel::host::Loudness> loudness() const {
    return measured_loudness ? measured_loudness : loudness_task ? loudness_task->result() : std::nullopt;
  }
  // The loudness of `subsong` played to `end`, measured once (for --normalize: before a
  // splice starts it, so the splice does not wait).
  const zumbel::host::Loudness& normalized_loudness(int subsong, const SongEnd& end);
  // `subsong`, just started and played to `end`: with `normalize` its measured loudness and
  // factor, else a measurement on a thread.
  void measure(int subsong, const SongEnd& end, bool normalize);

  // The lengths of `subsong`, measured once (the song plays on as if nothing happened).
  const SongLengths& lengths_of(int subsong, const PlayPlan& plan);
};

// Reads `source`'s module (unless it is in memory).
zumbel::host::ModuleFile read_source(const Source& source);

struct Loaded {
  std::unique_ptr<SongFile> file;
  std::string error;  // one line, naming the source
};

// Parses the module and starts `subsong` (none: the main song), its lengths measured, and
// its loudness: at once when `normalize` (its factor then set), else on a thread.
Loaded load_song(const Source& source, std::shared_ptr<const std::vector<uint8_t>> bytes, uint32_t rate,
                 int separation, std::optional<int> subsong, const PlayPlan& plan, bool normalize = false);

// The same module parsed again with another stereo separation, at the same subsong, with the
// same channels muted and the same lengths, its seeker prepared up to `tick`, its loudness
// measured again (see SongFile::measure).
std::string reparse(SongFile& file, uint32_t rate, int separation, int64_t tick, bool normalize);

}  // namespace quavix::play
