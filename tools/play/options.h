// SPDX-License-Identifier: MIT
//
// Command line of quavix-play: what the user asked for, checked and turned into values. One
// table of options (option_table) reads the command line, writes --help and is held to the
// man page by a test.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "player/host.h"
#include "tools/common/option_table.h"

namespace quavix::play {

// Live output has a lower gain ceiling than a render: +20 dB on a loud song is already far
// past full scale, and what clips here goes straight to the speakers (and ears).
inline constexpr double kLowestGain = zumbel::host::kLowestGainDb;
inline constexpr double kHighestGain = 20;
inline constexpr int kDefaultBufferMs = 200;
inline constexpr int kShortestBufferMs = 20;
inline constexpr int kLongestBufferMs = 1000;
inline constexpr double kDefaultMaxSeconds = static_cast<double>(zumbel::host::kSongCapFrames) /
                                             zumbel::host::kFramesPerSecond;
inline constexpr double kLongestTime = 3 * 60 * 60;  // for --max-seconds and --fade
// A song stopped at --max-seconds fades out over this much before it, unless --fade says.
inline constexpr double kDefaultCapFade = 10;

struct Options {
  std::vector<std::string> files;  // none: the built-in demo tune; "-": standard input
  int loops = 1;                   // plays of each song; 0 = forever
  bool loops_given = false;        // --loops on the command line: a song that ends is never cut
  std::optional<int> subsong;      // none: the main song
  double max_seconds = kDefaultMaxSeconds;
  std::optional<double> fade;      // none: only songs stopped at the cap fade
  std::optional<unsigned> rate;    // none: the device's own rate
  int separation = zumbel::host::kDefaultSeparation;
  double gain_db = 0;
  bool normalize = false;  // each song to the ReplayGain reference
  bool shuffle = false;
  std::optional<std::string> device;
  int buffer_ms = kDefaultBufferMs;
  bool list_devices = false;
  bool one_instance = false;  // hand the files to a running player
  bool enqueue = false;       // ... which adds them to its list
  bool wait_on_error = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
};

// The options, each storing into `options`.
std::vector<cli::OptionGroup> option_table(Options& options);

// Either options or the reason the command line was refused (one line, no program name).
struct ParsedCommandLine {
  Options options;
  std::string error;
};

// `args` excludes the program name.
ParsedCommandLine parse_command_line(std::span<const std::string> args);

std::string help_text();

}  // namespace quavix::play
