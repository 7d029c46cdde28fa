// SPDX-License-Identifier: MIT
#include "mimeapps.h"

#include <optional>
#include <vector>

namespace quavix::defaults {
namespace {

// The key-file parser's notion of blank: what it strips around group names and keys.
bool is_blank(char c) {
  // Carriage return counts as blank, so the empty lines of a CR LF file are seen as empty.
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim_front(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trim_back(std::string_view s) {
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// A carriage return before the line feed stays in `body`, so writing the body and the line feed
// back gives the same bytes.
struct Line {
  std::string_view body;  // without the line feed
  bool terminated;        // followed by a line feed
};

// "a\nb" gives "a" terminated and "b" not; "a\n" gives one line, with no empty one after it. The
// views point into `text`.
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back({text, false});
      break;
    }
    lines.push_back({text.substr(0, end), true});
    text.remove_prefix(end + 1);
  }
  return lines;
}

enum class Kind { Other, Group, Key };

struct Classified {
  Kind kind;
  std::string_view name;  // group name or key
};

// Blanks before a line are skipped and those before "=" are cut, so " text/plain = x" is the key
// "text/plain". Blanks inside the brackets of a group stay part of its name.
Classified classify(std::string_view body) {
  std::string_view s = trim_front(body);
  if (s.empty() || s.front() == '#') return {Kind::Other, {}};
  if (s.front() == '[') {
    // The last bracket closes the name: "[a]b]" is the group "a]b".
    std::size_t close = s.rfind(']');
    if (close == std::string_view::npos || close == 0) return {Kind::Other, {}};
    return {Kind::Group, s.substr(1, close - 1)};
  }
  std::size_t eq = s.find('=');
  if (eq == std::string_view::npos) return {Kind::Other, {}};
  return {Kind::Key, trim_back(s.substr(0, eq))};
}

bool ends_in_carriage_return(std::string_view body) { return !body.empty() && body.back() == '\r'; }

// CR LF when more of the file's lines end with it than with a bare LF.
std::string_view prevailing_newline(const std::vector<Line>& lines) {
  std::size_t crlf = 0, lf = 0;
  for (const Line& line : lines) {
    if (!line.terminated) continue;
    (ends_in_carriage_return(line.body) ? crlf : lf) += 1;
  }
  // A tie, or a text with no terminated line, gives a bare LF.
  return crlf > lf ? "\r\n" : "\n";
}

}  // namespace

// Works in two passes: the first notes the line numbers of the group and of the matching keys, the
// second copies the lines and changes only those. When the sole key for the type already reads
// exactly "type=id", the result equals `text`, which lets a caller compare the two to see whether
// anything has to be written.
std::string with_default_application(std::string_view text, std::string_view type,
                                     std::string_view id,
                                     const std::function<bool(std::string_view key)>& same_type,
                                     WhenUnset unset) {
  std::vector<Line> lines = split_lines(text);
  const std::string_view newline = prevailing_newline(lines);
  std::vector<std::size_t> matches;
  std::optional<std::size_t> group_header;  // the first [Default Applications]
  std::optional<std::size_t> last_key_in_group;
  bool in_defaults = false;
  bool in_first_defaults = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Classified c = classify(lines[i].body);
    if (c.kind == Kind::Group) {
      in_defaults = c.name == kDefaultsGroup;
      // The group may appear more than once. Keys for the type are collected from every copy, but
      // a new key goes only into the first.
      in_first_defaults = in_defaults && !group_header;
      if (in_first_defaults) group_header = i;
    } else if (c.kind == Kind::Key && in_defaults) {
      // Counts keys of any type, so a new entry lands right after the last key and before blank
      // lines or comments that close the group.
      if (in_first_defaults) last_key_in_group = i;
      if (same_type(c.name)) matches.push_back(i);
    }
  }

  std::string entry;
  entry.append(type).append(1, '=').append(id);

  if (matches.empty() && unset == WhenUnset::Leave) return std::string(text);

  std::string out;
  out.reserve(text.size() + entry.size() + kDefaultsGroup.size() + 12);
  auto emit = [&out](std::string_view body, bool terminated) {
    out.append(body);
    if (terminated) out.append(1, '\n');
  };

  if (!matches.empty() || group_header) {
    // With no keys in the group, the entry goes right below its header. A match is found only
    // after a header, so the fallback 0 is not reached.
    std::size_t insert_after = last_key_in_group ? *last_key_in_group : group_header.value_or(0);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const Line& line = lines[i];
      if (!matches.empty() && i == matches.front()) {
        // Same line ending as the key it replaces.
        out.append(entry);
        // The carriage return was part of the replaced body, so it has to be put back by hand.
        if (ends_in_carriage_return(line.body)) out.append(1, '\r');
        if (line.terminated) out.append(1, '\n');
        continue;
      }
      bool dropped = false;
      for (std::size_t m = 1; m < matches.size(); ++m) dropped |= matches[m] == i;
      if (dropped) continue;
      if (matches.empty() && i == insert_after) {
        if (line.terminated) {
          emit(line.body, true);
        } else {
          // The last line of the text may lack a line feed; without one added here, the entry
          // would run on from it as part of the same line.
          out.append(line.body).append(newline);
        }
        out.append(entry).append(newline);
        continue;
      }
      emit(line.body, line.terminated);
    }
    return out;
  }

  out.append(text);
  if (!lines.empty()) {
    if (!lines.back().terminated) out.append(newline);
    // Sets the new group off with one blank line, unless the text already ends in one: "[A]\nk=v"
    // becomes "[A]\nk=v\n\n[Default Applications]\n" and then the entry.
    if (!trim_front(lines.back().body).empty()) out.append(newline);
  }
  out.append(1, '[').append(kDefaultsGroup).append("]").append(newline);
  out.append(entry).append(newline);
  return out;
}

// "ubuntu:GNOME" gives "ubuntu-mimeapps.list" and then "gnome-mimeapps.list". A repeated name is
// returned twice, and an empty value gives no names.
std::vector<std::string> desktop_list_names(std::string_view current_desktops) {
  std::vector<std::string> names;
  for (;;) {
    std::size_t colon = current_desktops.find(':');
    std::string name(current_desktops.substr(0, colon));
    bool valid = !name.empty();
    for (char& c : name) {
      bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      // One bad character drops the whole name, so a slash or a dot cannot get into the file name
      // built from it.
      valid = valid && (alnum || c == '-' || c == '_');
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (valid) names.push_back(name + "-mimeapps.list");
    if (colon == std::string_view::npos) return names;
    current_desktops.remove_prefix(colon + 1);
  }
}

}  // namespace quavix::defaults
