// SPDX-License-Identifier: MIT
//
// The decoder thread: it walks the playlist, decodes ahead into the transport's ring and
// carries out the commands (keys, and the desktop's through MPRIS). Every command that
// changes what is heard splices the ring at the point the listener has reached (or, for a
// scripted key, at its frame): a seek is exact to the sample, relative to what is heard; file
// and subsong changes start there; a mute, a loop or a separation change re-renders from there
// with the new setting. What a splice needs that takes time (reading and measuring a file,
// measuring a subsong, preparing a seek) is done before it, while the old sound plays on. The
// file-to-file and play-to-play joins are gapless: the next song's first frame follows the
// last frame of the one before; the next file is read and measured ahead.
//
// Files are read with the engine's lock released, so a slow file never holds up the view or
// the keys, and a file that is not a regular file is refused without waiting on it.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "player/host.h"
#include "tools/play/key_script.h"
#include "tools/play/keys.h"
#include "tools/play/now_playing.h"
#include "tools/play/song_file.h"
#include "tools/play/source.h"
#include "tools/play/transport.h"

namespace quavix::play {

struct EngineSettings {
  uint32_t rate = 48000;
  int separation = zumbel::host::kDefaultSeparation;
  std::optional<int> subsong;
  double gain_db = 0;
  bool normalize = false;  // each song scaled to the ReplayGain reference
  PlayPlan plan;
  // Longest the decoder sleeps while the ring is full and the listener is not paused: about a
  // quarter of the device buffer, which the audio callback takes at once.
  std::chrono::milliseconds idle_wait{20};
};

inline constexpr double kGainStep = 1;

// What the engine is asked to do: a key, or the same from the desktop with a value.
struct Command {
  Key key = Key::pause;
  int64_t frames = 0;          // seek_by: signed distance; seek_to: place in the file
  std::vector<Source> files;   // open / enqueue
  double value = 0;            // set_gain: decibels
};

class Engine {
 public:
  Engine(std::vector<Source> playlist, EngineSettings settings, Transport& transport,
         std::vector<ScriptedKey> script = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void start();  // starts the decoder thread
  void stop();   // stops and joins it

  // Called (from the decoder thread) when there is something new to show or tell: an error,
  // a file begun, a command carried out. Set before start().
  void set_notify(std::function<void()> notify) { notify_ = std::move(notify); }

  // Queues a command given now; it takes effect where the listener is.
  void press(Key key) { command({key, 0, {}, 0}); }
  void command(Command command);

  // At least `slots` slots (or the whole ring) are queued, enough to start the device, or
  // nothing can be played at all.
  bool ready(int slots);
  // The stream has ended (last file over, or quit) and all of it has been played.
  bool finished();
  // The listener has reached a pause.
  bool paused_here();

  NowPlaying now_playing();
  // Lines "TITLE (LENGTH)" for files whose first frame has been played since the last call.
  std::vector<std::string> take_announcements();
  // Error lines (without the program name) since the last call.
  std::vector<std::string> take_errors();
  bool had_errors();

 private:
  struct SlotInfo;
  struct Place;
  struct Entry {
    Source source;
    bool failed = false;
  };

  // engine.cpp: the thread, decoding, and what the other threads ask.
  void run(std::unique_lock<std::mutex>& lock);
  void produce();
  void decode_tick();
  bool prewarm_step();
  bool preload_step();
  void evict_files();
  bool script_key_due();
  std::optional<Command> next_command();
  void announce_if_new();
  void report(std::string error);
  SongFile* find_file(uint64_t id);
  SongFile* file_at(int64_t frame);
  std::optional<int64_t> slot_containing(int64_t frame) const;
  Place head_place() const;
  Place place_at(int64_t frame);
  // The tick at which the file stops (in ticks: never multiplied).
  int64_t stop_tick(const SongFile& file) const { return forever_ ? INT64_MAX : file.end.tick; }

  // song_loading.cpp: the playlist's files.
  std::optional<size_t> playable(int64_t index, int direction) const;
  Loaded load_entry(size_t index);
  bool read_ahead(size_t index);
  bool start_file(int64_t index, int direction);
  void end_stream();
  size_t insert_files(size_t position, std::vector<Source> files);

  // engine_splice.cpp: commands.
  void handle(const Command& command, int64_t cut);
  void prepare(const Command& command, const Place& at);
  void splice(const Command& command, int64_t cut);
  int64_t seek_target(const Command& command, int64_t sample) const;
  void reposition(SongFile& file, int subsong, int64_t sample);

  std::vector<Entry> playlist_;
  const EngineSettings settings_;
  Transport& transport_;
  std::deque<ScriptedKey> script_;
  std::function<void()> notify_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::unique_lock<std::mutex>* lock_ = nullptr;  // the decoder's hold on mutex_, released to read files
  std::thread thread_;
  bool stop_ = false;
  // Commands have a lock of their own: the decoder holds mutex_ through runs of work (filling
  // the ring, pre-seeking), and picks up a command between any two pieces.
  std::mutex commands_mutex_;
  std::deque<Command> commands_;

  std::deque<std::unique_ptr<SongFile>> files_;  // loaded files whose audio may still be queued
  std::deque<std::unique_ptr<SongFile>> ahead_;  // read ahead, not started (the next file, say)
  SongFile* current_ = nullptr;                  // the file being decoded
  uint64_t next_file_id_ = 1;

  // The decoding head: the next tick of the current file and the frames of the last tick
  // not yet queued.
  int64_t tick_ = 0;
  std::vector<int16_t> carry_;
  int carry_count_ = 0;
  int carry_used_ = 0;
  int64_t carry_tick_ = 0;
  zumbel::host::Position carry_position_;
  std::array<uint8_t, kMaxChannels> carry_levels_{};
  int64_t head_ = 0;         // stream frame of the next frame queued
  int64_t last_splice_ = 0;  // stream frame where the last splice put new material
  bool ended_ = false;

  std::vector<SlotInfo> history_;  // what each queued slot holds, by slot index

  bool forever_;
  bool paused_ = false;
  double gain_db_;
  int selected_ = 0;
  int separation_;
  uint64_t seeks_ = 0;  // seeks carried out, for the desktop's "seeked"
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

// "TITLE (M:SS)" as the player prints it for a file; the file name stands in for an empty
// title. `capped`: the song does not end by --max-seconds and is cut there, `faded` with a fade.
std::string announcement_line(const std::string& title, const std::string& file_name, double seconds, bool forever,
                              bool capped, bool faded);

}  // namespace quavix::play
