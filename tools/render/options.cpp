// SPDX-License-Identifier: MIT
#include "tools/render/options.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <type_traits>

namespace quavix::render {
namespace {

std::optional<long> parse_integer(std::string_view text) {
  long value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Seconds as a plain decimal number ("90", "1.5") or as minutes and seconds ("1:30.5").
std::optional<double> parse_seconds(std::string_view text) {
  double minutes = 0;
  const bool has_minutes = text.find(':') != std::string_view::npos;
  if (const size_t colon = text.find(':'); has_minutes) {
    const auto whole = parse_integer(text.substr(0, colon));
    if (!whole || *whole < 0) return std::nullopt;
    minutes = static_cast<double>(*whole);
    text.remove_prefix(colon + 1);
  }
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.'))
    return std::nullopt;
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
  if (has_minutes && value >= 60) return std::nullopt;
  return minutes * 60 + value;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Each option that takes a value stores it through one of these; a non-empty result is the
// complaint about the value.
using ValueSetter = std::function<std::string(Options&, std::string_view)>;

ValueSetter integer_in(long lo, long hi, auto member) {
  return [=](Options& o, std::string_view text) -> std::string {
    const auto value = parse_integer(text);
    if (!value || *value < lo || *value > hi)
      return "must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
    o.*member = static_cast<std::remove_reference_t<decltype(o.*member)>>(*value);
    return {};
  };
}

// A time from 0 (or above 0 when `positive`) up to the longest render.
ValueSetter time_option(bool positive, std::function<void(Options&, double)> store) {
  return [=](Options& o, std::string_view text) -> std::string {
    const auto value = parse_seconds(text);
    if (!value || *value > kLongestRender || (positive && *value <= 0))
      return positive ? "must be a time above 0 and at most 3 hours (seconds, or m:ss)"
                      : "must be a time from 0 to 3 hours (seconds, or m:ss)";
    store(o, *value);
    return {};
  };
}

const std::map<std::string, ValueSetter, std::less<>>& value_options() {
  static const std::map<std::string, ValueSetter, std::less<>> table = {
      {"--output", [](Options& o, std::string_view v) -> std::string {
         if (v.empty()) return "must name a file";
         o.output = std::string(v);
         return {};
       }},
      {"--rate", integer_in(8000, 384000, &Options::rate)},
      {"--separation", integer_in(0, 4, &Options::separation)},
      {"--loops", integer_in(1, 1000, &Options::loops)},
      {"--subsong", integer_in(0, 255, &Options::subsong)},
      {"--seconds", time_option(true, [](Options& o, double v) { o.seconds = v; })},
      {"--start", time_option(false, [](Options& o, double v) { o.start = v; })},
      {"--fade", time_option(false, [](Options& o, double v) { o.fade = v; })},
      {"--max-seconds", time_option(true, [](Options& o, double v) { o.max_seconds = v; })},
  };
  return table;
}

const std::map<std::string, bool Options::*, std::less<>>& flag_options() {
  static const std::map<std::string, bool Options::*, std::less<>> table = {
      {"--info", &Options::info}, {"--json", &Options::json}, {"--quiet", &Options::quiet},
      {"--help", &Options::help}, {"--version", &Options::version},
  };
  return table;
}

std::string_view long_name(std::string_view arg) {
  static const std::map<std::string, std::string, std::less<>> shorts = {
      {"-o", "--output"}, {"-q", "--quiet"}, {"-h", "--help"}, {"-V", "--version"}};
  if (auto it = shorts.find(arg); it != shorts.end()) return it->second;
  return arg;
}

}  // namespace

ParsedCommandLine parse_command_line(std::span<const std::string> args) {
  ParsedCommandLine result;
  Options& o = result.options;
  bool only_operands = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool is_option = !only_operands && arg.size() > 1 && arg[0] == '-';
    if (!is_option) {
      if (o.module) {
        result.error = "only one module at a time (got '" + *o.module + "' and '" + arg + "')";
        return result;
      }
      o.module = arg;
      continue;
    }
    if (arg == "--") {
      only_operands = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> attached;
    if (const size_t eq = name.find('='); name.starts_with("--") && eq != std::string_view::npos) {
      attached = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    name = long_name(name);
    if (auto flag = flag_options().find(name); flag != flag_options().end()) {
      if (attached) {
        result.error = std::string(name) + " takes no value";
        return result;
      }
      o.*(flag->second) = true;
      continue;
    }
    auto setter = value_options().find(name);
    if (setter == value_options().end()) {
      result.error = "unknown option '" + arg + "'";
      return result;
    }
    std::string_view value;
    if (attached) {
      value = *attached;
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      result.error = std::string(name) + " needs a value";
      return result;
    }
    if (std::string complaint = setter->second(o, value); !complaint.empty()) {
      result.error = std::string(name) + " '" + std::string(value) + "' " + complaint;
      return result;
    }
  }
  if (o.json) o.info = true;
  if (o.output && !output_kind(*o.output)) {
    result.error = "cannot tell the output format from '" + *o.output +
                   "': use a name ending in .wav, .flac or .raw, or - for standard output";
  }
  return result;
}

std::optional<OutputKind> output_kind(std::string_view path) {
  if (path == "-") return OutputKind::Stdout;
  const size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string ext = lower(name.substr(dot + 1));
  if (ext == "wav") return OutputKind::Wav;
  if (ext == "flac") return OutputKind::Flac;
  if (ext == "raw" || ext == "pcm") return OutputKind::Raw;
  return std::nullopt;
}

std::string default_output_path(std::string_view module) {
  const size_t slash = module.find_last_of('/');
  const size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t dot = module.find_last_of('.');
  if (dot == std::string_view::npos || dot <= name_start) return std::string(module) + ".wav";
  return std::string(module.substr(0, dot)) + ".wav";
}

std::string help_text() {
  return R"(Usage: quavix-render [OPTIONS] [MODULE]

Renders an AHX or HVL module to an audio file. Without MODULE it renders the
built-in demo tune (to demo.wav unless -o says otherwise).

Output
  -o, --output FILE   where to write: FILE.wav (16-bit stereo), FILE.flac,
                      FILE.raw, or - for raw signed 16-bit little-endian stereo
                      on standard output. Default: MODULE with .wav
      --rate HZ       sample rate, 8000..384000 (default 48000)
      --separation N  stereo separation of AHX modules, 0 (mono) .. 4 (hard
                      left/right); default 2. HVL modules carry their own.

What to play
      --subsong N     play subsong N instead of the main song (0)
      --loops N       play the song N times (default 1)
      --seconds S     stop after S seconds of output instead of at the song's end
      --start S       skip the first S seconds (rendered silently)
      --fade S        fade the last S seconds out
      --max-seconds S safety cap for songs that never end: stop after S seconds
                      of song (default 1200, that is 20 minutes)
  Times are seconds ("90", "2.5") or minutes and seconds ("1:30").

Information
      --info          describe the module instead of rendering it: title,
                      format, channels, positions, instruments, duration...
      --json          the same as one JSON object
  -q, --quiet         no progress line (it only appears on a terminal anyway)
  -h, --help          this text
  -V, --version       program and library interface version

Exit status: 0 on success, 1 when a file cannot be read, loaded or written,
2 for a bad command line.
)";
}

}  // namespace quavix::render
