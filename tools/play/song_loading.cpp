// SPDX-License-Identifier: MIT
//
// The engine's files: starting the playlist's entries, reading the next one ahead, and
// entries added while playing (from the desktop).
#include <algorithm>

#include "tools/play/engine.h"
#include "tools/play/engine_parts.h"

namespace quavix::play {

namespace host = zumbel::host;

namespace {

// Files read ahead but not started, kept for the commands that may want them.
constexpr size_t kMostAhead = 3;

// Runs `work` with the lock released: for reading, parsing and measuring a file that no other
// thread can see yet.
template <typename Work>
auto unlocked(std::unique_lock<std::mutex>* lock, Work&& work) {
  if (lock != nullptr) lock->unlock();
  auto result = work();
  if (lock != nullptr) lock->lock();
  return result;
}

}  // namespace

std::optional<size_t> Engine::playable(int64_t index, int direction) const {
  for (; index >= 0 && index < static_cast<int64_t>(playlist_.size()); index += direction)
    if (!playlist_[static_cast<size_t>(index)].failed) return static_cast<size_t>(index);
  return std::nullopt;
}

Loaded Engine::load_entry(size_t index) {
  for (auto it = ahead_.begin(); it != ahead_.end(); ++it) {
    if ((*it)->index != index) continue;
    Loaded found{std::move(*it), {}};
    ahead_.erase(it);
    return found;
  }
  // The bytes of a file still loaded serve again (the previous file, say).
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  for (const auto& f : files_)
    if (f->index == index) bytes = f->bytes;
  const Source source = playlist_[index].source;
  const PlayPlan plan = settings_.plan;
  const int separation = separation_;
  Loaded loaded = unlocked(lock_, [&]() -> Loaded {
    if (!bytes) {
      host::ModuleFile file = read_source(source);
      if (!file.error.empty()) return {nullptr, source.label + ": " + file.error};
      bytes = std::make_shared<const std::vector<uint8_t>>(std::move(file.bytes));
    }
    return load_song(source, bytes, settings_.rate, separation, settings_.subsong, plan, settings_.normalize);
  });
  if (loaded.file) loaded.file->index = index;
  return loaded;
}

bool Engine::read_ahead(size_t index) {
  for (const auto& f : ahead_)
    if (f->index == index) return false;
  Loaded loaded = load_entry(index);
  if (!loaded.file) {
    playlist_[index].failed = true;
    report(std::move(loaded.error));
    return true;
  }
  if (ahead_.size() == kMostAhead) ahead_.pop_front();
  ahead_.push_back(std::move(loaded.file));
  return true;
}

bool Engine::preload_step() {
  if (current_ == nullptr || ended_) return false;
  const std::optional<size_t> next = playable(static_cast<int64_t>(current_->index) + 1, +1);
  return next && read_ahead(*next);
}

bool Engine::start_file(int64_t index, int direction) {
  while (const std::optional<size_t> i = playable(index, direction)) {
    Loaded loaded = load_entry(*i);
    if (!loaded.file) {
      playlist_[*i].failed = true;
      report(std::move(loaded.error));
      index = static_cast<int64_t>(*i) + direction;
      continue;
    }
    SongFile& f = *loaded.file;
    f.id = next_file_id_++;
    // Read ahead before a separation key: the file follows the key.
    if (f.separation != separation_ && f.facts.format == host::Format::ahx)
      reparse(f, settings_.rate, separation_, 0, settings_.normalize);
    files_.push_back(std::move(loaded.file));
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

size_t Engine::insert_files(size_t position, std::vector<Source> files) {
  position = std::min(position, playlist_.size());
  const size_t n = files.size();
  std::vector<Entry> entries;
  for (Source& s : files) entries.push_back({std::move(s), false});
  playlist_.insert(playlist_.begin() + static_cast<std::ptrdiff_t>(position), std::make_move_iterator(entries.begin()),
                   std::make_move_iterator(entries.end()));
  for (auto& f : files_)
    if (f->index >= position) f->index += n;
  for (auto& f : ahead_)
    if (f->index >= position) f->index += n;
  return position;
}

}  // namespace quavix::play
