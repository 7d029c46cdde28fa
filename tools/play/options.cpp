// SPDX-License-Identifier: MIT
#include "tools/play/options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <string_view>

namespace quavix::play {
namespace {

std::optional<long> parse_integer(std::string_view text) {
  long value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<double> parse_decimal(std::string_view text) {
  if (text.empty() || text.front() == ' ') return std::nullopt;
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Each option that takes a value stores it through one of these; a non-empty result is the
// complaint about the value.
using ValueSetter = std::function<std::string(Options&, std::string_view)>;

ValueSetter integer_in(long lo, long hi, std::function<void(Options&, long)> store) {
  return [=](Options& o, std::string_view text) -> std::string {
    const auto value = parse_integer(text);
    if (!value || *value < lo || *value > hi)
      return "must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
    store(o, *value);
    return {};
  };
}

const std::map<std::string, ValueSetter, std::less<>>& value_options() {
  static const std::map<std::string, ValueSetter, std::less<>> table = {
      {"--loops", integer_in(0, 1000, [](Options& o, long v) { o.loops = static_cast<int>(v); })},
      {"--subsong", integer_in(0, 255, [](Options& o, long v) { o.subsong = static_cast<int>(v); })},
      {"--rate", integer_in(kLowestRate, kHighestRate, [](Options& o, long v) { o.rate = static_cast<unsigned>(v); })},
      {"--separation", integer_in(0, 4, [](Options& o, long v) { o.separation = static_cast<int>(v); })},
      {"--gain", [](Options& o, std::string_view text) -> std::string {
         const auto value = parse_decimal(text);
         if (!value || *value < kLowestGain || *value > kHighestGain) return "must be a number of decibels from -60 to 20";
         o.gain_db = *value;
         return {};
       }},
      {"--device", [](Options& o, std::string_view text) -> std::string {
         if (text.empty()) return "must name a device (see --list-devices)";
         o.device = std::string(text);
         return {};
       }},
  };
  return table;
}

const std::map<std::string, bool Options::*, std::less<>>& flags() {
  static const std::map<std::string, bool Options::*, std::less<>> table = {
      {"--shuffle", &Options::shuffle}, {"--list-devices", &Options::list_devices},
      {"--quiet", &Options::quiet},     {"-q", &Options::quiet},
      {"--help", &Options::help},       {"-h", &Options::help},
      {"--version", &Options::version},
  };
  return table;
}

}  // namespace

ParsedCommandLine parse_command_line(std::span<const std::string> args) {
  ParsedCommandLine parsed;
  Options& o = parsed.options;
  bool only_files = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (only_files || arg == "-" || arg.empty() || arg[0] != '-') {
      o.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_files = true;
      continue;
    }
    if (auto flag = flags().find(arg); flag != flags().end()) {
      o.*(flag->second) = true;
      continue;
    }
    // --name=value or --name value
    const size_t equals = arg.find('=');
    const std::string_view name = std::string_view(arg).substr(0, equals);
    const auto option = value_options().find(name);
    if (option == value_options().end()) {
      parsed.error = "unknown option " + std::string(name);
      return parsed;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      parsed.error = std::string(name) + " needs a value";
      return parsed;
    }
    if (std::string complaint = option->second(o, value); !complaint.empty()) {
      parsed.error = std::string(name) + " " + complaint + " (got '" + value + "')";
      return parsed;
    }
  }
  return parsed;
}

std::string help_text() {
  return
      "Usage: quavix-play [OPTION]... [FILE]...\n"
      "Plays AHX and HVL modules through the sound card; without a file, the built-in demo tune.\n"
      "\n"
      "  --loops N          plays of each song before the next file (default 1; 0 = forever)\n"
      "  --subsong N        play subsong N of each file (default: the main song, 0)\n"
      "  --rate HZ          output rate, 8000..192000 (default: the device's own rate)\n"
      "  --separation N     stereo separation of AHX modules, 0 (mono)..4 (default 2)\n"
      "  --gain DB          output gain in decibels, -60..20 (default 0)\n"
      "  --shuffle          play the files in random order\n"
      "  --device NAME      play on this output device instead of the default\n"
      "  --list-devices     list the output devices and exit\n"
      "  -q, --quiet        show nothing but errors\n"
      "  -h, --help         show this help and exit\n"
      "      --version      show the version and exit\n"
      "\n"
      "Keys: space pause, q or Esc quit, n/p next/previous file, left/right seek 10 s,\n"
      "s/S next/previous subsong, l loop forever on/off, +/- gain, up/down choose a channel,\n"
      "m mute it.\n"
      "\n"
      "On a terminal the player shows a full-screen view; otherwise it prints one line per\n"
      "file. Errors are one line each on standard error; a file that cannot be played is\n"
      "skipped and the exit status is 1. The audio driver is SDL's: SDL_AUDIODRIVER chooses\n"
      "another (pipewire, pulseaudio, alsa, ...).\n";
}

}  // namespace quavix::play
