// SPDX-License-Identifier: MIT
//
// Text for the terminal: times, module texts of unknown encoding, and fitting to a width.
// Everything the player draws is one terminal column per character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quavix::play {

// "m:ss", or "h:mm:ss" from an hour on; seconds are truncated.
std::string format_time(double seconds);

// A module's text as characters the terminal can show: in UTF-8 as the host interface reads
// module texts when `utf8` (control characters, C1 ones too, as spaces), else plain ASCII with
// '?' for every other byte. Trailing spaces are dropped. File names are made safe to print
// with cli::printable instead, which keeps them apart.
std::string display_text(std::string_view raw, bool utf8);

// Columns taken by UTF-8 text made of one-column characters.
size_t columns(std::string_view utf8);

// The first `width` columns of UTF-8 text.
std::string first_columns(std::string_view utf8, size_t width);

// `text` cut or padded with spaces to exactly `width` columns.
std::string pad_to(std::string_view utf8, size_t width);

}  // namespace quavix::play
