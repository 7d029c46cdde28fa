// SPDX-License-Identifier: MIT
//
// Text checks and quoting for result fields, which must stay one line of UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace quavix::defaults {

bool is_utf8(std::string_view s);

// `s` fit to stand inside a one-line message: control characters, and bytes that are not
// part of UTF-8, as \xNN.
std::string printable(std::string_view s);

}  // namespace quavix::defaults
