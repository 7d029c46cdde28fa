// SPDX-License-Identifier: MIT
//
// Reading modules and playlists from files without ever waiting on them: a named pipe, a
// terminal or a device in the list is refused at once instead of blocking the player.
#pragma once

#include <string>

#include "player/host.h"

namespace quavix::play {

// The bytes of a regular file (at most host::kLargestModule), or why not: an errno text, or
// "not a regular file (a named pipe)" and the like. Opening never blocks.
zumbel::host::ModuleFile read_regular_file(const std::string& path);

}  // namespace quavix::play
