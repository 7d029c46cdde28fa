// SPDX-License-Identifier: MIT
//
// Command line of quavix-render: what the user asked for, checked and turned into values.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quavix::render {

inline constexpr unsigned kDefaultRate = 48000;
inline constexpr int kDefaultSeparation = 2;
inline constexpr double kDefaultMaxSeconds = 20 * 60;  // songs that never end stop here
inline constexpr double kLongestRender = 3 * 60 * 60;  // limit for every time option

enum class OutputKind { Wav, Flac, Raw, Stdout };

struct Options {
  std::optional<std::string> module;  // none: the built-in demo
  std::optional<std::string> output;  // none: derived from the module's name
  unsigned rate = kDefaultRate;
  int separation = kDefaultSeparation;
  int loops = 1;
  std::optional<double> seconds;  // length of the output instead of whole plays
  double start = 0;
  int subsong = 0;
  double fade = 0;
  double max_seconds = kDefaultMaxSeconds;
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

// The output kind a path asks for by its extension ("-" is standard output), or none.
std::optional<OutputKind> output_kind(std::string_view path);

// Where a render of `module` goes without -o: the same path with its extension replaced by
// ".wav" (or ".wav" appended when the file name has none).
std::string default_output_path(std::string_view module);

std::string help_text();

}  // namespace quavix::render
