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
  seek_forward,      // right arrow: 10 s
  seek_back,         // left arrow
  seek_forward_1,    // shift + right arrow: 1 s
  seek_back_1,       // shift + left arrow
  seek_forward_60,   // page up: 60 s
  seek_back_60,      // page down
  next_subsong,      // s
  previous_subsong,  // S
  loop,              // l
  gain_up,           // +
  gain_down,         // -
  separation_up,     // ]
  separation_down,   // [
  channel_up,        // up arrow
  channel_down,      // down arrow
  mute,              // m
  // Not keys: what the desktop asks for (see Command).
  play,     // go on when paused
  hold,     // pause when playing
  seek_by,  // by a number of frames
  seek_to,  // to a place in the file
  set_gain, // to a number of decibels
  open,     // play these files now
  enqueue,  // add these files at the end
};

// The seek a key asks for, in seconds (negative: back); 0 for other keys.
int seek_seconds(Key key);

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
