// SPDX-License-Identifier: MIT
#include "tools/play/view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/play/text.h"

namespace quavix::play {
namespace {

// Builds the player's screen as a list of text lines for a given width and height. compose_view
// makes the fixed lines from NowPlaying, each with a drop order, gives lines up until the rows
// suffice, and hands the remaining rows to the channel meters. time_line and meter_line size their
// bars from the columns left over and draw them with bar. Nothing is kept between calls, so a view
// depends on the arguments alone.
constexpr int kFewestMeters = 4;

// Lines other than the meters, with the order they are given up in when rows are short
// (highest first).
struct Line {
  std::string text;
  // 0 or more while the line is shown; -1 hides only the text of the line that marks the meters'
  // place, -2 hides a line altogether.
  int drop_order;
  bool meters_go_before = false;  // the meters are placed just before this line
};

std::string format_gain(double db) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.0f dB", db);
  return text;
}

// "-10.9 LUFS · true peak -0.1 dBTP · ReplayGain -7.1 dB", and whether it is applied.
std::string loudness_text(const NowPlaying& now, const std::string& dot) {
  if (!now.loudness) return "measuring...";
  const zumbel::host::Loudness& l = *now.loudness;
  if (!l.measurable) return "too quiet to measure";
  char text[160];
  std::snprintf(text, sizeof text, "%.1f LUFS%strue peak %.1f dBTP%sReplayGain %+.1f dB%s", l.integrated_lufs,
                dot.c_str(), l.true_peak_dbtp, dot.c_str(), l.replaygain_track_gain_db,
                now.normalized ? " (applied)" : "");
  return text;
}

std::vector<std::string> help_lines(int width, ViewStyle style) {
  const std::vector<std::string> items = {
      "space pause", "q quit", style.utf8 ? "←/→ seek 10 s" : "left/right seek 10 s", "n/p file",
      style.utf8 ? "⇧←/⇧→ 1 s" : "shift+left/right 1 s", "PgDn/PgUp 60 s", "s/S subsong", "l loop",
      "+/- gain", "[/] separation", style.utf8 ? "↑/↓ channel" : "up/down channel", "m mute",
  };
  std::vector<std::string> lines;
  std::string line;
  for (const std::string& item : items) {
    // The 2 is the gap before the next item. An item wider than the width still gets a line of its
    // own, which compose_view cuts.
    if (!line.empty() && static_cast<int>(columns(line) + 2 + columns(item)) > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : "  ") + item;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string meter_line(const NowPlaying& now, int channel, int width, ViewStyle style) {
  const bool selected = channel == now.selected;
  // The shift binds tighter than &, so this tests the channel's own bit: a mask of 4 mutes index
  // 2, shown as channel 3.
  const bool muted = (now.muted >> channel & 1) != 0;
  char number[16];
  std::snprintf(number, sizeof number, "%2d ", channel + 1);
  std::string line = selected ? (style.utf8 ? "▶ " : "> ") : "  ";
  line += number;
  char level[16];
  std::snprintf(level, sizeof level, " %5d", now.levels[static_cast<size_t>(channel)]);
  // Both suffixes take six columns for levels of up to five digits, so the bars line up whether
  // muted or not.
  const std::string suffix = muted ? " muted" : level;
  // The 2 is the brackets. At width 40 the marker and number take 5 columns and the suffix 6,
  // leaving a bar of 27.
  const int bar_width = width - static_cast<int>(columns(line)) - 2 - static_cast<int>(suffix.size());
  if (bar_width < 1) return first_columns(line + suffix, static_cast<size_t>(width));
  line += "[" + bar(muted ? 0 : now.levels[static_cast<size_t>(channel)] / 64.0, bar_width, style) + "]" + suffix;
  return line;
}

std::string time_line(const NowPlaying& now, int width, ViewStyle style) {
  std::string line = "Time      " + format_time(now.elapsed);
  if (now.total <= 0) return line + "  (never ends)";
  line += " / " + format_time(now.total);
  std::string note;
  if (now.forever) {
    // The first play isn't a loop, so play 3 shows as loop 2.
    note = now.play > 1 ? "  loop " + std::to_string(now.play - 1) : "";
  } else if (now.plays > 1) {
    note = "  play " + std::to_string(now.play) + "/" + std::to_string(now.plays);
  }
  // The 4 is two spaces and two brackets; note is plain ASCII, so its size is its width.
  const int bar_width = width - static_cast<int>(columns(line) + note.size()) - 4;
  if (bar_width >= 4) {
    const double fraction = now.total > 0 ? std::clamp(now.elapsed / now.total, 0.0, 1.0) : 0.0;
    line += "  [" + bar(fraction, bar_width, style) + "]";
  }
  return line + note;
}

}  // namespace

std::string bar(double fraction, int width, ViewStyle style) {
  if (width <= 0) return {};
  fraction = std::clamp(fraction, 0.0, 1.0);
  // Counted in eighths of a column: 0.33 of width 10 gives 26.4, rounded to 26, so 3 full blocks
  // and a part of 2 eighths.
  const int eighths = static_cast<int>(std::lround(fraction * width * 8));
  const int full = eighths / 8;
  std::string out;
  static const char* const kParts[] = {"", "▏", "▎", "▍", "▌", "▋", "▊", "▉"};
  for (int i = 0; i < full; ++i) out += style.utf8 ? "█" : "#";
  int used = full;
  if (full < width && eighths % 8 != 0) {
    // ASCII has no part blocks, so half a column or more rounds up to a full mark.
    out += style.utf8 ? kParts[eighths % 8] : (eighths % 8 >= 4 ? "#" : " ");
    ++used;
  }
  out.append(static_cast<size_t>(width - used), ' ');
  return out;
}

std::vector<std::string> compose_view(const NowPlaying& now, const std::string& status, int width, int height,
                                      ViewStyle style) {
  std::vector<std::string> out;
  if (width <= 0 || height <= 0) return out;
  const auto fit = [&](const std::string& text) { return first_columns(text, static_cast<size_t>(width)); };
  if (!now.valid) {
    out.push_back(fit("quavix-play: loading..."));
    if (!status.empty() && height > 1) out.push_back(fit(status));
    return out;
  }

  const std::string dot = style.utf8 ? " · " : ", ";
  std::vector<Line> lines;
  lines.push_back({"quavix-play" + dot + "file " + std::to_string(now.file_number) + "/" + std::to_string(now.file_count) +
                       dot + display_text(now.file_name, style.utf8),
                   6});
  const std::string title = display_text(now.title, style.utf8);
  lines.push_back({"Title     " + (title.empty() ? std::string("(untitled)") : title), 1});
  std::string format = "Format    " + std::string(zumbel::host::format_name(now.format)) + " version " +
                       std::to_string(now.version) + dot + std::to_string(now.channels) + " channels" + dot;
  if (now.format == zumbel::host::Format::ahx) format += "separation " + std::to_string(now.separation) + dot;
  format += "subsong " + std::to_string(now.subsong);
  format += now.subsongs > 0 ? " of 0.." + std::to_string(now.subsongs) : " (no others)";
  lines.push_back({format, 5});
  std::string position = "Position  " + std::to_string(now.position.position) + "/" + std::to_string(now.positions) +
                         "   Row " + std::to_string(now.position.row) + "/" + std::to_string(now.rows_per_track) +
                         "   Speed " + std::to_string(now.position.speed);
  lines.push_back({position, 4});
  lines.push_back({"Loudness  " + loudness_text(now, dot), 8});
  lines.push_back({time_line(now, width, style), 0});
  std::string state = "Gain " + format_gain(now.gain_db) + "   Loop " +
                      (now.forever ? std::string("forever") : std::to_string(now.plays) + "x");
  if (now.never_ends && !now.forever) state += " (cut at " + format_time(now.total) + " with a fade)";
  if (now.paused) state += "   PAUSED";
  if (!status.empty()) state += "   " + status;
  lines.push_back({state, 2});
  lines.push_back({"", 7, true});
  const std::vector<std::string> help = help_lines(width, style);
  lines.push_back({"", 8});
  // The first line of keys (pause, quit, seek, files) stays longest; the others go first.
  for (size_t i = 0; i < help.size(); ++i) lines.push_back({help[i], i == 0 ? 3 : 9 + static_cast<int>(i)});

  // Lines less useful than the time, the title and the state make room for a few meters;
  // when even those do not fit, they go too, the time last.
  const auto fixed = [&] {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const Line& l) { return l.drop_order >= 0; }));
  };
  // Hides the shown line with the highest order that is at least keep_below; on a tie the earlier
  // line goes. False when no such line is left, which ends the loops below.
  const auto drop_worst = [&](int keep_below) {
    auto worst = lines.end();
    for (auto l = lines.begin(); l != lines.end(); ++l)
      if (l->drop_order >= keep_below && (worst == lines.end() || l->drop_order > worst->drop_order)) worst = l;
    if (worst == lines.end()) return false;
    // The blank line above the meters goes, but the meters keep their place.
    worst->drop_order = worst->meters_go_before ? -1 : -2;
    return true;
  };
  // Only orders from 3 up may go here. With one line of keys there are ten lines; four meters in
  // 12 rows need two gone, the loudness and then the blank line above the keys.
  while (fixed() + std::min(now.channels, kFewestMeters) > height && drop_worst(3)) {
  }
  // Has work only when the time, title and state alone exceed the rows: the state goes, then the
  // title.
  while (fixed() > height && drop_worst(0)) {
  }
  // With 8 channels, 4 meter rows and index 5 chosen, first is 3 and indexes 3 to 6 show; near
  // either end the window stops at the edge.
  const int meter_rows = std::clamp(height - fixed(), 0, now.channels);
  // The window of channels shown keeps the chosen one in sight.
  const int first = std::clamp(now.selected - meter_rows / 2, 0, std::max(0, now.channels - meter_rows));

  for (const Line& l : lines) {
    if (l.drop_order == -2) continue;
    // Runs even when the blank text is hidden, or the meters would vanish with it.
    if (l.meters_go_before) {
      if (l.drop_order >= 0) out.push_back(l.text);
      for (int c = first; c < first + meter_rows; ++c) out.push_back(meter_line(now, c, width, style));
      continue;
    }
    out.push_back(fit(l.text));
  }
  if (static_cast<int>(out.size()) > height) out.resize(static_cast<size_t>(height));
  return out;
}

}  // namespace quavix::play
