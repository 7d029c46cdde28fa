// SPDX-License-Identifier: MIT
//
// MPRIS2 on the session bus, so that the desktop's media keys, its sound menu and tools such
// as playerctl see and control the player: play, pause, next, previous, seek, position,
// volume (the gain), looping, and the file heard (title, length, file URL, number in the
// list). Beside it, the hand-off of files from a second player (desktop_bus.h).
//
// Calls are served on a thread of the service's own that only passes commands to the engine
// and reads what it shows; the audio callback never sees any of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "tools/play/desktop_bus.h"
#include "tools/play/engine.h"
#include "tools/play/now_playing.h"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace quavix::play {

class Mpris {
 public:
  // Serves `bus` (which has taken its name) for `engine`; without one, connects to the session
  // bus on its own thread, and without a session bus does nothing at all.
  Mpris(std::unique_ptr<SessionBus> bus, Engine& engine, uint32_t rate);
  ~Mpris();
  Mpris(const Mpris&) = delete;
  Mpris& operator=(const Mpris&) = delete;

  // What is heard now, from the player's loop: the desktop is told what changed.
  void update(const NowPlaying& now, bool finished);

  // The calls the bus makes (public for the C callbacks).
  struct Calls;

 private:
  void serve();
  int64_t frames(int64_t microseconds) const;

  std::unique_ptr<SessionBus> bus_;
  Engine& engine_;
  uint32_t rate_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  unsigned registrations_[3] = {0, 0, 0};
  std::atomic<bool> serving_{false};  // the bus thread has taken the name and answers

  std::mutex mutex_;  // guards shown_ and finished_ (read by the bus thread)
  NowPlaying shown_;
  bool finished_ = false;
  bool announced_ = false;
};

}  // namespace quavix::play
