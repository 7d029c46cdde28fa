// SPDX-License-Identifier: MIT
#include "tools/common/option_table.h"

#include <algorithm>

namespace quavix::cli {
namespace {

// Reads a command line against a table of options and prints the help from the same table.
// parse_command_line looks up each option by its long or short name and hands the value to the
// option's own apply function, whose returned text becomes the error. options_help walks the
// groups in table order, putting the name and value on the left and the wrapped help text on the
// right.
constexpr size_t kHelpColumn = 24;  // where the help texts start in --help

// The pointer refers into the caller's table and lasts only as long as that does. The first match
// wins.
const Option* find_short(std::span<const OptionGroup> table, char name) {
  for (const OptionGroup& group : table)
    for (const Option& option : group.options)
      if (option.short_name == name) return &option;
  return nullptr;
}

// "-j '0' must be ...": the option as the user wrote it, the value quoted.
std::string complaint(std::string_view written, std::string_view value, std::string_view what) {
  return std::string(written) + " '" + std::string(value) + "' " + std::string(what);
}

// An empty result means the value was accepted. A flag has no value to quote, so its message
// follows the name directly.
std::string apply(const Option& option, std::string_view written, std::string_view value) {
  std::string what = option.apply(value);
  if (what.empty()) return {};
  return option.value_name.empty() ? std::string(written) + " " + what : complaint(written, value, what);
}

// "  -o, --output FILE": the left column of --help.
std::string synopsis(const Option& option) {
  // The six blanks are as wide as "  -o, ", which keeps the long names in line.
  std::string text = option.short_name ? std::string("  -") + option.short_name + ", " : std::string("      ");
  text += "--" + std::string(option.long_name);
  if (!option.value_name.empty()) text += " " + std::string(option.value_name);
  return text;
}

// Appends `text` wrapped at word boundaries to `width`, every line but the first indented to
// `indent` (the first goes on from `column`).
void append_wrapped(std::string& out, std::string_view text, size_t column, size_t indent, size_t width) {
  // The first word is placed without a width check, so a word too long for the line does not leave
  // an empty one before it.
  bool first_word = true;
  while (!text.empty()) {
    const size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    // Runs of blanks yield empty words; skipping them makes each run count as one.
    if (word.empty()) continue;
    if (!first_word && column + 1 + word.size() > width) {
      out += '\n' + std::string(indent, ' ');
      column = indent;
    } else if (!first_word) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    first_word = false;
  }
}

}  // namespace

// Only the full name matches; a shortened one such as "--out" is not found.
const Option* find_option(std::span<const OptionGroup> table, std::string_view long_name) {
  for (const OptionGroup& group : table)
    for (const Option& option : group.options)
      if (option.long_name == long_name) return &option;
  return nullptr;
}

CommandLine parse_command_line(std::span<const OptionGroup> table, std::span<const std::string> args) {
  CommandLine result;
  bool only_operands = false;
  // An error ends the loop, but options already applied keep their effect.
  for (size_t i = 0; i < args.size() && result.error.empty(); ++i) {
    const std::string_view arg = args[i];
    // The length test makes both "-" and an empty argument operands.
    if (only_operands || arg.size() < 2 || arg[0] != '-') {
      result.operands.emplace_back(arg);
    } else if (arg == "--") {
      only_operands = true;
    } else if (arg.starts_with("--")) {
      const size_t equals = arg.find('=');
      // Without a '=', `equals` is npos and substr takes the whole argument.
      const std::string_view name = arg.substr(0, equals);
      const Option* option = find_option(table, name.substr(2));
      if (!option) {
        result.error = "unknown option '" + std::string(name) + "'";
      } else if (option->value_name.empty()) {
        if (equals != std::string_view::npos) result.error = std::string(name) + " takes no value";
        else result.error = apply(*option, name, {});
      } else if (equals != std::string_view::npos) {
        result.error = apply(*option, name, arg.substr(equals + 1));
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like, so "--output -q" gives the value
        // "-q". The increment keeps it from being read again.
        result.error = apply(*option, name, args[++i]);
      } else {
        result.error = std::string(name) + " needs a value";
      }
    } else {
      // A cluster of short options: flags, then at most one that takes the rest as its value.
      for (size_t k = 1; k < arg.size() && result.error.empty(); ++k) {
        // Messages name the single letter and not the cluster: "-fz" complains about '-z'.
        const std::string written = std::string("-") + arg[k];
        const Option* option = find_short(table, arg[k]);
        if (!option) {
          result.error = "unknown option '" + written + "'";
        } else if (option->value_name.empty()) {
          result.error = apply(*option, written, {});
        } else {
          if (k + 1 < arg.size()) result.error = apply(*option, written, arg.substr(k + 1));
          else if (i + 1 < args.size()) result.error = apply(*option, written, args[++i]);
          else result.error = written + " needs a value";
          // The value has used up the cluster. Going on would look up the "2" of "-j2" as an
          // option.
          break;
        }
      }
    }
  }
  return result;
}

std::string options_help(std::span<const OptionGroup> table, size_t width) {
  std::string out;
  for (const OptionGroup& group : table) {
    if (!out.empty()) out += '\n';
    if (!group.heading.empty()) out += std::string(group.heading) + '\n';
    for (const Option& option : group.options) {
      std::string line = synopsis(option);
      // A left column of up to 22 characters leaves at least two blanks before the help text; from
      // 23 on, it gets its own line and the help starts below it.
      if (line.size() + 1 >= kHelpColumn) {
        out += line + '\n';
        line.assign(kHelpColumn, ' ');
      } else {
        line.resize(kHelpColumn, ' ');
      }
      out += line;
      append_wrapped(out, option.help, kHelpColumn, kHelpColumn, width);
      out += '\n';
    }
  }
  return out;
}

}  // namespace quavix::cli
