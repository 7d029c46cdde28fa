// SPDX-License-Identifier: MIT
#include "tools/render/progress.h"

#include <sys/ioctl.h>

#include <cstdio>
#include <cstdlib>

#include "tools/render/module_info.h"

namespace quavix::render {
namespace {

int percent(double done, double total) {
  if (total <= 0) return 100;
  const int p = static_cast<int>(done * 100 / total);
  return p < 0 ? 0 : p > 100 ? 100 : p;
}

bool starts_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// Columns a UTF-8 text takes, counting each character as one.
size_t columns(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += starts_character(c);
  return n;
}

// The last `keep` characters of `text`, after "...".
std::string tail(const std::string& text, size_t keep) {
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
    if (starts_character(c) && ++n > width) break;
    out += c;
  }
  return out;
}

}  // namespace

std::string progress_line(const ProgressState& s, int width) {
  char numbers[160];
  const std::string done = format_duration(s.done), total = format_duration(s.total);
  std::string prefix;
  if (s.count > 1) {
    std::snprintf(numbers, sizeof numbers, "(%d/%d) ", s.index, s.count);
    prefix = numbers;
    std::snprintf(numbers, sizeof numbers, "  pos %d/%d  %s/%s  all %s/%s %3d%%", s.position, s.positions,
                  done.c_str(), total.c_str(), format_duration(s.batch_done).c_str(),
                  format_duration(s.batch_total).c_str(), percent(s.batch_done, s.batch_total));
  } else {
    std::snprintf(numbers, sizeof numbers, "  position %d/%d  %s / %s  %3d%%", s.position, s.positions, done.c_str(),
                  total.c_str(), percent(s.done, s.total));
  }
  const size_t room = width > 1 ? static_cast<size_t>(width - 1) : 0;
  std::string name = s.name;
  const size_t fixed = columns(prefix) + columns(numbers);
  constexpr size_t kShortestName = 12;
  if (fixed + columns(name) > room) {
    const size_t keep = room > fixed + kShortestName ? room - fixed - 3 : kShortestName - 3;
    if (columns(name) > keep + 3) name = tail(name, keep);
  }
  return cut(prefix + name + numbers, room);
}

int terminal_width(int fd) {
  struct winsize size {};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* env = std::getenv("COLUMNS")) {
    const int columns = std::atoi(env);
    if (columns > 0) return columns;
  }
  return 80;
}

}  // namespace quavix::render
