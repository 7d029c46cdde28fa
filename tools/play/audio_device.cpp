// SPDX-License-Identifier: MIT
#include "tools/play/audio_device.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>

#include <SDL.h>

#include <algorithm>
#include <cstdlib>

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

void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}

// SDL loads ALSA's library when it looks for a device; loaded first here, it is the same
// library, and its error handler stays set. It stays loaded for the life of the process.
void silence_alsa_messages() {
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (alsa == nullptr) return;
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  auto set_handler = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler"));
  if (set_handler != nullptr) set_handler(ignore_alsa_message);
}

}  // namespace

uint16_t device_buffer_frames(unsigned rate, int ms) {
  const int64_t frames = (int64_t{rate} * ms + 500) / 1000;
  return static_cast<uint16_t>(std::clamp<int64_t>(frames, 64, 65535));
}

AudioSystem::AudioSystem() {
  // The player handles its own signals; SDL must not turn Ctrl-C into an event nobody reads.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The callback only copies from the ring, so it may run at real-time priority where the
  // system allows (through RealtimeKit on a desktop).
  SDL_SetHint(SDL_HINT_THREAD_FORCE_REALTIME_TIME_CRITICAL, "1");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "quavix-play");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Module playback");
  silence_alsa_messages();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) error_ = SDL_GetError();
}

bool AudioSystem::restart() {
  if (error_.empty()) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  error_.clear();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) error_ = SDL_GetError();
  return error_.empty();
}

bool AudioSystem::driver_chosen() {
  const char* chosen = std::getenv("SDL_AUDIODRIVER");
  return chosen != nullptr && *chosen != '\0';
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

std::string AudioDevice::open(const std::optional<std::string>& device, unsigned rate, bool exact, int buffer_ms,
                              Transport& transport) {
  close();
  SDL_AudioSpec wanted{};
  wanted.freq = static_cast<int>(rate);
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 2;
  wanted.samples = device_buffer_frames(rate, buffer_ms);
  wanted.callback = callback;
  wanted.userdata = &transport;
  SDL_AudioSpec obtained{};
  id_ = SDL_OpenAudioDevice(device ? device->c_str() : nullptr, 0, &wanted, &obtained,
                            exact ? 0 : SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (id_ == 0) return SDL_GetError();
  rate_ = static_cast<unsigned>(obtained.freq);
  buffer_frames_ = obtained.samples;
  return {};
}

void AudioDevice::start() {
  if (id_ != 0) SDL_PauseAudioDevice(id_, 0);
}

bool AudioDevice::lost() const { return id_ != 0 && SDL_GetAudioDeviceStatus(id_) == SDL_AUDIO_STOPPED; }

void AudioDevice::close() {
  if (id_ != 0) SDL_CloseAudioDevice(id_);
  id_ = 0;
}

}  // namespace quavix::play
