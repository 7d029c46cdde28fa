// SPDX-License-Identifier: MIT
//
// The sound card through SDL: the output devices, their rates, and a device that pulls its
// audio from a transport in SDL's callback.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/play/transport.h"

namespace quavix::play {

// SDL's audio subsystem for the life of the object. error() is non-empty when it failed.
// ALSA's own messages (a machine without a sound card prints eight lines while SDL looks for
// one) are silenced: SDL's error says what went wrong in one line.
class AudioSystem {
 public:
  AudioSystem();
  ~AudioSystem();
  AudioSystem(const AudioSystem&) = delete;
  AudioSystem& operator=(const AudioSystem&) = delete;

  const std::string& error() const { return error_; }
  // Starts SDL's audio afresh (after the sound server went away): it connects again.
  bool restart();
  std::string driver() const;
  // The driver was chosen by SDL_AUDIODRIVER rather than found.
  static bool driver_chosen();
  std::vector<std::string> output_devices() const;
  // The rate the device (the default one when none is named) plays at, when it says.
  std::optional<unsigned> native_rate(const std::optional<std::string>& device) const;

 private:
  std::string error_;
};

class AudioDevice {
 public:
  AudioDevice() = default;
  ~AudioDevice() { close(); }
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;

  // Opens the device (the default one when none is named) paused, asking for `rate` and a
  // buffer of `buffer_ms`; with `exact` SDL converts to whatever the device wants, otherwise
  // the device's own rate is taken. Returns the error, or empty; rate() then tells the rate
  // the transport must carry, buffer_frames() the buffer SDL settled on.
  std::string open(const std::optional<std::string>& device, unsigned rate, bool exact, int buffer_ms,
                   Transport& transport);
  unsigned rate() const { return rate_; }
  int buffer_frames() const { return buffer_frames_; }
  void start();
  // The device stopped by itself: the sound server or the card went away.
  bool lost() const;
  void close();

 private:
  uint32_t id_ = 0;
  unsigned rate_ = 0;
  int buffer_frames_ = 0;
};

// The device buffer of `ms` milliseconds at `rate`, in frames (at most SDL's 65535). SDL asks
// the sound server for one buffer of latency, so this is at once the slack a busy machine has
// before the server runs dry and about the longest a pause, a resume or a quit takes to be
// heard. Measured with PulseAudio on a two-core machine at a load of 14 to 17 (two busy loops
// and other builds), player and server at normal priority, over a minute each: 46 ms ran dry
// 122 times, 100 ms 21 times, 150 ms 7 times, 200 ms twice.
uint16_t device_buffer_frames(unsigned rate, int ms);

}  // namespace quavix::play
