// SPDX-License-Identifier: MIT
//
// Editing of a mimeapps.list text that keeps every line it does not have to change.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quavix::defaults {

inline constexpr std::string_view kDefaultsGroup = "Default Applications";

// What to do with a list that names no default for the type.
enum class WhenUnset { Add, Leave };

// Returns `text` with "type=id" as the only key for the type in [Default Applications]:
// it takes the place of the first key for the type (`same_type` tells which keys name it),
// the others go; with no such key it becomes the group's last key, and with no such group
// the group is added at the end (or, with WhenUnset::Leave, the text stays as it is). Every
// other line is kept byte for byte; a replaced line keeps its own line ending, and added
// lines take the one most of the file's lines have. `text` must be one that the key-file
// parser accepts.
std::string with_default_application(std::string_view text, std::string_view type,
                                     std::string_view id,
                                     const std::function<bool(std::string_view key)>& same_type,
                                     WhenUnset unset = WhenUnset::Add);

// The names of the desktop-specific lists ("gnome-mimeapps.list") for a value of
// XDG_CURRENT_DESKTOP, most important first: its colon-separated names in lower case, those
// that are not made of letters, digits, "-" and "_" left out as the desktop's lookup does.
std::vector<std::string> desktop_list_names(std::string_view current_desktops);

}  // namespace quavix::defaults
