// SPDX-License-Identifier: MIT
//
// One table per program describes its options: the parser reads the command line from it and
// --help is written from it, and a test holds the man page to it, so the three cannot drift.
// The command line is read as getopt_long reads it: "--name value", "--name=value", "-x value",
// "-xVALUE", flags combined ("-fq", "-fj2"), "--" ending the options, "-" an operand.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quavix::cli {

struct Option {
  char short_name = 0;          // 'o' for -o; 0 when there is none
  std::string_view long_name;   // "output" for --output
  std::string_view value_name;  // "FILE"; empty for an option that takes no value
  std::string_view help;        // what --help says; wrapped to fit
  // Takes the value (empty for a flag) and returns "" or what is wrong with it, to follow the
  // option and its value in the error ("must be a whole number from 1 to 64").
  std::function<std::string(std::string_view value)> apply;
};

// Options under a heading of --help ("Output", "What to play"); the heading may be empty.
struct OptionGroup {
  std::string_view heading;
  std::vector<Option> options;
};

struct CommandLine {
  std::vector<std::string> operands;
  std::string error;  // the first thing wrong, for a one-line message; empty when understood
};

// Reads `args` (the program name left out), applying each option in order. Stops at the
// first error.
CommandLine parse_command_line(std::span<const OptionGroup> table, std::span<const std::string> args);

// --help's list of options, by group, each help text wrapped to `width` columns.
std::string options_help(std::span<const OptionGroup> table, size_t width = 79);

// The option a name ("o", "output") stands for in `table`, or null.
const Option* find_option(std::span<const OptionGroup> table, std::string_view long_name);

}  // namespace quavix::cli
