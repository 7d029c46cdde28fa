// SPDX-License-Identifier: MIT
#include "globs.h"

#include <fnmatch.h>
#include <set>

namespace quavix::defaults {
namespace {

// Turns globs2 text into rules and picks the one MIME type that a bare file name points to.
// parse_globs2 reads the text of one directory, merge_globs joins the lists of several
// directories, and type_by_globs searches the joined list. Rows with the __NOGLOBS__ marker come
// through parsing as ordinary rules, and merge_globs uses them up, so they do not reach its
// result.
constexpr std::string_view kNoGlobs = "__NOGLOBS__";

// Changes only A to Z, whatever the locale; the bytes of other UTF-8 letters stay as they are, so
// those letters still differ by case.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_literal(std::string_view pattern) {
  return pattern.find_first_of("*?[") == std::string_view::npos;
}

bool matches(const GlobRule& rule, std::string_view name) {
  std::string pattern = rule.case_sensitive ? rule.pattern : ascii_lower(rule.pattern);
  std::string subject = rule.case_sensitive ? std::string(name) : ascii_lower(name);
  // A pattern without wildcards skips fnmatch, so a backslash in it is compared as a plain
  // character.
  if (is_literal(pattern)) return pattern == subject;
  return ::fnmatch(pattern.c_str(), subject.c_str(), 0) == 0;
}

// Gives at least one field, empty for an empty line. The fields are views into `line` and must not
// outlive its text.
std::vector<std::string_view> split_colons(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    std::size_t colon = line.find(':');
    fields.push_back(line.substr(0, colon));
    if (colon == std::string_view::npos) return fields;
    line.remove_prefix(colon + 1);
  }
}

std::optional<int> parse_weight(std::string_view s) {
  // Three digits at most keep the value within 0 to 999, so the sum below cannot overflow.
  if (s.empty() || s.size() > 3) return std::nullopt;
  int value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool has_flag(std::string_view flags, std::string_view flag) {
  for (;;) {
    std::size_t comma = flags.find(',');
    // Compares whole entries: "cs" is found in "x,cs" but not in "css".
    if (flags.substr(0, comma) == flag) return true;
    if (comma == std::string_view::npos) return false;
    flags.remove_prefix(comma + 1);
  }
}

}  // namespace

std::vector<GlobRule> parse_globs2(std::string_view text) {
  std::vector<GlobRule> rules;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 and a last line with no line feed would be
    // read forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::vector<std::string_view> fields = split_colons(line);
    if (fields.size() < 3 || fields[1].empty() || fields[2].empty()) continue;
    std::optional<int> weight = parse_weight(fields[0]);
    if (!weight) continue;
    GlobRule rule;
    rule.weight = *weight;
    rule.type = std::string(fields[1]);
    rule.pattern = std::string(fields[2]);
    rule.case_sensitive = fields.size() > 3 && has_flag(fields[3], "cs");
    rules.push_back(std::move(rule));
  }
  return rules;
}

std::vector<GlobRule> merge_globs(const std::vector<std::vector<GlobRule>>& by_directory) {
  std::vector<GlobRule> merged;
  std::set<std::string> dropped;  // types a more important directory marked __NOGLOBS__
  for (const std::vector<GlobRule>& rules : by_directory) {
    // Kept apart until the directory is done, so a marker leaves the rules of its own directory
    // alone, whether they stand before or after it.
    std::set<std::string> dropped_here;
    for (const GlobRule& rule : rules) {
      if (rule.pattern == kNoGlobs) {
        dropped_here.insert(rule.type);
      } else if (!dropped.count(rule.type)) {
        merged.push_back(rule);
      }
    }
    dropped.insert(dropped_here.begin(), dropped_here.end());
  }
  return merged;
}

std::optional<std::string> type_by_globs(const std::vector<GlobRule>& rules,
                                         std::string_view name) {
  // Literal names first: any of them decides before the patterns are looked at.
  for (bool literals : {true, false}) {
    const GlobRule* best = nullptr;
    std::set<std::string> best_types;
    for (const GlobRule& rule : rules) {
      if (rule.pattern == kNoGlobs || is_literal(rule.pattern) != literals) continue;
      if (!matches(rule, name)) continue;
      // At equal weight "*.tar.gz" (8 characters) beats "*.gz" (4), but a "*.gz" of weight 60
      // beats a "*.tar.gz" of weight 50.
      bool better = !best || rule.weight > best->weight ||
                    (rule.weight == best->weight && rule.pattern.size() > best->pattern.size());
      bool equal =
          best && rule.weight == best->weight && rule.pattern.size() == best->pattern.size();
      if (better) {
        best = &rule;
        best_types = {rule.type};
      } else if (equal) {
        // A set, so equal rules that name the same type are no tie.
        best_types.insert(rule.type);
      }
    }
    if (!best) continue;
    // A tie among literal names ends the search here too; the patterns are not tried to break it.
    if (best_types.size() != 1) return std::nullopt;
    return best->type;
  }
  return std::nullopt;
}

}  // namespace quavix::defaults
