// SPDX-License-Identifier: MIT
//
// The decoder thread: it walks the playlist, decodes ahead into the transport's ring and
// carries out the keys. Every key that changes what is heard splices the ring at the point
// the listener has reached (or, for a scripted key, at its frame): a seek is exact to the
// sample, relative to what is heard; file and subsong changes start there; a mute or a loop
// change re-renders from there with the new setting. The file-to-file and play-to-play
// joins are gapless: the next song's first frame follows the last frame of the one before.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "player/host.h"
#include "tools/play/key_script.h"
#include "tools/play/keys.h"
#include "tools/play/now_playing.h"
#include "tools/play/transport.h"

namespace quavix::play {

struct Source {
  std::string path;   // empty: the built-in demo tune
  std::string label;  // how messages name it
};

struct EngineSettings {
  uint32_t rate = 48000;
  int separation = 2;
  int loops = 1;  // 0: forever
  std::optional<int> subsong;
  double gain_db = 0;
};

// Songs that never end play this long before the next file, as quavix-render renders them.
inline constexpr int64_t kSafetyCapFrames = int64_t{20} * 60 * zumbel::host::kFramesPerSecond;
inline constexpr double kSeekSeconds = 10;
inline constexpr double kGainStep = 1;

class Engine {
 public:
  Engine(std::vector<Source> playlist, EngineSettings settings, Transport& transport,
         std::vector<ScriptedKey> script = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void start();  // starts the decoder thread
  void stop();   // stops and joins it

  // Queues a key pressed now; it takes effect where the listener is.
  void press(Key key);

  // Enough is queued to start the device (or nothing can be played at all).
  bool ready();
  // The stream has ended (last file over, or quit) and all of it has been played.
  bool finished();

  NowPlaying now_playing();
  // Lines "TITLE (LENGTH)" for files whose first frame has been played since the last call.
  std::vector<std::string> take_announcements();
  // Error lines (without the program name) since the last call.
  std::vector<std::string> take_errors();
  bool had_errors();

 private:
  struct LoadedFile;
  struct SlotInfo;
  struct Place;

  void run();
  void produce();
  void decode_tick();
  bool prewarm_step();
  void evict_files();
  bool script_key_due(std::unique_lock<std::mutex>& lock);
  void handle(Key key, int64_t cut);
  void splice(Key key, int64_t cut);
  void reposition(LoadedFile& file, int subsong, int64_t sample);
  bool start_file(int64_t index, int direction);
  void end_stream();
  void measure(LoadedFile& file);
  std::unique_ptr<LoadedFile> load(size_t index, std::string& error);
  LoadedFile* find_file(uint64_t id);
  LoadedFile* file_at(int64_t frame);
  std::optional<int64_t> slot_containing(int64_t frame) const;
  Place head_place() const;
  std::optional<Key> next_key();
  void announce_if_new();

  const std::vector<Source> playlist_;
  const EngineSettings settings_;
  Transport& transport_;
  std::deque<ScriptedKey> script_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  bool stop_ = false;
  // Keys have a lock of their own: the decoder holds mutex_ through long runs of work (filling
  // the ring, measuring a new song, pre-seeking), and picks up a key between any two pieces.
  std::mutex keys_mutex_;
  std::deque<Key> keys_;

  std::deque<std::unique_ptr<LoadedFile>> files_;  // loaded files whose audio may still be queued
  LoadedFile* current_ = nullptr;                   // the file being decoded
  uint64_t next_file_id_ = 1;
  std::set<size_t> failed_;  // playlist entries that could not be loaded

  // The decoding head: the next tick of the current file and the frames of the last tick
  // not yet queued.
  int64_t tick_ = 0;
  std::vector<int16_t> carry_;
  int carry_count_ = 0;
  int carry_used_ = 0;
  int64_t carry_tick_ = 0;
  zumbel::host::Position carry_position_;
  std::array<uint8_t, kMaxChannels> carry_levels_{};
  int64_t head_ = 0;  // stream frame of the next frame queued
  int64_t last_splice_ = 0;  // stream frame where the last splice put new material
  bool ended_ = false;

  std::vector<SlotInfo> history_;  // what each queued slot holds, by slot index

  bool forever_;
  bool paused_ = false;
  double gain_db_;
  int selected_ = 0;
  std::optional<std::chrono::steady_clock::time_point> pause_reached_;

  struct Announcement {
    int64_t frame;
    uint64_t file_id;
    std::string line;
  };
  std::deque<Announcement> announcements_;
  uint64_t last_announced_ = 0;  // file of the last announcement made
  uint64_t last_printed_ = 0;    // file of the last announcement taken
  std::vector<std::string> errors_;
  bool had_errors_ = false;
};

// "TITLE (M:SS)" as the player prints it for a file; the file name stands in for an empty title.
std::string announcement_line(const std::string& title, const std::string& file_name, double seconds, bool forever,
                              bool capped);

}  // namespace quavix::play
