// SPDX-License-Identifier: MIT
//
// Command line of quavix-render: what the user asked for, checked and turned into values.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quavix::render {

inline constexpr unsigned kDefaultRate = 48000;
inline constexpr int kDefaultSeparation = 2;
inline constexpr double kDefaultMaxSeconds = 20 * 60;  // songs that never end stop here
inline constexpr double kLongestRender = 3 * 60 * 60;  // limit for every time option
inline constexpr int kMostJobs = 64;                   // files rendered at the same time

enum class OutputKind { Wav, Flac, Raw };

struct Options {
  std::vector<std::string> modules;   // none: the built-in demo; "-": standard input
  std::optional<std::string> output;  // one output; "-" is standard output
  std::optional<std::string> output_dir;
  std::optional<OutputKind> format;   // --format
  unsigned rate = kDefaultRate;
  int separation = kDefaultSeparation;
  int loops = 1;
  std::optional<double> seconds;  // length of the output instead of whole plays
  double start = 0;
  int subsong = 0;
  bool all_subsongs = false;
  double fade = 0;
  double max_seconds = kDefaultMaxSeconds;
  double gain_db = 0;
  bool mono = false;
  bool force = false;
  int jobs = 0;  // 0: one per processor
  bool info = false;
  bool json = false;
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

// Seconds as "90", "1.5", "m:ss[.ff]" or "h:mm:ss[.ff]" (minutes and seconds below 60 after
// the first field), or none.
std::optional<double> parse_seconds(std::string_view text);

// The output kind a file name asks for by its extension, or none.
std::optional<OutputKind> output_kind(std::string_view path);
const char* extension_of(OutputKind kind);  // "wav", "flac", "raw"

// Where a render of `module` goes by default: the module's name with a module extension
// (.ahx, .thx, .hvl, any case) replaced, or with the new extension appended otherwise
// ("AHX.tune" -> "AHX.tune.wav"); a subsong above 0 adds "-subNN" ("song-sub02.wav").
std::string default_output_path(std::string_view module, int subsong = 0, OutputKind kind = OutputKind::Wav);

std::string help_text();

}  // namespace quavix::render
