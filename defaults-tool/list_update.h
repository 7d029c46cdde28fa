// SPDX-License-Identifier: MIT
//
// A change of default on a free desktop: the user's mimeapps.list (and the user's own
// desktop-specific lists that would override it) edited in place under a lock, and the result
// read back the way every client reads it.
#pragma once

#include "platform.h"
#include "posix_files.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace quavix::defaults {

// The default to set for one extension.
struct TypeChange {
  std::string ext;  // as given: the read back asks for it
  std::string type;
  Outcome refused;  // set when the change is not to be made, with the reason
};

// The changes of one run of `set`, all to the same application.
struct DefaultChanges {
  std::string config_home;                 // $XDG_CONFIG_HOME
  std::vector<std::string> desktop_lists;  // "gnome-mimeapps.list", ..., most important first
  std::string id;
  std::vector<TypeChange> changes;
  mode_t umask = 022;
  std::shared_ptr<TempFileGate> temps;
};

// Makes the changes in one transaction (one lock, each list written once, one read back) and
// completes `done` with one outcome per change. Runs on a thread of its own.
void apply_default_changes(const DefaultChanges& request, const Completion& done);

// Why GIO would not read `text` as a key file, naming the file and the first line it rejects
// (never quoting it); none when it reads.
std::optional<std::string> key_file_problem(std::string_view text, const std::string& path);

}  // namespace quavix::defaults
