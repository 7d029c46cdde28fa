// SPDX-License-Identifier: MIT
#include "tools/play/keys.h"

#include <array>
#include <utility>

namespace quavix::play {
namespace {

// Turns terminal bytes into keys, and keys into script names and seek lengths. Bytes collect in
// held_, which feed() consumes from the front: ordinary ones become keys singly, escape sequences
// as a whole, and an unfinished sequence stays for the next call or for flush(). The name table is
// searched from the top in both directions, so order matters where a key has two names: quit is
// named "q", though "esc" also reads back as quit.
constexpr std::array<std::pair<Key, std::string_view>, 21> kNames = {{
    {Key::pause, "space"},
    {Key::quit, "q"},
    {Key::quit, "esc"},
    {Key::next_file, "n"},
    {Key::previous_file, "p"},
    {Key::seek_forward, "right"},
    {Key::seek_back, "left"},
    {Key::seek_forward_1, "shift-right"},
    {Key::seek_back_1, "shift-left"},
    {Key::seek_forward_60, "pgup"},
    {Key::seek_back_60, "pgdn"},
    {Key::next_subsong, "s"},
    {Key::previous_subsong, "S"},
    {Key::loop, "l"},
    {Key::gain_up, "+"},
    {Key::gain_down, "-"},
    {Key::separation_up, "]"},
    {Key::separation_down, "["},
    {Key::channel_up, "up"},
    {Key::channel_down, "down"},
    {Key::mute, "m"},
}};

std::optional<Key> plain_key(char c) {
  switch (c) {
    case ' ': return Key::pause;
    case 'q': case 'Q': return Key::quit;
    case 'n': case 'N': return Key::next_file;
    case 'p': case 'P': return Key::previous_file;
    case 's': return Key::next_subsong;
    case 'S': return Key::previous_subsong;
    case 'l': case 'L': return Key::loop;
    case '+': case '=': return Key::gain_up;
    case '-': case '_': return Key::gain_down;
    case 'm': case 'M': return Key::mute;
    case ']': return Key::separation_up;
    case '[': return Key::separation_down;
    default: return std::nullopt;
  }
}

// A CSI or SS3 sequence's key from its parameters and final byte: arrows (shift: the 1 s
// seeks; "1;2C"), and page up and down ("5~", "6~").
std::optional<Key> sequence_key(std::string_view parameters, char final_byte) {
  // Other modifiers count as none: "1;5" with a final C seeks 10 s, like the bare arrow.
  const bool shift = parameters == "1;2";
  switch (final_byte) {
    case 'A': return Key::channel_up;
    case 'B': return Key::channel_down;
    case 'C': return shift ? Key::seek_forward_1 : Key::seek_forward;
    case 'D': return shift ? Key::seek_back_1 : Key::seek_back;
    case '~':
      if (parameters == "5") return Key::seek_forward_60;
      if (parameters == "6") return Key::seek_back_60;
      return std::nullopt;
    default: return std::nullopt;
  }
}

// Digits and semicolons lie below 0x40, so a scan over the parameters stops at the closing letter
// or tilde.
bool is_final_byte(char c) { return c >= 0x40 && c <= 0x7e; }

}  // namespace

int seek_seconds(Key key) {
  switch (key) {
    case Key::seek_forward: return 10;
    case Key::seek_back: return -10;
    case Key::seek_forward_1: return 1;
    case Key::seek_back_1: return -1;
    case Key::seek_forward_60: return 60;
    case Key::seek_back_60: return -60;
    default: return 0;
  }
}

std::string_view key_name(Key key) {
  for (const auto& [k, name] : kNames)
    if (k == key) return name;
  // Reached by keys without a table entry, such as seek_by or open.
  return "?";
}

std::optional<Key> key_from_name(std::string_view name) {
  for (const auto& [k, n] : kNames)
    if (n == name) return k;
  return std::nullopt;
}

void KeyDecoder::feed(std::string_view bytes, std::vector<Key>& keys) {
  held_.append(bytes);
  size_t i = 0;
  while (i < held_.size()) {
    const char c = held_[i];
    if (c != '\x1b') {
      if (auto k = plain_key(c)) keys.push_back(*k);
      ++i;
      continue;
    }
    if (i + 1 >= held_.size()) break;  // Esc alone so far: wait for more or flush()
    const char kind = held_[i + 1];
    if (kind != '[' && kind != 'O') {
      // Esc followed by an ordinary key: Esc, then that key.
      keys.push_back(Key::quit);
      // Steps over the Esc alone, so the next turn examines the following byte afresh; a second
      // Esc may begin its own sequence.
      ++i;
      continue;
    }
    // CSI or SS3: parameters, then a final byte. ESC [ 1 ; 5 C (modified arrows) included.
    size_t j = i + 2;
    while (j < held_.size() && !is_final_byte(held_[j])) ++j;
    if (j >= held_.size()) break;  // incomplete
    // For ESC [ 1 ; 2 C, i is 0 and j is 5, which gives parameters "1;2" and final byte C. An
    // unrecognised sequence adds no key but is still consumed whole.
    if (auto k = sequence_key(std::string_view(held_).substr(i + 2, j - i - 2), held_[j])) keys.push_back(*k);
    i = j + 1;
  }
  held_.erase(0, i);
}

void KeyDecoder::flush(std::vector<Key>& keys) {
  if (held_.empty()) return;
  keys.push_back(Key::quit);  // the Esc that started it
  // Copied out first because feed() appends to held_, which must be empty by then or the Esc would
  // be decoded again.
  const std::string rest = held_.substr(1);
  held_.clear();
  feed(rest, keys);
  // An Esc within the rest may be held once more; dropping it leaves pending() false after a
  // flush.
  held_.clear();
}

}  // namespace quavix::play
