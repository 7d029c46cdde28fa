// SPDX-License-Identifier: MIT
//
// Command line of quavix-play: what the user asked for, checked and turned into values.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quavix::play {

inline constexpr int kDefaultSeparation = 2;
inline constexpr unsigned kLowestRate = 8000;
inline constexpr unsigned kHighestRate = 192000;
inline constexpr double kLowestGain = -60;
inline constexpr double kHighestGain = 20;

struct Options {
  std::vector<std::string> files;  // none: the built-in demo tune
  int loops = 1;                   // plays of each song; 0 = forever
  std::optional<int> subsong;      // none: the main song
  std::optional<unsigned> rate;    // none: the device's own rate
  int separation = kDefaultSeparation;
  double gain_db = 0;
  bool shuffle = false;
  std::optional<std::string> device;
  bool list_devices = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
};

// Either options or the reason the command line was refused (one line, no program name).
struct ParsedCommandLine {
  Options options;
  std::string error;
};

// `args` excludes the program name.
ParsedCommandLine parse_command_line(std::span<const std::string> args);

std::string help_text();

}  // namespace quavix::play
