// Editing of a mimeapps.list text that keeps every line it does not have to change.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quavix::defaults {

inline constexpr std::string_view kDefaultsGroup = "Default Applications";

// Returns `text` with "type=id" as the only key for the type in [Default Applications]:
// it takes the place of the first key for the type (`sameType` tells which keys name it),
// the others go; with no such key it becomes the group's last key, and with no such group
// the group is added at the end. Every other line is kept byte for byte. `text` must be
// one that the key-file parser accepts.
std::string withDefaultApplication(std::string_view text, std::string_view type,
                                   std::string_view id,
                                   const std::function<bool(std::string_view key)>& sameType);

} // namespace quavix::defaults
