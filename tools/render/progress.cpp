// SPDX-License-Identifier: MIT
#include "tools/render/progress.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/render/module_info.h"

namespace quavix::render {
namespace {

// Fits status lines into one column less than the terminal's width. The progress line prepares
// several endings, from the most detailed to a bare percentage, and takes the first that leaves
// room for the name or for twelve columns of it; the line for counted files has a single ending. A
// name too long for its room keeps its end, and when even that does not fit, the prefix and name
// are cut from the right. Widths are counted in UTF-8 characters rather than bytes, so shortening
// never splits a character.
int percent(double done, double total) {
  if (total <= 0) return 100;
  const int p = static_cast<int>(done * 100 / total);
  return p < 0 ? 0 : p > 100 ? 100 : p;
}

// UTF-8 continuation bytes have the form 10xxxxxx; every other byte begins a character.
bool starts_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// Columns a UTF-8 text takes, counting each character as one.
size_t columns(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += starts_character(c);
  return n;
}

// The last `keep` characters of `text`, after "...".
std::string tail(const std::string& text, size_t keep) {
  // `keep` must not exceed the columns of `text`, or this unsigned subtraction wraps. Both callers
  // come here only when the whole name does not fit, which ensures it.
  const size_t drop = columns(text) - keep;
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!starts_character(text[i])) continue;
    if (seen++ == drop) return "..." + text.substr(i);
  }
  return "...";
}

// The first `width` characters of `text`.
std::string cut(const std::string& text, size_t width) {
  std::string out;
  size_t n = 0;
  for (char c : text) {
    // Stops at the first byte of character `width` + 1, so the last character kept still gets all
    // its continuation bytes.
    if (starts_character(c) && ++n > width) break;
    out += c;
  }
  return out;
}

}  // namespace

std::string progress_line(const ProgressState& s, int width) {
  const std::string done = format_duration(s.done), total = format_duration(s.total);
  char text[200];
  std::string prefix;
  std::vector<std::string> layouts;  // what follows the name, richest first
  if (s.count > 1) {
    std::snprintf(text, sizeof text, "(%d/%d) ", s.index, s.count);
    prefix = text;
    const std::string all = format_duration(s.batch_done) + "/" + format_duration(s.batch_total);
    // In a run of several outputs the percentage is that of the whole run, not of the output named
    // on the line.
    const int p = percent(s.batch_done, s.batch_total);
    std::snprintf(text, sizeof text, "  pos %d/%d  %s/%s  all %s  %d%%", s.position, s.positions, done.c_str(),
                  total.c_str(), all.c_str(), p);
    layouts.emplace_back(text);
    std::snprintf(text, sizeof text, "  pos %d/%d  all %s  %d%%", s.position, s.positions, all.c_str(), p);
    layouts.emplace_back(text);
    std::snprintf(text, sizeof text, "  pos %d/%d  %d%%", s.position, s.positions, p);
    layouts.emplace_back(text);
    std::snprintf(text, sizeof text, " %3d%%", p);
    layouts.emplace_back(text);
  } else {
    const int p = percent(s.done, s.total);
    std::snprintf(text, sizeof text, "  position %d/%d  %s / %s  %3d%%", s.position, s.positions, done.c_str(),
                  total.c_str(), p);
    layouts.emplace_back(text);
    std::snprintf(text, sizeof text, "  %d/%d  %s/%s %3d%%", s.position, s.positions, done.c_str(), total.c_str(), p);
    layouts.emplace_back(text);
    std::snprintf(text, sizeof text, "  %s %3d%%", done.c_str(), p);
    layouts.emplace_back(text);
    std::snprintf(text, sizeof text, " %3d%%", p);
    layouts.emplace_back(text);
  }
  // A width of 1 or less gives no room rather than a wrapped unsigned value; the result is then an
  // empty line.
  const size_t room = width > 1 ? static_cast<size_t>(width - 1) : 0;
  constexpr size_t kShortestName = 12;  // "..." and the name's last 9 characters
  const size_t name_columns = columns(s.name);
  for (const std::string& rest : layouts) {
    const size_t fixed = columns(prefix) + columns(rest);
    // A name shorter than twelve columns must fit whole. Past this test, a name that does not fit
    // has at least twelve columns free, so `tail` keeps nine or more. With 79 columns of room and
    // 30 fixed, a name of 60 becomes "..." and its last 46 characters, 49 columns in all.
    if (fixed + std::min(name_columns, kShortestName) > room) continue;
    const std::string name = fixed + name_columns <= room ? s.name : tail(s.name, room - fixed - 3);
    return prefix + name + rest;
  }
  return cut(prefix + s.name, room);
}

std::string counted_line(int index, int count, const std::string& name, const std::string& what, int width) {
  const std::string prefix = "(" + std::to_string(index) + "/" + std::to_string(count) + ") ";
  const std::string rest = "  " + what;
  const size_t room = width > 1 ? static_cast<size_t>(width - 1) : 0;
  const size_t fixed = columns(prefix) + columns(rest);
  if (fixed + columns(name) <= room) return prefix + name + rest;
  // The same twelve-column minimum as in `progress_line`; it keeps the subtraction for `tail` from
  // going below zero.
  if (fixed + 12 <= room) return prefix + tail(name, room - fixed - 3) + rest;
  return cut(prefix + name, room);
}

int terminal_width(int fd) {
  struct winsize size {};
  // The call fails when `fd` is not a terminal, and some terminals report zero columns; both cases
  // fall through to the environment.
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* env = std::getenv("COLUMNS")) {
    // Text that is not a number reads as 0 and so leads to the default.
    const int columns = std::atoi(env);
    if (columns > 0) return columns;
  }
  return 80;
}

}  // namespace quavix::render
