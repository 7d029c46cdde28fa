// SPDX-License-Identifier: MIT
//
// The decoder thread's loop, the decoding into the ring, and what the other threads ask of
// the engine. Commands are in engine_splice.cpp, the playlist's files in song_loading.cpp.
#include <algorithm>
#include <cstring>
#include <utility>

#include "tools/common/fade.h"
#include "tools/common/level.h"
#include "tools/play/engine.h"
#include "tools/play/engine_parts.h"
#include "tools/play/text.h"

namespace quavix::play {

namespace host = zumbel::host;

namespace {

// How long a scripted pause is held before the script goes on.
constexpr auto kScriptPauseHold = std::chrono::milliseconds(100);

// Slot descriptions kept: more than the ring holds, so a command finds the slot the listener
// is in even when the consumer has moved on a little.
constexpr int kHistoryFactor = 4;

}  // namespace

std::string announcement_line(const std::string& title, const std::string& file_name, double seconds, bool forever,
                              bool capped, bool faded) {
  std::string line = display_text(title, true);
  if (line.empty()) line = file_name;
  line += " (" + format_time(seconds);
  if (forever) {
    line += ", looping";
  } else if (capped) {
    line += faded ? ", cut short with a fade" : ", cut short";
  }
  return line + ")";
}

Engine::Engine(std::vector<Source> playlist, EngineSettings settings, Transport& transport,
               std::vector<ScriptedKey> script)
    : settings_(std::move(settings)),
      transport_(transport),
      script_(script.begin(), script.end()),
      carry_(2 * static_cast<size_t>(transport.ring.frames_per_slot())),
      history_(static_cast<size_t>(kHistoryFactor * transport.ring.slots())),
      forever_(settings_.plan.loops == 0),
      gain_db_(settings_.gain_db),
      separation_(settings_.separation) {
  for (Source& source : playlist) playlist_.push_back({std::move(source), false});
  transport_.gain.store(gain_factor(gain_db_));
}

Engine::~Engine() { stop(); }

void Engine::start() {
  host::ensure_initialised();
  thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    run(lock);
  });
}

void Engine::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Engine::command(Command command) {
  {
    std::lock_guard lock(commands_mutex_);
    commands_.push_back(std::move(command));
  }
  // Under mutex_, so that the decoder cannot be between looking for commands and waiting.
  std::lock_guard lock(mutex_);
  wake_.notify_all();
}

bool Engine::ready(int slots) {
  std::lock_guard lock(mutex_);
  return ended_ || transport_.ring.write_index() >= std::min(slots, transport_.ring.slots());
}

bool Engine::finished() {
  std::lock_guard lock(mutex_);
  return ended_ && transport_.at_end();
}

bool Engine::paused_here() {
  std::lock_guard lock(mutex_);
  return paused_ && transport_.paused_here();
}

bool Engine::had_errors() {
  std::lock_guard lock(mutex_);
  return had_errors_;
}

std::vector<std::string> Engine::take_errors() {
  std::lock_guard lock(mutex_);
  return std::exchange(errors_, {});
}

std::vector<std::string> Engine::take_announcements() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  const int64_t played = transport_.ring.played();
  while (!announcements_.empty() && announcements_.front().frame <= played) {
    lines.push_back(std::move(announcements_.front().line));
    last_printed_ = announcements_.front().file_id;
    announcements_.pop_front();
  }
  return lines;
}

void Engine::report(std::string error) {
  errors_.push_back(std::move(error));
  had_errors_ = true;
  if (notify_) notify_();
}

void Engine::run(std::unique_lock<std::mutex>& lock) {
  lock_ = &lock;
  if (!start_file(0, +1)) end_stream();
  while (!stop_) {
    if (std::optional<Command> c = next_command()) {
      handle(*c, transport_.ring.played());
      if (notify_) notify_();
      continue;
    }
    if (!script_.empty() && script_.front().frame <= head_) {
      if (script_key_due()) {
        const ScriptedKey key = script_.front();
        script_.pop_front();
        handle({key.key, 0, {}, 0}, head_);
      }
      continue;
    }
    if (!ended_ && transport_.ring.has_room()) {
      produce();
      continue;
    }
    evict_files();
    if (preload_step() || prewarm_step()) continue;
    // Nothing to do until the listener takes audio or a command comes. At a pause nothing is
    // taken: sleep until a command.
    if (paused_ && transport_.paused_here() && script_.empty()) {
      wake_.wait(lock);
    } else {
      wake_.wait_for(lock, settings_.idle_wait);
    }
  }
  lock_ = nullptr;
}

std::optional<Command> Engine::next_command() {
  std::lock_guard lock(commands_mutex_);
  if (commands_.empty()) return std::nullopt;
  Command c = std::move(commands_.front());
  commands_.pop_front();
  return c;
}

// A scripted key waits while a scripted pause has not been reached and held.
bool Engine::script_key_due() {
  if (!paused_) return true;
  if (!transport_.paused_here()) {
    wake_.wait_for(*lock_, std::chrono::milliseconds(1));
    return false;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!pause_reached_) pause_reached_ = now;
  if (now - *pause_reached_ >= kScriptPauseHold) return true;
  wake_.wait_for(*lock_, kScriptPauseHold - (now - *pause_reached_));
  return false;
}

void Engine::decode_tick() {
  host::SongPtr& song = current_->song;
  carry_position_ = host::position(song.get());
  hvl_quavix_decode_frame(song.get(), carry_.data());
  host::channel_levels(song.get(), carry_levels_);
  carry_tick_ = tick_++;
  carry_count_ = static_cast<int>(current_->fpt);
  carry_used_ = 0;
}

void Engine::produce() {
  if (carry_used_ == carry_count_) {
    if (tick_ >= stop_tick(*current_)) {
      // Gapless: the next file's first frame follows at once.
      if (!start_file(static_cast<int64_t>(current_->index) + 1, +1)) end_stream();
      return;
    }
    decode_tick();
  }
  int n = carry_count_ - carry_used_;
  if (!script_.empty()) n = static_cast<int>(std::min<int64_t>(n, script_.front().frame - head_));
  if (n <= 0) return;
  SlotRing& ring = transport_.ring;
  int16_t* out = ring.next_slot_frames();
  std::memcpy(out, carry_.data() + 2 * static_cast<size_t>(carry_used_), 4 * static_cast<size_t>(n));
  const SongFile& f = *current_;
  const int64_t first = carry_tick_ * f.fpt + carry_used_;  // the song's frame
  const int64_t remaining = f.end.tick * f.fpt - first;      // frames to the end, from the first
  if (!forever_ && remaining - n < f.end.fade_frames) {
    for (int i = 0; i < n; ++i) {
      out[2 * i] = cli::fade_out(out[2 * i], remaining - i, f.end.fade_frames);
      out[2 * i + 1] = cli::fade_out(out[2 * i + 1], remaining - i, f.end.fade_frames);
    }
  }
  // --normalize: after the fade, as quavix-render scales what it writes.
  cli::scale_samples(out, 2 * static_cast<size_t>(n), f.normalizing);
  SlotInfo& info = history_[static_cast<size_t>(ring.write_index()) % history_.size()];
  info.start = head_;
  info.count = n;
  info.file_id = f.id;
  info.subsong = f.subsong;
  info.tick = carry_tick_;
  info.offset = carry_used_;
  info.position = carry_position_;
  info.levels = carry_levels_;
  info.muted = host::muted_channels(f.song.get());
  ring.publish(n);
  head_ += n;
  carry_used_ += n;
}

// Fills the seeker with states of the current song while the ring is full, so that seeks
// anywhere replay at most one spacing of song. The song itself is left as it was.
bool Engine::prewarm_step() {
  if (current_ == nullptr || ended_) return false;
  SongFile& f = *current_;
  const int64_t limit = std::min(stop_tick(f), f.lengths.end_of_play(1) + settings_.plan.cap_ticks);
  if (f.prewarmed + f.seeker.spacing() > limit) return false;
  f.prewarmed += f.seeker.spacing();
  f.seeker.prepare(f.song.get(), f.prewarmed);
  return true;
}

void Engine::evict_files() {
  const SlotRing& ring = transport_.ring;
  const int64_t oldest = ring.released_index();
  const uint64_t keep_from = oldest < ring.write_index() ? history_[static_cast<size_t>(oldest) % history_.size()].file_id
                                                         : (current_ ? current_->id : 0);
  while (files_.size() > 1 && files_.front()->id < keep_from && files_.front().get() != current_) files_.pop_front();
}

std::optional<int64_t> Engine::slot_containing(int64_t frame) const {
  const int64_t write = transport_.ring.write_index();
  const int64_t oldest = std::max<int64_t>(0, write - static_cast<int64_t>(history_.size()) + 1);
  for (int64_t i = write - 1; i >= oldest; --i) {
    const SlotInfo& info = history_[static_cast<size_t>(i) % history_.size()];
    if (frame >= info.start + info.count) return std::nullopt;
    if (frame >= info.start) return i;
  }
  return std::nullopt;
}

Engine::Place Engine::head_place() const {
  Place at;
  at.frame = head_;
  if (current_ == nullptr) return at;
  at.file_id = current_->id;
  at.subsong = current_->subsong;
  at.sample = carry_used_ < carry_count_ ? carry_tick_ * current_->fpt + carry_used_ : tick_ * current_->fpt;
  return at;
}

// The song and the point in it that stream frame `frame` (queued, or the head) holds.
Engine::Place Engine::place_at(int64_t frame) {
  const auto slot = slot_containing(frame);
  if (!slot) return head_place();
  const SlotInfo& info = history_[static_cast<size_t>(*slot) % history_.size()];
  const SongFile* file = find_file(info.file_id);
  if (file == nullptr || file->id != info.file_id) return head_place();
  return {info.file_id, info.subsong, info.tick * file->fpt + info.offset + (frame - info.start), frame};
}

SongFile* Engine::file_at(int64_t frame) {
  const auto slot = slot_containing(frame);
  return slot ? find_file(history_[static_cast<size_t>(*slot) % history_.size()].file_id) : current_;
}

SongFile* Engine::find_file(uint64_t id) {
  for (auto& f : files_)
    if (f->id == id) return f.get();
  return current_;
}

void Engine::announce_if_new() {
  if (current_ == nullptr || ended_ || current_->id == last_announced_) return;
  const SongFile& f = *current_;
  const int64_t ticks = forever_ ? f.lengths.end_of_play(1) : f.end.tick;
  const double seconds = static_cast<double>(ticks * f.fpt) / settings_.rate;
  const bool never_ends = forever_ ? f.lengths.capped_play() == 1 : f.end.at_cap;
  announcements_.push_back({head_, f.id,
                            announcement_line(f.facts.title, base_name(playlist_[f.index].source.label), seconds,
                                              forever_, never_ends, f.end.fade_frames > 0)});
  last_announced_ = f.id;
  if (notify_) notify_();
}

}  // namespace quavix::play
