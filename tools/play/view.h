// SPDX-License-Identifier: MIT
//
// The full-screen view, as lines of text for a terminal of a given size: file, title,
// format, subsong, position and row, time with a progress bar, one level meter per channel
// and the keys. Every line fits the width; when the height is short the least useful lines
// go first and the meters scroll to keep the chosen channel in sight.
#pragma once

#include <string>
#include <vector>

#include "tools/play/now_playing.h"

namespace quavix::play {

struct ViewStyle {
  bool utf8 = true;  // block characters and arrows; plain ASCII otherwise
};

// At most `height` lines of at most `width` columns. `status` is shown on the status line
// (the last error, say); empty for none.
std::vector<std::string> compose_view(const NowPlaying& now, const std::string& status, int width, int height,
                                      ViewStyle style);

// A bar of `width` columns filled to `fraction` (0..1), with eighths in UTF-8.
std::string bar(double fraction, int width, ViewStyle style);

}  // namespace quavix::play
