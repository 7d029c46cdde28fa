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

struct DefaultChange {
  std::string config_home;                 // $XDG_CONFIG_HOME
  std::vector<std::string> desktop_lists;  // "gnome-mimeapps.list", ..., most important first
  std::string ext;                         // as given: the read back asks for it
  std::string type;
  std::string id;
  mode_t umask = 022;
  std::shared_ptr<TempFileGate> temps;
};

// Makes the change and completes `done` with its outcome. Runs on a thread of its own.
void apply_default_change(const DefaultChange& change, const Completion& done);

// Why GIO would not read `text` as a key file, naming the file and the first line it rejects
// (never quoting it); none when it reads.
std::optional<std::string> key_file_problem(std::string_view text, const std::string& path);

}  // namespace quavix::defaults
