// SPDX-License-Identifier: MIT
#include "tools/play/song_file.h"

#include <algorithm>

#include "tools/demo-tune/demo_module.h"
#include "tools/play/module_file.h"

namespace quavix::play {

namespace host = zumbel::host;

namespace {

SongEnd end_at(const SongLengths& lengths, int play, const PlayPlan& plan, int64_t fpt) {
  SongEnd end;
  end.tick = lengths.end_of_play(play);
  // A capped play of 0 means that there is none, so it has to be ruled out before the comparison.
  end.at_cap = lengths.capped_play() != 0 && play >= lengths.capped_play();
  // A fade given in the plan applies to every song. Without one, only an end at the cap fades.
  const int64_t fade = plan.fade_frames.value_or(end.at_cap ? plan.cap_fade_frames : 0);
  // The fade cannot be longer than what is played: an end at tick 10 with 900 frames per tick
  // allows at most 9000 frames.
  end.fade_frames = std::clamp<int64_t>(fade, 0, end.tick * fpt);
  return end;
}

}  // namespace

SongEnd planned_end(const SongLengths& lengths, int plays, const PlayPlan& plan, int64_t frames_per_tick) {
  // Looping forever is 0 plays; it still gets the end of one play here.
  return end_at(lengths, std::max(plays, 1), plan, frames_per_tick);
}

SongEnd end_after_pass(const SongLengths& lengths, int plays, int64_t tick, const PlayPlan& plan,
                       int64_t frames_per_tick) {
  // Starts from whichever is later, the play being heard at `tick` or the last of the planned
  // plays.
  int play = std::max(lengths.play_at(tick), std::max(plays, 1));
  SongEnd end = end_at(lengths, play, plan, frames_per_tick);
  // Moves on by whole plays until the fade fits. With 900 frames per tick, tick 950 and an end at
  // 1000 leave 45000 frames; a fade of 90000 does not fit, so the next play's end is tried.
  while (!lengths.ends() && (end.tick - tick) * frames_per_tick < end.fade_frames) {
    end = end_at(lengths, ++play, plan, frames_per_tick);
  }
  if (end.tick <= tick || (end.tick - tick) * frames_per_tick < end.fade_frames) {
    // Past the last play there is (a song that never ends, or one that stopped itself and has
    // been looped since): it fades out from here.
    const int64_t fade = plan.fade_frames.value_or(plan.cap_fade_frames);
    // Rounded up to whole ticks so that the fade fits: 1000 frames at 900 per tick take 2 ticks.
    end.tick = tick + (fade + frames_per_tick - 1) / frames_per_tick;
    end.fade_frames = fade;
  }
  return end;
}

// The subsong alone is the key, so the plan must be the same in every call. References stay valid
// as more subsongs are added, because a std::map does not move its elements.
const SongLengths& SongFile::lengths_of(int wanted, const PlayPlan& plan) {
  auto found = measured.find(wanted);
  if (found == measured.end())
    found = measured.emplace(wanted, SongLengths::of(song.get(), wanted, plan.cap_ticks, plan.ends_within)).first;
  return found->second;
}

const host::Loudness& SongFile::normalized_loudness(int wanted, const SongEnd& end) {
  auto found = normalized.find(wanted);
  if (found == normalized.end()) {
    const std::optional<host::Loudness> measured =
        measure_played(*bytes, rate, separation, wanted, {end.tick, end.fade_frames});
    // A measurement that gives nothing is stored as a default Loudness, so it is not tried again
    // at each call.
    found = normalized.emplace(wanted, measured.value_or(host::Loudness{})).first;
  }
  return found->second;
}

void SongFile::measure(int wanted, const SongEnd& played_end, bool normalize) {
  // Both old results go first. loudness() prefers `measured_loudness`, so a value left from the
  // previous subsong would hide the new task's result.
  loudness_task.reset();
  measured_loudness.reset();
  normalizing = 1;
  if (normalize) {
    measured_loudness = normalized_loudness(wanted, played_end);
    normalizing = normalizing_factor(*measured_loudness);
  } else {
    const PlayedSpan span{played_end.tick, played_end.fade_frames};
    loudness_task = std::make_unique<LoudnessTask>(bytes, rate, separation, wanted, span);
  }
}

host::ModuleFile read_source(const Source& source) {
  switch (source.kind) {
    case Source::Kind::demo:
      return {{demo::kDemoModule, demo::kDemoModule + demo::kDemoModuleSize}, {}};
    case Source::Kind::bytes:
      return {*source.bytes, {}};
    case Source::Kind::file:
      break;
  }
  // An entry refused while the playlist was expanded ends here with its own message, before its
  // path is touched.
  if (!source.error.empty()) return {{}, source.error};
  return read_regular_file(source.path);
}

Loaded load_song(const Source& source, std::shared_ptr<const std::vector<uint8_t>> bytes, uint32_t rate,
                 int separation, std::optional<int> subsong, const PlayPlan& plan, bool normalize) {
  host::ParseResult parsed = host::parse(*bytes, rate, separation);
  if (!parsed.song) return {nullptr, source.label + ": " + host::refusal_text(parsed)};
  auto f = std::make_unique<SongFile>();
  // Moved only after parsing, which reads through the same pointer. The SongFile shares the bytes
  // from here on, for the loudness measurement and for reparse().
  f->bytes = std::move(bytes);
  f->song = std::move(parsed.song);
  f->facts = host::facts(f->song.get());
  f->fpt = hvl_quavix_frames_per_tick(f->song.get());
  f->separation = separation;
  f->subsong = subsong.value_or(0);
  if (!f->seeker.start(f->song.get(), f->subsong)) {
    // The main song is number 0 and the listed starts follow it, so two starts give "subsongs are
    // 0..2".
    const size_t count = f->facts.subsong_starts.size();
    return {nullptr, source.label + ": there is no subsong " + std::to_string(f->subsong) + " (" +
                         (count == 0 ? std::string("it has only the main song, 0")
                                     : "subsongs are 0.." + std::to_string(count)) +
                         ")"};
  }
  f->lengths = f->lengths_of(f->subsong, plan);
  f->end = planned_end(f->lengths, plan.loops, plan, f->fpt);
  // Has to be set before measure(), which reads the rate, bytes and separation from the object.
  f->rate = rate;
  f->measure(f->subsong, f->end, normalize);
  return {std::move(f), {}};
}

// Returns an empty string on success. The new song and seeker are built in locals first, so when
// parsing is refused `file` is left as it was.
std::string reparse(SongFile& file, uint32_t rate, int separation, int64_t tick, bool normalize) {
  host::ParseResult parsed = host::parse(*file.bytes, rate, separation);
  if (!parsed.song) return host::refusal_text(parsed);
  // The mutes are copied while the old song still exists; it is replaced further down.
  host::set_muted_channels(parsed.song.get(), host::muted_channels(file.song.get()));
  host::Seeker seeker;
  seeker.start(parsed.song.get(), file.subsong);
  seeker.prepare(parsed.song.get(), tick);
  file.song = std::move(parsed.song);
  file.seeker = std::move(seeker);
  file.separation = separation;
  // Rounded down to a multiple of the seeker's spacing: tick 1000 with a spacing of 300 gives 900.
  file.prewarmed = tick - tick % file.seeker.spacing();
  file.normalized.clear();  // measured at the old separation
  file.measure(file.subsong, file.end, normalize);
  return {};
}

}  // namespace quavix::play
