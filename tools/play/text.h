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

// A module's text as characters the terminal can show: bytes are read as Latin-1 (what the
// formats' home machine used), written as UTF-8 when `utf8` and as ASCII with '?' otherwise;
// control characters become '?'. Trailing spaces are dropped.
std::string display_text(std::string_view raw, bool utf8);

// Columns taken by UTF-8 text made of one-column characters.
size_t columns(std::string_view utf8);

// The first `width` columns of UTF-8 text.
std::string first_columns(std::string_view utf8, size_t width);

// `text` cut or padded with spaces to exactly `width` columns.
std::string pad_to(std::string_view utf8, size_t width);

}  // namespace quavix::play
