// SPDX-License-Identifier: MIT
//
// What --info tells about a module, and its text and JSON forms.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "player/host.h"
#include "tools/render/loudness_report.h"

namespace quavix::render {

struct PlayLength {
  int64_t frames = 0;  // decode calls (50 Hz frames) of one play
  // At the sample rate asked for: a decode call renders a whole number of samples, rate / 50
  // rounded down, so at rates that 50 does not divide the seconds are fewer than frames / 50.
  double seconds = 0;
  bool ends = true;  // false: still playing when the safety cap was reached
};

struct SubsongInfo {
  int number = 0;
  int start_position = 0;
  PlayLength length;
  std::optional<LoudnessReport> loudness;  // none: not asked for
};

struct ModuleInfo {
  std::string file;   // as given on the command line, or "(built-in demo)"; any bytes
  unsigned rate = 48000;  // the sample rate the lengths are measured at
  std::string title;  // UTF-8 without control characters
  std::string format; // "AHX" or "HVL"
  int version = 0;
  int channels = 0;
  int positions = 0;
  int restart_position = 0;
  int rows_per_track = 0;
  int tracks = 0;  // tracks 0..highest
  int speed_multiplier = 1;
  std::vector<std::string> instruments;  // instruments 1..n, UTF-8
  PlayLength length;                     // the main song
  std::optional<LoudnessReport> loudness;  // of the main song; none: not asked for
  std::vector<SubsongInfo> subsongs;     // subsongs 1..n
};

// Describes a song from its facts. `measure` returns the length of one play of a subsong, and
// `loudness` (when given) its loudness.
using LengthMeter = std::function<PlayLength(int subsong)>;
using LoudnessProbe = std::function<LoudnessReport(int subsong)>;
ModuleInfo describe_module(const zumbel::host::Facts& facts, const std::string& file, const LengthMeter& measure,
                           const LoudnessProbe& loudness = {});

// A module text (title, instrument name) fit to show and to tag files with: UTF-8 (read as
// Latin-1 when it is not UTF-8 already), its control characters, C1 ones included, as spaces.
std::string module_text(std::string_view raw);

std::string format_duration(double seconds);  // "m:ss.ss", or "h:mm:ss.ss"
// Text for a terminal: the file name through cli::printable.
std::string info_as_text(const ModuleInfo& info);
// One line of JSON, always valid UTF-8. A file name that is not valid UTF-8 is given as
// cli::printable shows it (each stray byte and each backslash as \xNN), marked by
// "file_escaped": true; any other name is given exactly.
std::string info_as_json(const ModuleInfo& info);

}  // namespace quavix::render
