// SPDX-License-Identifier: MIT
//
// The player's main loop: the terminal (keys, the full-screen view or one line per file),
// signals, the sound device (started once enough is decoded, watched, and opened again when
// the sound server goes away) and the desktop's view of it. It sleeps until something
// happens: a key, a signal, the engine's news, or the next frame of a moving view.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tools/play/audio_device.h"
#include "tools/play/engine.h"
#include "tools/play/keys.h"
#include "tools/play/options.h"
#include "tools/play/terminal.h"
#include "tools/play/transport.h"

namespace quavix::play {

class Mpris;

// A pipe that wakes the loop from other threads (the engine's news, the desktop's commands).
class WakePipe {
 public:
  WakePipe();
  ~WakePipe();
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  void wake() const;  // safe from any thread; never blocks
  void drain() const;
  int fd() const { return read_fd_; }

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

struct PlayerParts {
  const Options& options;
  Engine& engine;
  Transport& transport;
  AudioSystem& audio;
  AudioDevice& device;
  Mpris* mpris = nullptr;  // none without a session bus
  const WakePipe& wake;
  int key_input = -1;      // the terminal keys come from, or -1
  int start_slots = 8;     // queued before the device starts
};

// How the loop ended.
struct PlayerEnd {
  int signal = 0;            // the signal that ended it, or 0
  bool device_gone = false;  // the sound device went away for good
};

class Player {
 public:
  explicit Player(PlayerParts parts) : p_(parts) {}

  // Runs until the playlist is over, a quit key, a signal, or the device is gone for good.
  PlayerEnd run(std::vector<std::string> early_errors);
  // Errors shown in the view while it ran, to be printed once it is gone.
  const std::vector<std::string>& kept_errors() const { return kept_errors_; }
  bool had_errors() const { return had_errors_; }

 private:
  bool handle_signals();
  void read_keys();
  void press(const std::vector<Key>& keys);
  void error(std::string line);
  void note(std::string line);
  void show();
  bool watch_device();
  int timeout_ms() const;

  PlayerParts p_;
  Terminal terminal_;
  SignalEvents signals_;
  KeyDecoder decoder_;
  bool view_ = false;
  bool keys_ = false;
  bool utf8_ = false;
  bool quitting_ = false;
  bool started_ = false;
  bool paused_ = false;  // the listener is at a pause: nothing moves
  PlayerEnd end_;
  std::chrono::steady_clock::time_point since_escape_;
  std::optional<std::chrono::steady_clock::time_point> drained_since_;
  std::optional<std::chrono::steady_clock::time_point> lost_since_;
  std::chrono::steady_clock::time_point next_attempt_;
  std::string status_;
  std::vector<std::string> last_drawn_;
  std::vector<std::string> kept_errors_;
  bool had_errors_ = false;
};

}  // namespace quavix::play
