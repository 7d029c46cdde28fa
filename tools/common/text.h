// SPDX-License-Identifier: MIT
//
// File names and other outside text on a terminal or in a one-line message. A name may hold
// any byte but '/' and NUL: a line feed would split an error line in two, and an escape
// sequence would reach the terminal (set its title, move the cursor).
#pragma once

#include <string>
#include <string_view>

namespace quavix::cli {

// True when `text` is valid UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_utf8(std::string_view text);

// `text` fit to print: valid UTF-8 is kept, but control characters (C0, DEL and the C1 range
// U+0080..U+009F), a backslash and every byte that is not part of valid UTF-8 are written as
// \xNN, one per byte, so the original bytes can be told from the output.
std::string printable(std::string_view text);

}  // namespace quavix::cli
