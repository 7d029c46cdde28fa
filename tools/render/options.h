// SPDX-License-Identifier: MIT
//
// Command line of quavix-render: what the user asked for, checked and turned into values. One
// option table reads the command line and writes --help; a test holds the man page to it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "player/host.h"
#include "tools/common/option_table.h"
#include "tools/render/output_names.h"

namespace quavix::render {

// Songs that never end stop here unless --max-seconds says otherwise.
inline constexpr double kDefaultMaxSeconds =
    static_cast<double>(zumbel::host::kSongCapFrames) / zumbel::host::kFramesPerSecond;
inline constexpr double kLongestRender = 3 * 60 * 60;  // limit for every time option
inline constexpr int kMostJobs = 64;                   // files rendered at the same time

struct Options {
  std::vector<std::string> modules;   // none: the built-in demo; "-": standard input
  std::optional<std::string> output;  // one output; "-" is standard output
  std::optional<std::string> output_dir;
  std::optional<OutputKind> format;   // --format
  unsigned rate = zumbel::host::kDefaultRate;
  int separation = zumbel::host::kDefaultSeparation;
  int loops = 1;
  bool loops_given = false;       // --loops on the command line: never cut a song that ends
  std::optional<double> seconds;  // length of the output instead of whole plays
  double start = 0;
  int subsong = 0;
  bool all_subsongs = false;
  double fade = 0;
  double max_seconds = kDefaultMaxSeconds;
  double gain_db = 0;
  bool normalize = false;  // to the ReplayGain reference, --gain on top
  bool mono = false;
  bool stems = false;      // a file per channel beside the mix
  bool force = false;
  int jobs = 0;  // 0: one per processor this process may use
  bool info = false;
  bool json = false;
  bool loudness = true;  // --info measures each song's loudness (--no-loudness: not)
  bool quiet = false;
  bool help = false;
  bool version = false;
};

// The options, each storing what it reads into `options`.
std::vector<cli::OptionGroup> option_table(Options& options);

// Either options or the reason the command line was refused (one line, no program name).
struct ParsedCommandLine {
  Options options;
  std::string error;
};

// `args` excludes the program name.
ParsedCommandLine parse_command_line(std::span<const std::string> args);

std::string help_text();

}  // namespace quavix::render
