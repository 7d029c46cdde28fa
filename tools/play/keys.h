// SPDX-License-Identifier: MIT
//
// The player's keys: decoding terminal input into them, and their names in a key script.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quavix::play {

enum class Key : uint8_t {
  pause,             // space
  quit,              // q, Esc
  next_file,         // n
  previous_file,     // p
  seek_forward,      // right arrow
  seek_back,         // left arrow
  next_subsong,      // s
  previous_subsong,  // S
  loop,              // l
  gain_up,           // +
  gain_down,         // -
  channel_up,        // up arrow
  channel_down,      // down arrow
  mute,              // m
};

// The name a key script uses ("space", "q", "right", ...), and back.
std::string_view key_name(Key key);
std::optional<Key> key_from_name(std::string_view name);

// Turns the bytes a terminal sends into keys. Escape sequences may arrive split across
// reads: an incomplete one is kept until more bytes come or flush() decides it was Esc.
class KeyDecoder {
 public:
  void feed(std::string_view bytes, std::vector<Key>& keys);
  // True while a lone Esc (or the start of a sequence) waits for what follows.
  bool pending() const { return !held_.empty(); }
  // No more bytes came in time: a held Esc is the Esc key.
  void flush(std::vector<Key>& keys);

 private:
  std::string held_;
};

}  // namespace quavix::play
