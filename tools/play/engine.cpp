// SPDX-License-Identifier: MIT
#include "tools/play/engine.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "tools/demo-tune/demo_module.h"
#include "tools/play/text.h"

namespace quavix::play {

namespace host = zumbel::host;

namespace {

// Slots a key press leaves in place ahead of the listener, so that the work behind it (a
// seek replays up to ten seconds of song) is done before the ring runs dry. Pauses and quits
// splice at once.
constexpr int64_t kLeadSlots = 2;

// How long a scripted pause is held before the script goes on.
constexpr auto kScriptPauseHold = std::chrono::milliseconds(100);

// Slot descriptions kept: more than the ring holds, so a key press finds the slot the
// listener is in even when the consumer has moved on a little.
constexpr int kHistoryFactor = 4;

std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string announcement_line(const std::string& title, const std::string& file_name, double seconds, bool forever,
                              bool capped) {
  std::string line = display_text(title, true);
  if (line.empty()) line = file_name;
  line += " (" + format_time(seconds);
  if (forever) {
    line += ", looping";
  } else if (capped) {
    line += ", never ends: stops at the cap";
  }
  return line + ")";
}

struct Engine::LoadedFile {
  uint64_t id = 0;
  size_t index = 0;
  host::SongPtr song;
  host::Seeker seeker;
  host::Facts facts;
  int64_t fpt = 0;  // frames per decode call
  int subsong = 0;
  int64_t play1 = 0;  // ticks of the first play
  int64_t play2 = 0;  // ticks of the first two plays
  int64_t total = 0;  // ticks of all plays (when not looping forever)
  bool capped = false;
  bool play1_ends = false, all_ends = false;  // within the safety cap
  int64_t prewarmed = 0;  // the seeker has states up to this tick
};

struct Engine::SlotInfo {
  int64_t start = 0;  // stream frame of the slot's first frame
  int count = 0;
  uint64_t file_id = 0;
  int subsong = 0;
  int64_t tick = 0;  // decode call the slot's frames come from, counted from the subsong's start
  int offset = 0;    // first frame within that call
  host::Position position;
  std::array<uint8_t, kMaxChannels> levels{};
  uint32_t muted = 0;
};

// A point of the stream: which song, and how far into it.
struct Engine::Place {
  uint64_t file_id = 0;
  int subsong = 0;
  int64_t sample = 0;  // frames since the subsong's start
  int64_t frame = 0;   // stream frame
};

Engine::Engine(std::vector<Source> playlist, EngineSettings settings, Transport& transport,
               std::vector<ScriptedKey> script)
    : playlist_(std::move(playlist)),
      settings_(settings),
      transport_(transport),
      script_(script.begin(), script.end()),
      carry_(2 * static_cast<size_t>(transport.ring.frames_per_slot())),
      history_(static_cast<size_t>(kHistoryFactor * transport.ring.slots())),
      forever_(settings.loops == 0),
      gain_db_(settings.gain_db) {
  transport_.gain.store(gain_factor(gain_db_));
}

Engine::~Engine() { stop(); }

void Engine::start() {
  host::ensure_initialised();
  thread_ = std::thread([this] { run(); });
}

void Engine::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Engine::press(Key key) {
  {
    std::lock_guard lock(keys_mutex_);
    keys_.push_back(key);
  }
  // Under mutex_, so that the decoder cannot be between looking for keys and waiting.
  std::lock_guard lock(mutex_);
  wake_.notify_all();
}

bool Engine::ready() {
  std::lock_guard lock(mutex_);
  return ended_ || transport_.ring.write_index() >= std::min(8, transport_.ring.slots());
}

bool Engine::finished() {
  std::lock_guard lock(mutex_);
  return ended_ && transport_.at_end();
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

void Engine::run() {
  std::unique_lock lock(mutex_);
  if (!start_file(0, +1)) end_stream();
  while (!stop_) {
    if (const std::optional<Key> key = next_key()) {
      handle(*key, transport_.ring.played());
      continue;
    }
    if (!script_.empty() && script_.front().frame <= head_) {
      if (script_key_due(lock)) {
        const ScriptedKey key = script_.front();
        script_.pop_front();
        handle(key.key, head_);
      }
      continue;
    }
    if (!ended_ && transport_.ring.has_room()) {
      produce();
      continue;
    }
    evict_files();
    if (prewarm_step()) continue;
    wake_.wait_for(lock, std::chrono::milliseconds(4));
  }
}

std::optional<Key> Engine::next_key() {
  std::lock_guard lock(keys_mutex_);
  if (keys_.empty()) return std::nullopt;
  const Key key = keys_.front();
  keys_.pop_front();
  return key;
}

// A scripted key waits while a scripted pause has not been reached and held.
bool Engine::script_key_due(std::unique_lock<std::mutex>& lock) {
  if (!paused_) return true;
  if (!transport_.paused_here()) {
    wake_.wait_for(lock, std::chrono::milliseconds(1));
    return false;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!pause_reached_) pause_reached_ = now;
  if (now - *pause_reached_ >= kScriptPauseHold) return true;
  wake_.wait_for(lock, kScriptPauseHold - (now - *pause_reached_));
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
    if (!forever_ && tick_ >= current_->total) {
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
  std::memcpy(ring.next_slot_frames(), carry_.data() + 2 * static_cast<size_t>(carry_used_), 4 * static_cast<size_t>(n));
  SlotInfo& info = history_[static_cast<size_t>(ring.write_index()) % history_.size()];
  info.start = head_;
  info.count = n;
  info.file_id = current_->id;
  info.subsong = current_->subsong;
  info.tick = carry_tick_;
  info.offset = carry_used_;
  info.position = carry_position_;
  info.levels = carry_levels_;
  info.muted = host::muted_channels(current_->song.get());
  ring.publish(n);
  head_ += n;
  carry_used_ += n;
}

// Fills the seeker with states of the current song while the ring is full, so that seeks
// anywhere replay at most one spacing of song. The song itself is left as it was.
bool Engine::prewarm_step() {
  if (current_ == nullptr || ended_) return false;
  LoadedFile& f = *current_;
  const int64_t limit = forever_ ? kSafetyCapFrames : std::min(f.total, kSafetyCapFrames);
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

Engine::LoadedFile* Engine::file_at(int64_t frame) {
  const auto slot = slot_containing(frame);
  return slot ? find_file(history_[static_cast<size_t>(*slot) % history_.size()].file_id) : current_;
}

Engine::LoadedFile* Engine::find_file(uint64_t id) {
  for (auto& f : files_)
    if (f->id == id) return f.get();
  return current_;
}

void Engine::handle(Key key, int64_t cut) {
  switch (key) {
    case Key::pause:
      paused_ = !paused_;
      pause_reached_.reset();
      // A change pressed a moment ago is still ahead of the listener: pausing where it starts
      // keeps it from being hidden behind the pause.
      transport_.pause_at.store(paused_ ? std::max(cut, last_splice_) : kNever, std::memory_order_release);
      return;
    case Key::gain_up:
    case Key::gain_down:
      gain_db_ = std::clamp(gain_db_ + (key == Key::gain_up ? kGainStep : -kGainStep), -60.0, 20.0);
      transport_.gain.store(gain_factor(gain_db_), std::memory_order_relaxed);
      return;
    case Key::channel_up:
      selected_ = std::max(0, selected_ - 1);
      return;
    case Key::channel_down:
      if (const LoadedFile* file = file_at(cut)) selected_ = std::min(selected_ + 1, file->facts.channels - 1);
      return;
    default:
      if (!ended_ || cut < head_ || key == Key::previous_file) splice(key, cut);
      return;
  }
}

void Engine::splice(Key key, int64_t cut) {
  SlotRing& ring = transport_.ring;
  const int64_t lead = key == Key::quit || paused_ ? 0 : kLeadSlots;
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
    const LoadedFile* file = find_file(info.file_id);
    at = {info.file_id, info.subsong, info.tick * file->fpt + info.offset + (frame - info.start), frame};
  }
  ring.splice_at(at_slot);
  head_ = at.frame;
  last_splice_ = at.frame;
  ended_ = false;
  transport_.end_frame.store(kNever, std::memory_order_release);
  while (!announcements_.empty() && announcements_.back().frame >= head_) announcements_.pop_back();
  last_announced_ = announcements_.empty() ? last_printed_ : announcements_.back().file_id;

  LoadedFile* file = find_file(at.file_id);
  switch (key) {
    case Key::quit:
      end_stream();
      break;
    case Key::seek_forward:
    case Key::seek_back: {
      const auto step = static_cast<int64_t>(kSeekSeconds * settings_.rate);
      reposition(*file, at.subsong, std::max<int64_t>(0, at.sample + (key == Key::seek_forward ? step : -step)));
      break;
    }
    case Key::next_file:
      if (!start_file(static_cast<int64_t>(file->index) + 1, +1)) end_stream();
      break;
    case Key::previous_file:
      if (!start_file(static_cast<int64_t>(file->index) - 1, -1) && !start_file(static_cast<int64_t>(file->index), +1))
        end_stream();
      break;
    case Key::next_subsong:
    case Key::previous_subsong: {
      const int count = static_cast<int>(file->facts.subsong_starts.size()) + 1;
      const int subsong = (at.subsong + (key == Key::next_subsong ? 1 : count - 1)) % count;
      reposition(*file, subsong, subsong != at.subsong ? 0 : at.sample);
      break;
    }
    case Key::loop:
      forever_ = !forever_;
      file->capped = !(forever_ ? file->play1_ends : file->all_ends);
      reposition(*file, at.subsong, at.sample);
      break;
    case Key::mute:
      if (selected_ < file->facts.channels) {
        host::set_muted_channels(file->song.get(), host::muted_channels(file->song.get()) ^ (uint32_t{1} << selected_));
      }
      reposition(*file, at.subsong, at.sample);
      break;
    default:
      break;
  }
  announce_if_new();
  // The first new slot goes in before the consumer may go on, so it finds no gap.
  if (!ended_ && ring.has_room()) produce();
  ring.end_splice();
}

// Puts the decoding head at `sample` frames into `subsong` of `file`, exactly as a play from
// the subsong's start would have it there.
void Engine::reposition(LoadedFile& file, int subsong, int64_t sample) {
  current_ = &file;
  if (file.subsong != subsong) {
    file.seeker.start(file.song.get(), subsong);
    file.subsong = subsong;
    file.prewarmed = 0;
    measure(file);
  }
  selected_ = std::min(selected_, file.facts.channels - 1);
  if (!forever_ && sample >= file.total * file.fpt) {
    if (!start_file(static_cast<int64_t>(file.index) + 1, +1)) end_stream();
    return;
  }
  file.seeker.seek(file.song.get(), sample / file.fpt);
  tick_ = sample / file.fpt;
  decode_tick();
  carry_used_ = static_cast<int>(sample % file.fpt);
}

void Engine::measure(LoadedFile& f) {
  hvl_song* song = f.song.get();
  const host::Length one = host::song_length(song, f.subsong, 1, kSafetyCapFrames);
  const host::Length two = host::song_length(song, f.subsong, 2, kSafetyCapFrames);
  const host::Length all = settings_.loops <= 1   ? one
                           : settings_.loops == 2 ? two
                                                  : host::song_length(song, f.subsong, settings_.loops, kSafetyCapFrames);
  f.play1 = one.frames;
  f.play2 = two.frames;
  f.total = all.frames;
  f.play1_ends = one.ends;
  f.all_ends = all.ends;
  // A looping song that never ends on its own: its first play stands for its length.
  f.capped = !(forever_ ? one : all).ends;
}

std::unique_ptr<Engine::LoadedFile> Engine::load(size_t index, std::string& error) {
  const Source& source = playlist_[index];
  std::vector<uint8_t> bytes;
  if (source.path.empty()) {
    bytes.assign(demo::kDemoModule, demo::kDemoModule + demo::kDemoModuleSize);
  } else {
    host::ModuleFile file = host::read_module_file(source.path);
    if (!file.error.empty()) {
      error = source.label + ": " + file.error;
      return nullptr;
    }
    bytes = std::move(file.bytes);
  }
  host::ParseResult parsed = host::parse(bytes, settings_.rate, settings_.separation);
  if (!parsed.song) {
    error = source.label + ": " + host::refusal_text(parsed);
    return nullptr;
  }
  auto f = std::make_unique<LoadedFile>();
  f->id = next_file_id_++;
  f->index = index;
  f->song = std::move(parsed.song);
  f->facts = host::facts(f->song.get());
  f->fpt = hvl_quavix_frames_per_tick(f->song.get());
  f->subsong = settings_.subsong.value_or(0);
  if (!f->seeker.start(f->song.get(), f->subsong)) {
    const size_t count = f->facts.subsong_starts.size();
    error = source.label + ": there is no subsong " + std::to_string(f->subsong) + " (" +
            (count == 0 ? std::string("it has only the main song, 0") : "subsongs are 0.." + std::to_string(count)) + ")";
    return nullptr;
  }
  measure(*f);
  return f;
}

bool Engine::start_file(int64_t index, int direction) {
  for (; index >= 0 && index < static_cast<int64_t>(playlist_.size()); index += direction) {
    const auto i = static_cast<size_t>(index);
    if (failed_.count(i)) continue;
    std::string error;
    std::unique_ptr<LoadedFile> f = load(i, error);
    if (!f) {
      failed_.insert(i);
      errors_.push_back(error);
      had_errors_ = true;
      continue;
    }
    files_.push_back(std::move(f));
    current_ = files_.back().get();
    tick_ = 0;
    carry_count_ = carry_used_ = 0;
    selected_ = std::min(selected_, current_->facts.channels - 1);
    announce_if_new();
    return true;
  }
  return false;
}

void Engine::end_stream() {
  ended_ = true;
  transport_.end_frame.store(head_, std::memory_order_release);
}

void Engine::announce_if_new() {
  if (current_ == nullptr || ended_ || current_->id == last_announced_) return;
  const LoadedFile& f = *current_;
  const int64_t ticks = forever_ ? f.play1 : f.total;
  const double seconds = static_cast<double>(ticks * f.fpt) / settings_.rate;
  announcements_.push_back({head_, f.id,
                            announcement_line(f.facts.title, base_name(playlist_[f.index].label), seconds, forever_,
                                              f.capped)});
  last_announced_ = f.id;
}

NowPlaying Engine::now_playing() {
  std::lock_guard lock(mutex_);
  NowPlaying now;
  const SlotRing& ring = transport_.ring;
  const int64_t played = ring.played();
  std::optional<int64_t> slot = slot_containing(played);
  if (!slot && played >= head_ && ring.write_index() > 0) slot = ring.write_index() - 1;
  const SlotInfo* info = slot ? &history_[static_cast<size_t>(*slot) % history_.size()] : nullptr;
  const LoadedFile* f = info ? find_file(info->file_id) : current_;
  if (f == nullptr || (info && f->id != info->file_id)) info = nullptr;
  if (f == nullptr) return now;
  now.valid = true;
  now.file_number = f->index + 1;
  now.file_count = playlist_.size();
  now.file_name = base_name(playlist_[f->index].label);
  now.title = f->facts.title;
  now.format = f->facts.format;
  now.version = f->facts.version;
  now.channels = std::min(f->facts.channels, kMaxChannels);
  now.subsongs = static_cast<int>(f->facts.subsong_starts.size());
  now.positions = f->facts.positions;
  now.rows_per_track = f->facts.rows_per_track;
  int64_t sample = 0;
  if (info) {
    now.subsong = info->subsong;
    now.position = info->position;
    now.levels = info->levels;
    now.muted = info->muted;
    sample = info->tick * f->fpt + info->offset + std::min<int64_t>(std::max<int64_t>(played - info->start, 0), info->count);
  } else {
    now.subsong = f->subsong;
    now.muted = host::muted_channels(f->song.get());
  }
  const int64_t play1 = f->play1 * f->fpt;
  const int64_t loop = (f->play2 - f->play1) * f->fpt;
  const int play = sample < play1 || loop <= 0 ? 1 : 2 + static_cast<int>((sample - play1) / loop);
  now.forever = forever_;
  now.capped = f->capped;
  now.plays = settings_.loops > 0 ? settings_.loops : 1;
  now.play = forever_ ? play : std::min(play, now.plays);
  if (forever_) {
    // Looping for ever: the time within the song, as the song's own time line has it.
    const int64_t within = sample < play1 || loop <= 0 ? sample : play1 - loop + (sample - play1) % loop;
    now.elapsed = static_cast<double>(within) / settings_.rate;
    now.total = static_cast<double>(play1) / settings_.rate;
  } else {
    now.elapsed = static_cast<double>(sample) / settings_.rate;
    now.total = static_cast<double>(f->total * f->fpt) / settings_.rate;
  }
  now.selected = selected_;
  now.paused = paused_;
  now.gain_db = gain_db_;
  return now;
}

}  // namespace quavix::play
