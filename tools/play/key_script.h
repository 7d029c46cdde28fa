// SPDX-License-Identifier: MIT
//
// A key script for tests: keys pressed at exact points of the output, so that what reaches
// the device is known to the sample. Each line is "FRAME KEY": KEY (a name from
// key_from_name) is pressed when FRAME stereo frames have been played since the start.
// Blank lines and lines starting with # are skipped; frames never decrease.
//
// The keys go through the player's own key handling. While a scripted pause is waiting to
// be reached, later keys wait too, and a reached pause is held for a moment of real time
// before the next key, so a pause is really heard (as silence) before it ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/play/keys.h"

namespace quavix::play {

struct ScriptedKey {
  int64_t frame = 0;
  Key key = Key::pause;
};

struct ParsedScript {
  std::vector<ScriptedKey> keys;
  std::string error;  // "line N: ..." when the text is refused
};
ParsedScript parse_key_script(std::string_view text);

}  // namespace quavix::play
