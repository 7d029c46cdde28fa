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
class AudioSystem {
 public:
  AudioSystem();
  ~AudioSystem();
  AudioSystem(const AudioSystem&) = delete;
  AudioSystem& operator=(const AudioSystem&) = delete;

  const std::string& error() const { return error_; }
  std::string driver() const;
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

  // Opens the device (the default one when none is named) paused, asking for `rate`; with
  // `exact` SDL converts to whatever the device wants, otherwise the device's own rate is
  // taken. Returns the error, or empty; rate() then tells the rate the transport must carry.
  std::string open(const std::optional<std::string>& device, unsigned rate, bool exact, Transport& transport);
  unsigned rate() const { return rate_; }
  void start();
  void close();

 private:
  uint32_t id_ = 0;
  unsigned rate_ = 0;
};

// The device buffer: the largest power of two of frames not over 47 ms (2048 at 44100 and
// 48000 Hz). SDL asks the sound server for one buffer of latency, so this is at once the
// slack a busy machine has before the server runs dry and the longest a pause, a resume
// or a quit takes to be heard.
uint16_t device_buffer_frames(unsigned rate);

}  // namespace quavix::play
