// SPDX-License-Identifier: MIT
#include "tools/play/audio_device.h"

#include <SDL.h>

namespace quavix::play {
namespace {

void callback(void* userdata, Uint8* stream, int length) {
  static_cast<Transport*>(userdata)->fill(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(length) / 4);
}

}  // namespace

uint16_t device_buffer_frames(unsigned rate) {
  unsigned frames = 64;
  while (frames * 2 <= rate / 40 && frames < 16384) frames *= 2;
  return static_cast<uint16_t>(frames);
}

AudioSystem::AudioSystem() {
  // The player handles its own signals; SDL must not turn Ctrl-C into an event nobody reads.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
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
