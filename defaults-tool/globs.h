// SPDX-License-Identifier: MIT
//
// How the shared MIME database types a file by its name alone: its globs2 files, and the
// order in which their patterns decide.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quavix::defaults {

struct GlobRule {
  int weight = 50;
  std::string type;
  std::string pattern;  // "__NOGLOBS__" drops the type's rules of less important directories
  bool case_sensitive = false;
};

// The rules of one globs2 text ("weight:type:pattern[:flags]" lines); lines that do not
// have that form are skipped, as the desktop's own readers skip them.
std::vector<GlobRule> parse_globs2(std::string_view text);

// The rules of all database directories, most important first, as one list: a type marked
// __NOGLOBS__ in a directory keeps none of its rules from the directories after it.
std::vector<GlobRule> merge_globs(const std::vector<std::vector<GlobRule>>& by_directory);

// The type of a file named `name`, by its name: literal names count before patterns; then
// the highest weight wins, then the longest pattern. None when nothing matches, or when the
// rules that come out on top name more than one type (only the content could decide).
std::optional<std::string> type_by_globs(const std::vector<GlobRule>& rules, std::string_view name);

}  // namespace quavix::defaults
