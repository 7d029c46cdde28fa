// SPDX-License-Identifier: MIT
#include "tools/render/options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <type_traits>
#include <vector>

namespace quavix::render {
namespace {

std::optional<long> parse_integer(std::string_view text) {
  long value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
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
      return positive ? "must be a time above 0 and at most 3 hours (seconds, m:ss or h:mm:ss)"
                      : "must be a time from 0 to 3 hours (seconds, m:ss or h:mm:ss)";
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
      {"--output-dir", [](Options& o, std::string_view v) -> std::string {
         if (v.empty()) return "must name a directory";
         o.output_dir = std::string(v);
         return {};
       }},
      {"--format", [](Options& o, std::string_view v) -> std::string {
         const std::string name = lower(v);
         if (name == "wav") o.format = OutputKind::Wav;
         else if (name == "flac") o.format = OutputKind::Flac;
         else if (name == "raw") o.format = OutputKind::Raw;
         else return "must be wav, flac or raw";
         return {};
       }},
      {"--gain", [](Options& o, std::string_view v) -> std::string {
         const std::string copy(v);
         char* end = nullptr;
         const double value = std::strtod(copy.c_str(), &end);
         if (copy.empty() || end != copy.c_str() + copy.size() || !(value >= -60 && value <= 40))
           return "must be a number of decibels from -60 to 40";
         o.gain_db = value;
         return {};
       }},
      {"--jobs", integer_in(1, kMostJobs, &Options::jobs)},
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
      {"--help", &Options::help}, {"--version", &Options::version}, {"--force", &Options::force},
      {"--all-subsongs", &Options::all_subsongs}, {"--mono", &Options::mono},
  };
  return table;
}

std::string_view long_name(std::string_view arg) {
  static const std::map<std::string, std::string, std::less<>> shorts = {
      {"-o", "--output"}, {"-q", "--quiet"}, {"-h", "--help"}, {"-V", "--version"},
      {"-f", "--force"},  {"-j", "--jobs"}};
  if (auto it = shorts.find(arg); it != shorts.end()) return it->second;
  return arg;
}

// Options that cannot go together, or an output whose format cannot be told.
std::string check_combination(const Options& o) {
  if (o.subsong != 0 && o.all_subsongs) return "--subsong and --all-subsongs cannot be used together";
  if (!o.output) return {};
  if (o.output_dir) return "-o and --output-dir cannot be used together";
  if (o.modules.size() > 1) return "-o names one output: for several modules use --output-dir";
  if (o.all_subsongs) return "--all-subsongs writes a file per subsong: use --output-dir instead of -o";
  if (*o.output == "-") return {};
  const auto named = output_kind(*o.output);
  if (!named && !o.format) {
    return "cannot tell the output format from '" + *o.output +
           "': use a name ending in .wav, .flac or .raw, --format, or - for standard output";
  }
  if (named && o.format && *named != *o.format)
    return "'" + *o.output + "' and --format " + extension_of(*o.format) + " disagree";
  return {};
}

bool is_module_extension(std::string_view ext) { return ext == "ahx" || ext == "thx" || ext == "hvl"; }

}  // namespace

std::optional<double> parse_seconds(std::string_view text) {
  // Up to two whole fields before the last: hours and minutes, or minutes.
  std::vector<long> wholes;
  for (size_t colon; (colon = text.find(':')) != std::string_view::npos;) {
    const auto whole = parse_integer(text.substr(0, colon));
    if (!whole || *whole < 0 || wholes.size() == 2) return std::nullopt;
    wholes.push_back(*whole);
    text.remove_prefix(colon + 1);
  }
  if (wholes.size() == 2 && wholes[1] >= 60) return std::nullopt;
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.'))
    return std::nullopt;
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
  if (!wholes.empty() && value >= 60) return std::nullopt;
  double total = 0;
  for (long w : wholes) total = total * 60 + static_cast<double>(w);
  return total * 60 + value;
}

ParsedCommandLine parse_command_line(std::span<const std::string> args) {
  ParsedCommandLine result;
  Options& o = result.options;
  bool only_operands = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool is_option = !only_operands && arg.size() > 1 && arg[0] == '-';
    if (!is_option) {
      if (arg == "-" && std::find(o.modules.begin(), o.modules.end(), arg) != o.modules.end()) {
        result.error = "standard input (-) can be read only once";
        return result;
      }
      o.modules.push_back(arg);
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
  result.error = check_combination(o);
  return result;
}

std::optional<OutputKind> output_kind(std::string_view path) {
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

const char* extension_of(OutputKind kind) {
  switch (kind) {
    case OutputKind::Flac: return "flac";
    case OutputKind::Raw: return "raw";
    case OutputKind::Wav: break;
  }
  return "wav";
}

std::string default_output_path(std::string_view module, int subsong, OutputKind kind) {
  const size_t slash = module.find_last_of('/');
  const size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t dot = module.find_last_of('.');
  std::string path(module);
  if (dot != std::string_view::npos && dot > name_start && is_module_extension(lower(module.substr(dot + 1))))
    path.resize(dot);
  if (subsong > 0) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-sub%02d", subsong);
    path += suffix;
  }
  return path + "." + extension_of(kind);
}

std::string help_text() {
  return R"(Usage: quavix-render [OPTIONS] [MODULE...]

Renders AHX and HVL modules to audio files, each beside its module (or into
--output-dir). Without MODULE it renders the built-in demo tune (to demo.wav).
A MODULE of - is read from standard input (name the output with -o).

Output
  -o, --output FILE   where to write one render: FILE.wav (16-bit PCM),
                      FILE.flac, FILE.raw (signed 16-bit little-endian), or -
                      for standard output (raw unless --format says otherwise)
      --output-dir DIR  write the renders into DIR
      --format F      wav, flac or raw: the format of -o - and of default names
                      (default wav; for -o - raw)
  -f, --force         replace existing files (never one you cannot write to)
      --rate HZ       sample rate, 8000..384000 (default 48000)
      --separation N  stereo separation of AHX modules, 0 (mono) .. 4 (hard
                      left/right); default 2. HVL modules carry their own.
      --gain DB       change the level by DB decibels (-60..40), saturating;
                      clipped samples are counted and reported
      --mono          one channel: the average of left and right

What to play
      --subsong N     play subsong N instead of the main song (0)
      --all-subsongs  render the main song and every subsong, each to its own
                      file (NAME-sub01.wav, ...)
      --loops N       play the song N times (default 1)
      --seconds S     write S seconds of output instead of whole plays
      --start S       begin the output S seconds into the song
      --fade S        fade the last S seconds of the render out
      --max-seconds S safety cap for songs that never end: stop after S seconds
                      of song (default 1200, that is 20 minutes)
  Times are seconds ("90", "2.5"), m:ss ("1:30") or h:mm:ss ("1:02:05.5").

Information
      --info          describe the modules instead of rendering them: title,
                      format, channels, positions, instruments, duration...
      --json          the same, one JSON object per line
  -j, --jobs N        render N files at the same time (default: one per
                      processor; the files are the same either way)
  -q, --quiet         no progress line (it only appears on a terminal anyway)
                      and no closing summary
  -h, --help          this text
  -V, --version       program and library interface version

Exit status: 0 on success, 1 when a file cannot be read, loaded or written
(with several modules: when any of them failed), 2 for a bad command line.
)";
}

}  // namespace quavix::render
