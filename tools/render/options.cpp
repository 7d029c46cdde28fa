// SPDX-License-Identifier: MIT
#include "tools/render/options.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <type_traits>

#include "tools/common/numbers.h"
#include "tools/render/destination.h"
#include "tools/render/render_window.h"

namespace quavix::render {
namespace {

namespace host = zumbel::host;
using cli::Option;

// Defines the command line as one table that serves both parsing and the help text. Each row
// carries a function that checks one value and stores it straight into the Options given to
// option_table, returning an empty string on success and the error text otherwise.
// parse_command_line builds the table, has the common parser run it, takes over the operands and
// then checks the rules that span several options, which must wait until all values are stored.
// The table refers to fields of that Options, which must therefore outlive it.
std::string lower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values other than EOF, and a plain char can be
  // negative, hence the cast first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Reading a value: "" when it was stored, or what is wrong with it.
using Apply = std::function<std::string(std::string_view)>;

// The text is ignored: being called at all sets the target, and giving the option twice changes
// nothing.
Apply flag(bool& target) {
  return [&target](std::string_view) {
    target = true;
    return std::string();
  };
}

template <typename T>
Apply whole_number(T& target, long lo, long hi) {
  return [&target, lo, hi](std::string_view text) -> std::string {
    const auto value = cli::parse_integer(text);
    if (!value || *value < lo || *value > hi)
      return "must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
    // The range is checked before the cast, so nothing is lost as long as `lo` and `hi` fit in T.
    // A refused value leaves the target as it was.
    target = static_cast<T>(*value);
    return {};
  };
}

// A time from 0 (or above 0 when `positive`) up to the longest render.
Apply time_value(bool positive, std::function<void(double)> store) {
  return [positive, store = std::move(store)](std::string_view text) -> std::string {
    const auto value = cli::parse_seconds(text);
    // The limit itself is accepted. Zero is refused only when `positive`, so --fade 0 is fine and
    // --seconds 0 is not. The messages spell out 3 hours and must change along with
    // kLongestRender.
    if (!value || *value > kLongestRender || (positive && *value <= 0))
      return positive ? "must be a time above 0 and at most 3 hours (seconds, m:ss or h:mm:ss)"
                      : "must be a time from 0 to 3 hours (seconds, m:ss or h:mm:ss)";
    store(*value);
    return {};
  };
}

Apply name_value(std::optional<std::string>& target, const char* what) {
  return [&target, what](std::string_view text) -> std::string {
    // An empty string stored in the optional would count as a name that was given, so it is
    // refused here.
    if (text.empty()) return std::string("must name a ") + what;
    target = std::string(text);
    return {};
  };
}

Apply format_value(std::optional<OutputKind>& target) {
  return [&target](std::string_view text) -> std::string {
    // Lowered first, so that --format WAV works like --format wav.
    const std::string name = lower(text);
    if (name == "wav") target = OutputKind::Wav;
    else if (name == "flac") target = OutputKind::Flac;
    else if (name == "raw") target = OutputKind::Raw;
    else return "must be wav, flac or raw";
    return {};
  };
}

Apply gain_value(double& target) {
  return [&target](std::string_view text) -> std::string {
    const auto value = cli::parse_decimal(text);
    // The message spells out the limits by hand, so it must change along with these two constants.
    if (!value || *value < host::kLowestGainDb || *value > host::kHighestGainDb)
      return "must be a number of decibels from -60 to 40";
    target = *value;
    return {};
  };
}

// Options that cannot go together, or an output whose format cannot be told.
std::string check_combination(const Options& o) {
  // Only the first clash found is reported, so the order of these tests decides which message the
  // user sees.
  if (o.subsong != 0 && o.all_subsongs) return "--subsong and --all-subsongs cannot be used together";
  // Checked here and not in time_value because it depends on --rate, which may come after
  // --seconds on the command line.
  if (o.seconds && seconds_to_frames(*o.seconds, o.rate) == 0)
    return "--seconds is shorter than one sample at " + std::to_string(o.rate) + " Hz";
  // Everything below concerns the one output that -o names, so it does not apply to a run without
  // it.
  if (!o.output) return {};
  if (o.output_dir) return "-o and --output-dir cannot be used together";
  if (o.stems && descriptor_named(*o.output)) {
    return "--stems writes its files beside the output, which must then be a file, not " +
           (*o.output == "-" ? std::string("standard output") : *o.output);
  }
  if (o.modules.size() > 1) return "-o names one output: for several modules use --output-dir";
  if (o.all_subsongs) return "--all-subsongs writes a file per subsong: use --output-dir instead of -o";
  // Standard output has no name ending to tell a format from, so the tests on endings are skipped.
  // The tests above must come before this return, since they hold for standard output as well.
  if (*o.output == "-") return {};
  const auto named = output_kind(*o.output);
  // Either source of the format is enough: a known ending, or --format for a name with any other
  // ending.
  if (!named && !o.format) {
    return "cannot tell the output format from '" + *o.output +
           "': use a name ending in .wav, .flac or .raw, --format, or - for standard output";
  }
  // A name like out.wav with --format flac is refused rather than letting one of them win; with
  // --format wav it passes.
  if (named && o.format && *named != *o.format)
    return "'" + *o.output + "' and --format " + extension_of(*o.format) + " disagree";
  return {};
}

}  // namespace

// Building the table changes nothing in `o`; a field is written only when its row's function runs.
// Rows with an empty value name are the ones whose function ignores its text. The defaults and
// most ranges in the help are written by hand, so a change to a default or a limit must be made in
// these texts too.
std::vector<cli::OptionGroup> option_table(Options& o) {
  return {
      {"Output",
       {
           {'o', "output", "FILE",
            "where to write one render: FILE.wav (16-bit PCM), FILE.flac, FILE.raw (signed 16-bit "
            "little-endian), or - for standard output (raw unless --format says otherwise)",
            name_value(o.output, "file")},
           {0, "output-dir", "DIR", "write the renders into DIR", name_value(o.output_dir, "directory")},
           {0, "format", "wav|flac|raw",
            "the format of -o - and of default names (default wav; for -o - raw)", format_value(o.format)},
           {'f', "force", "",
            "replace existing files (never one you cannot write to); a hard link's other names keep the old file",
            flag(o.force)},
           {0, "rate", "HZ", "sample rate, 8000..384000 (default 48000)",
            whole_number(o.rate, host::kLowestRate, host::kHighestRate)},
           {0, "separation", "N",
            "stereo separation of AHX modules, 0 (every channel starts in the middle) .. 4 (hard "
            "left/right); default 2. HVL modules carry their own.",
            whole_number(o.separation, 0, host::kMostSeparation)},
           {0, "gain", "DB", "change the level by DB decibels (-60..40), saturating; clipped samples are counted and reported",
            gain_value(o.gain_db)},
           {0, "normalize", "",
            "scale the output to -18 LUFS, the ReplayGain reference (--gain then adds to that), saturating "
            "like --gain",
            flag(o.normalize)},
           {0, "mono", "", "one channel: the average of left and right", flag(o.mono)},
           {0, "stems", "",
            "also write one file per channel, each with every other channel muted (NAME-ch01.wav, ...)",
            flag(o.stems)},
       }},
      {"What to play",
       {
           {0, "subsong", "N", "play subsong N instead of the main song (0)", whole_number(o.subsong, 0, 255)},
           {0, "all-subsongs", "",
            "render the main song and every subsong, each to its own file (NAME-sub01.wav, ...)",
            flag(o.all_subsongs)},
           {0, "loops", "N", "play the song N times, all of them (default 1)",
            [&o, set = whole_number(o.loops, 1, 1000)](std::string_view text) {
              // Recorded apart from the value, so that an explicit --loops 1 can be told from the
              // default of 1. It is set even when the value is then refused, but in that case the
              // whole command line fails.
              o.loops_given = true;
              return set(text);
            }},
           {0, "seconds", "S", "write S seconds of output instead of whole plays",
            time_value(true, [&o](double v) { o.seconds = v; })},
           {0, "start", "S", "begin the output S seconds into the song",
            time_value(false, [&o](double v) { o.start = v; })},
           {0, "fade", "S", "fade the last S seconds of the render out",
            time_value(false, [&o](double v) { o.fade = v; })},
           {0, "max-seconds", "S",
            "safety cap for songs that never end: stop after S seconds of song (default 1200, that is 20 minutes)",
            time_value(true, [&o](double v) { o.max_seconds = v; })},
       }},
      {"Information",
       {
           {0, "info", "",
            "describe the modules instead of rendering them: title, format, channels, positions, "
            "instruments, duration and loudness at --rate...",
            flag(o.info)},
           {0, "json", "", "the same, one JSON object per line", flag(o.json)},
           {0, "no-loudness", "",
            "leave out the loudness figures of --info and --json, which cost a render of every song and subsong",
            [&o](std::string_view) {
              // This option clears its field, so `flag`, which can only set one to true, does not
              // fit.
              o.loudness = false;
              return std::string();
            }},
           {'j', "jobs", "N",
            "render (or describe) N files at the same time, 1..64 (default: one per processor this process may "
            "use; the files are the same either way)",
            whole_number(o.jobs, 1, kMostJobs)},
           {'q', "quiet", "", "no progress line (it only appears on a terminal anyway) and no closing summary",
            flag(o.quiet)},
           {'h', "help", "", "this text", flag(o.help)},
           {'V', "version", "", "program and library interface version", flag(o.version)},
       }},
  };
}

ParsedCommandLine parse_command_line(std::span<const std::string> args) {
  ParsedCommandLine result;
  // Refers to the Options inside `result`, so the table's functions fill the very object that is
  // returned.
  Options& o = result.options;
  const std::vector<cli::OptionGroup> table = option_table(o);
  cli::CommandLine line = cli::parse_command_line(table, args);
  // Some options may already be stored when a later one is refused, so a caller must look at
  // `error` before it uses `options`.
  if (!line.error.empty()) {
    result.error = std::move(line.error);
    return result;
  }
  o.modules = std::move(line.operands);
  // One - may stand among ordinary file names; a second would find the stream already used up.
  if (std::count(o.modules.begin(), o.modules.end(), "-") > 1) {
    result.error = "standard input (-) can be read only once";
    return result;
  }
  // --json implies --info, so `run` in main.cpp has only `info` to test. Without this, --json
  // alone would start a render.
  if (o.json) o.info = true;
  result.error = check_combination(o);
  return result;
}

std::string help_text() {
  // The table needs an Options to refer to, but the help uses only its texts, so a throwaway one
  // will do.
  Options unused;
  return "Usage: quavix-render [OPTIONS] [MODULE...]\n"
         "\n"
         "Renders AHX and HVL modules to audio files, each beside its module (or into\n"
         "--output-dir). Without MODULE it renders the built-in demo tune (to demo.wav).\n"
         "A MODULE of - is read from standard input (name the output with -o).\n"
         "\n" +
         cli::options_help(option_table(unused)) +
         "\n"
         "Times are seconds (\"90\", \"2.5\"), m:ss (\"1:30\") or h:mm:ss (\"1:02:05.5\").\n"
         "\n"
         "Exit status: 0 on success, 1 when a file cannot be read, loaded or written\n"
         "(with several modules: when any of them failed), 2 for a bad command line.\n"
         "See man quavix-render for the details.\n";
}

}  // namespace quavix::render
