// SPDX-License-Identifier: MIT
#include "tools/play/audio_device.h"

#include <pthread.h>
#include <sched.h>

#include <SDL.h>

#include <algorithm>

namespace quavix::play {
namespace {

// The callback copies from the ring and nothing more, so it can safely run at real-time
// priority, where other work on a loaded machine delays it less. Only where the system allows
// it (as root, or with an RLIMIT_RTPRIO); otherwise the thread stays as SDL made it (SDL asks
// RealtimeKit for the same, see AudioSystem).
void raise_callback_priority() {
  sched_param param{};
  param.sched_priority = std::min(10, sched_get_priority_max(SCHED_FIFO));
#ifdef SCHED_RESET_ON_FORK
  // A process forked from this thread starts at normal priority again.
  pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &param);
#else
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
#endif
}

void callback(void* userdata, Uint8* stream, int length) {
  auto* transport = static_cast<Transport*>(userdata);
  if (!transport->callback_started.exchange(true, std::memory_order_relaxed)) raise_callback_priority();
  transport->fill(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(length) / 4);
}

}  // namespace

uint16_t device_buffer_frames(unsigned rate) {
  unsigned frames = 64;
  while (frames * 2 * 1000 <= rate * 47 && frames < 16384) frames *= 2;
  return static_cast<uint16_t>(frames);
}

AudioSystem::AudioSystem() {
  // The player handles its own signals; SDL must not turn Ctrl-C into an event nobody reads.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The callback only copies from the ring, so it may run at real-time priority where the
  // system allows (through RealtimeKit on a desktop).
  SDL_SetHint(SDL_HINT_THREAD_FORCE_REALTIME_TIME_CRITICAL, "1");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "quavix-play");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Module playback");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) error_ = SDL_GetError();
}

AudioSystem::~AudioSystem() {
  if (error_.empty()) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  SDL_Quit();
}

std::string AudioSystem::driver() const {
  const char* name = SDL_GetCurrentAudioDriver();
  return name ? name : "";
}

std::vector<std::string> AudioSystem::output_devices() const {
  std::vector<std::string> names;
  const int count = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i) {
    if (const char* name = SDL_GetAudioDeviceName(i, 0)) names.emplace_back(name);
  }
  return names;
}

std::optional<unsigned> AudioSystem::native_rate(const std::optional<std::string>& device) const {
  SDL_AudioSpec spec{};
  if (!device) {
    char* name = nullptr;
    if (SDL_GetDefaultAudioInfo(&name, &spec, 0) != 0) return std::nullopt;
    SDL_free(name);
  } else {
    const int count = SDL_GetNumAudioDevices(0);
    int found = -1;
    for (int i = 0; i < count && found < 0; ++i) {
      const char* name = SDL_GetAudioDeviceName(i, 0);
      if (name && *device == name) found = i;
    }
    if (found < 0 || SDL_GetAudioDeviceSpec(found, 0, &spec) != 0) return std::nullopt;
  }
  if (spec.freq <= 0) return std::nullopt;
  return static_cast<unsigned>(spec.freq);
}

std::string AudioDevice::open(const std::optional<std::string>& device, unsigned rate, bool exact, Transport& transport) {
  close();
  SDL_AudioSpec wanted{};
  wanted.freq = static_cast<int>(rate);
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 2;
  wanted.samples = device_buffer_frames(rate);
  wanted.callback = callback;
  wanted.userdata = &transport;
  SDL_AudioSpec obtained{};
  id_ = SDL_OpenAudioDevice(device ? device->c_str() : nullptr, 0, &wanted, &obtained,
                            exact ? 0 : SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (id_ == 0) return SDL_GetError();
  rate_ = static_cast<unsigned>(obtained.freq);
  return {};
}

void AudioDevice::start() {
  if (id_ != 0) SDL_PauseAudioDevice(id_, 0);
}

void AudioDevice::close() {
  if (id_ != 0) SDL_CloseAudioDevice(id_);
  id_ = 0;
}

}  // namespace quavix::play
