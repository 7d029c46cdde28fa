// SPDX-License-Identifier: MIT
//
// Commands: those that change only a setting, and those that change what is heard, which
// splice the ring where the listener is. What a splice needs that takes time is prepared
// first, while the old sound plays on; the splice itself only repositions and decodes.
#include <algorithm>

#include "tools/play/engine.h"
#include "tools/play/engine_parts.h"
#include "tools/play/options.h"

namespace quavix::play {

namespace host = zumbel::host;

namespace {

// Slots a command leaves in place ahead of the listener, so that the splice is done before
// the ring runs dry. Pauses and quits splice at once.
constexpr int64_t kLeadSlots = 2;

bool is_seek(Key key) { return key == Key::seek_by || key == Key::seek_to || seek_seconds(key) != 0; }

}  // namespace

void Engine::handle(const Command& command, int64_t cut) {
  switch (command.key) {
    case Key::pause:
    case Key::play:
    case Key::hold:
      if ((command.key == Key::play && !paused_) || (command.key == Key::hold && paused_)) return;
      paused_ = !paused_;
      pause_reached_.reset();
      // A change made a moment ago is still ahead of the listener: pausing where it starts
      // keeps it from being hidden behind the pause.
      transport_.pause_at.store(paused_ ? std::max(cut, last_splice_) : kNever, std::memory_order_release);
      return;
    case Key::gain_up:
    case Key::gain_down:
    case Key::set_gain:
      gain_db_ = command.key == Key::set_gain ? command.value
                                              : gain_db_ + (command.key == Key::gain_up ? kGainStep : -kGainStep);
      gain_db_ = std::clamp(gain_db_, kLowestGain, kHighestGain);
      transport_.gain.store(gain_factor(gain_db_), std::memory_order_relaxed);
      return;
    case Key::channel_up:
      selected_ = std::max(0, selected_ - 1);
      return;
    case Key::channel_down:
      if (const SongFile* file = file_at(cut)) selected_ = std::min(selected_ + 1, file->facts.channels - 1);
      return;
    case Key::separation_up:
    case Key::separation_down: {
      const SongFile* file = file_at(cut);
      const int wanted = std::clamp(separation_ + (command.key == Key::separation_up ? 1 : -1), 0,
                                    host::kMostSeparation);
      if (file == nullptr || file->facts.format != host::Format::ahx) {
        // Only AHX modules take it; HVL modules carry their own. Later AHX files get it.
        separation_ = wanted;
        return;
      }
      if (wanted == separation_) return;
      separation_ = wanted;
      break;
    }
    case Key::enqueue: {
      const size_t at = insert_files(playlist_.size(), command.files);
      if (ended_) {
        // The last file was decoded to its end but is still being heard: go on from there.
        ended_ = false;
        transport_.end_frame.store(kNever, std::memory_order_release);
        if (!start_file(static_cast<int64_t>(at), +1)) end_stream();
      }
      return;
    }
    case Key::open: {
      // The files follow the one heard, which gives way to them at once.
      const SongFile* heard = file_at(cut);
      const size_t at = insert_files(heard ? heard->index + 1 : playlist_.size(), command.files);
      const Command start{Key::open, static_cast<int64_t>(at), {}, 0};
      prepare(start, place_at(cut));
      splice(start, cut);
      return;
    }
    default:
      break;
  }
  if (ended_ && cut >= head_ && command.key != Key::previous_file) return;
  prepare(command, place_at(cut));
  splice(command, cut);
}

// The work of a splice done ahead: files read and measured, subsongs measured, the song
// replayed up to near a seek's target, a new separation parsed.
void Engine::prepare(const Command& command, const Place& at) {
  SongFile* file = find_file(at.file_id);
  if (file == nullptr) return;
  const auto read_first_good = [&](int64_t index, int direction) {
    while (const std::optional<size_t> i = playable(index, direction)) {
      read_ahead(*i);
      if (!playlist_[*i].failed) return;
      index = static_cast<int64_t>(*i) + direction;
    }
  };
  switch (command.key) {
    case Key::next_file:
      read_first_good(static_cast<int64_t>(file->index) + 1, +1);
      break;
    case Key::previous_file:
      read_first_good(static_cast<int64_t>(file->index) - 1, -1);
      break;
    case Key::open:
      read_first_good(command.frames, +1);
      break;
    case Key::next_subsong:
    case Key::previous_subsong: {
      const int count = static_cast<int>(file->facts.subsong_starts.size()) + 1;
      const int subsong = (at.subsong + (command.key == Key::next_subsong ? 1 : count - 1)) % count;
      const SongLengths& lengths = file->lengths_of(subsong, settings_.plan);
      if (settings_.normalize)
        file->normalized_loudness(subsong, planned_end(lengths, settings_.plan.loops, settings_.plan, file->fpt));
      break;
    }
    case Key::separation_up:
    case Key::separation_down:
      if (std::string error = reparse(*file, settings_.rate, separation_, at.sample / file->fpt, settings_.normalize);
          !error.empty())
        report(playlist_[file->index].source.label + ": " + error);
      break;
    default:
      if (is_seek(command.key) && at.subsong == file->subsong) {
        file->seeker.prepare(file->song.get(), seek_target(command, at.sample) / file->fpt);
      }
      break;
  }
}

int64_t Engine::seek_target(const Command& command, int64_t sample) const {
  int64_t target = sample;
  if (command.key == Key::seek_to) target = command.frames;
  else if (command.key == Key::seek_by) target = sample + command.frames;
  else target = sample + int64_t{seek_seconds(command.key)} * settings_.rate;
  return std::max<int64_t>(0, target);
}

void Engine::splice(const Command& command, int64_t cut) {
  SlotRing& ring = transport_.ring;
  const int64_t lead = command.key == Key::quit || paused_ ? 0 : kLeadSlots;
  int64_t desired = ring.write_index();
  if (cut < head_) {
    if (const auto slot = slot_containing(cut)) desired = std::min(desired, *slot + lead);
  }
  const int64_t at_slot = ring.begin_splice(desired);
  Place at = head_place();
  if (at_slot < ring.write_index()) {
    const SlotInfo& info = history_[static_cast<size_t>(at_slot) % history_.size()];
    // A slot the consumer left mid-way is replaced from where it stopped.
    const int64_t frame = std::max(info.start, ring.played());
    const SongFile* file = find_file(info.file_id);
    at = {info.file_id, info.subsong, info.tick * file->fpt + info.offset + (frame - info.start), frame};
  }
  ring.splice_at(at_slot);
  head_ = at.frame;
  last_splice_ = at.frame;
  ended_ = false;
  transport_.end_frame.store(kNever, std::memory_order_release);
  while (!announcements_.empty() && announcements_.back().frame >= head_) announcements_.pop_back();
  last_announced_ = announcements_.empty() ? last_printed_ : announcements_.back().file_id;

  SongFile* file = find_file(at.file_id);
  if (file == nullptr && command.key != Key::open) {
    // Nothing has played yet (or nothing could): only a quit or new files change that.
    if (command.key == Key::quit) end_stream();
    ring.end_splice();
    return;
  }
  switch (command.key) {
    case Key::quit:
      end_stream();
      break;
    case Key::next_file:
      if (!start_file(static_cast<int64_t>(file->index) + 1, +1)) end_stream();
      break;
    case Key::previous_file:
      if (!start_file(static_cast<int64_t>(file->index) - 1, -1) && !start_file(static_cast<int64_t>(file->index), +1))
        end_stream();
      break;
    case Key::open:
      if (!start_file(command.frames, +1)) end_stream();
      break;
    case Key::next_subsong:
    case Key::previous_subsong: {
      const int count = static_cast<int>(file->facts.subsong_starts.size()) + 1;
      const int subsong = (at.subsong + (command.key == Key::next_subsong ? 1 : count - 1)) % count;
      reposition(*file, subsong, subsong != at.subsong ? 0 : at.sample);
      break;
    }
    case Key::loop:
      forever_ = !forever_;
      // Looping stops at the end of the play being heard (or of the plays asked for).
      if (!forever_) file->end = end_after_pass(file->lengths, settings_.plan.loops, at.sample / file->fpt,
                                                settings_.plan, file->fpt);
      reposition(*file, at.subsong, at.sample);
      break;
    case Key::mute:
      if (selected_ < file->facts.channels) {
        host::set_muted_channels(file->song.get(), host::muted_channels(file->song.get()) ^ (uint32_t{1} << selected_));
      }
      reposition(*file, at.subsong, at.sample);
      break;
    case Key::separation_up:
    case Key::separation_down:
      reposition(*file, at.subsong, at.sample);
      break;
    default:
      if (is_seek(command.key)) {
        ++seeks_;
        reposition(*file, at.subsong, seek_target(command, at.sample));
      }
      break;
  }
  announce_if_new();
  // The first new slot goes in before the consumer may go on, so it finds no gap.
  if (!ended_ && ring.has_room()) produce();
  ring.end_splice();
}

// Puts the decoding head at `sample` frames into `subsong` of `file`, exactly as a play from
// the subsong's start would have it there.
void Engine::reposition(SongFile& file, int subsong, int64_t sample) {
  current_ = &file;
  if (file.subsong != subsong) {
    file.seeker.start(file.song.get(), subsong);
    file.subsong = subsong;
    file.prewarmed = 0;
    file.lengths = file.lengths_of(subsong, settings_.plan);
    file.end = planned_end(file.lengths, settings_.plan.loops, settings_.plan, file.fpt);
    file.measure(subsong, file.end, settings_.normalize);
  }
  selected_ = std::min(selected_, file.facts.channels - 1);
  if (!forever_ && sample >= file.end.tick * file.fpt) {
    if (!start_file(static_cast<int64_t>(file.index) + 1, +1)) end_stream();
    return;
  }
  file.seeker.seek(file.song.get(), sample / file.fpt);
  tick_ = sample / file.fpt;
  decode_tick();
  carry_used_ = static_cast<int>(sample % file.fpt);
}

}  // namespace quavix::play
