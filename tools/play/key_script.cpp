// SPDX-License-Identifier: MIT
#include "tools/play/key_script.h"

#include <charconv>
#include <sstream>

namespace quavix::play {

// Reads the text line by line and splits each line with stream extraction, so extra spacing around
// the two words is harmless. It stops at the first bad line; keys from earlier lines stay in the
// result, so a caller must check the error before using them.
ParsedScript parse_key_script(std::string_view text) {
  ParsedScript script;
  std::istringstream in{std::string(text)};
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::istringstream words(line);
    std::string frame_text, name, extra;
    if (!(words >> frame_text) || frame_text[0] == '#') continue;
    ScriptedKey key;
    const char* end = frame_text.data() + frame_text.size();
    // from_chars accepts a numeric prefix, hence the later check that ptr reached the end: "12x"
    // stops at the x and is refused.
    auto [ptr, ec] = std::from_chars(frame_text.data(), end, key.frame);
    const auto found = (words >> name) ? key_from_name(name) : std::nullopt;
    if (ec != std::errc() || ptr != end || key.frame < 0 || !found || (words >> extra)) {
      script.error = "line " + std::to_string(number) + ": expected a frame number and a key name";
      return script;
    }
    if (!script.keys.empty() && key.frame < script.keys.back().frame) {
      script.error = "line " + std::to_string(number) + ": frames must not decrease";
      return script;
    }
    key.key = *found;
    script.keys.push_back(key);
  }
  return script;
}

}  // namespace quavix::play
