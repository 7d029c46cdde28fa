// SPDX-License-Identifier: MIT
#include "tools/play/options.h"

#include <algorithm>
#include <functional>

#include "tools/common/numbers.h"

namespace quavix::play {
namespace {

namespace host = zumbel::host;

using Apply = std::function<std::string(std::string_view)>;

// Makes a setter that accepts lo to hi inclusive and returns an empty string, or returns a
// complaint and leaves the target alone. It keeps a reference, so the target must outlive the
// setter. The range has to fit T, since the value is cast after the check.
template <typename T>
Apply whole_number(long lo, long hi, T& target) {
  return [lo, hi, &target](std::string_view text) -> std::string {
    const auto value = cli::parse_integer(text);
    if (!value || *value < lo || *value > hi)
      return "must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
    target = static_cast<T>(*value);
    return {};
  };
}

// A time above 0 (or from 0, with `zero_too`) up to kLongestTime.
Apply time_in_range(bool zero_too, std::function<void(double)> store) {
  return [zero_too, store](std::string_view text) -> std::string {
    const auto value = cli::parse_seconds(text);
    // The upper limit is inclusive: 10800 seconds passes and 10801 does not. A plain 0 is refused
    // unless zero_too is set, which is how --fade 0 can ask for no fade while --max-seconds 0 is
    // an error.
    if (!value || *value > kLongestTime || (!zero_too && *value <= 0))
      return zero_too ? "must be a time from 0 to 3 hours (seconds, m:ss or h:mm:ss)"
                      : "must be a time above 0 and at most 3 hours (seconds, m:ss or h:mm:ss)";
    store(*value);
    return {};
  };
}

// Ignores its text and can only switch the target on, so giving a flag twice is the same as giving
// it once.
Apply flag(bool& target) {
  return [&target](std::string_view) -> std::string {
    target = true;
    return {};
  };
}

}  // namespace

// The setters hold references into `o`, so it must stay alive and in place for as long as the
// table is used to parse. Building the table changes nothing in `o`; values are stored only when a
// setter is called.
std::vector<cli::OptionGroup> option_table(Options& o) {
  return {
      {"What to play",
       {
           {0, "loops", "N", "plays of each song before the next file (default 1; 0 = forever)",
            [&o](std::string_view text) -> std::string {
              // Recorded apart from the number because --loops 1 equals the default in value but
              // not in meaning.
              o.loops_given = true;
              return whole_number(0, 1000, o.loops)(text);
            }},
           {0, "subsong", "N", "play subsong N of each file (default: the main song, 0)",
            [&o](std::string_view text) -> std::string {
              // Parsed into a local first, so the optional stays unset unless the text passes: 300
              // gives a complaint and leaves no subsong chosen. The setter refers to this local
              // but is called at once, while it still exists.
              int value = 0;
              std::string complaint = whole_number(0, 255, value)(text);
              if (complaint.empty()) o.subsong = value;
              return complaint;
            }},
           {0, "shuffle", "", "play the files in random order", flag(o.shuffle)},
           {0, "max-seconds", "S",
            "a play still going after S seconds, m:ss or h:mm:ss (default 20:00), stops there; with "
            "--loops, only one whose first play runs past 20:00 (or S when longer)",
            time_in_range(false, [&o](double v) { o.max_seconds = v; })},
           {0, "fade", "S",
            "fade out over the last S seconds of each song (default: 10 s for a song stopped by "
            "--max-seconds, none otherwise)",
            time_in_range(true, [&o](double v) { o.fade = v; })},
       }},
      {"Sound",
       {
           {0, "rate", "HZ", "output rate, 8000..384000 (default: the device's own rate)",
            [&o](std::string_view text) -> std::string {
              // As with the subsong, a refused rate leaves the optional empty, which stands for
              // the device's own rate.
              unsigned value = 0;
              std::string complaint = whole_number(host::kLowestRate, host::kHighestRate, value)(text);
              if (complaint.empty()) o.rate = value;
              return complaint;
            }},
           {0, "separation", "N", "stereo separation of AHX modules, 0 (mono)..4 (default 2)",
            whole_number(0, host::kMostSeparation, o.separation)},
           {0, "gain", "DB", "output gain in decibels, -60..20 (default 0)",
            [&o](std::string_view text) -> std::string {
              const auto value = cli::parse_decimal(text);
              // Both ends are allowed. The message and the help line spell the range out, so they
              // have to change together with the two constants.
              if (!value || *value < kLowestGain || *value > kHighestGain)
                return "must be a number of decibels from -60 to 20";
              o.gain_db = *value;
              return {};
            }},
           {0, "normalize", "",
            "scale each song to -18 LUFS, the ReplayGain reference, as quavix-render does (measured "
            "before it starts; --gain adds to it)",
            flag(o.normalize)},
           {0, "device", "NAME", "play on this output device instead of the default",
            [&o](std::string_view text) -> std::string {
              // An empty name would otherwise set the optional and no longer mean the default
              // device.
              if (text.empty()) return "must name a device (see --list-devices)";
              // The text is only a view, so the name is copied to outlast it.
              o.device = std::string(text);
              return {};
            }},
           {0, "buffer", "MS",
            "device buffer in milliseconds, 20..1000 (default 200): longer rides out a busier "
            "machine, shorter hears pause and quit sooner",
            whole_number(kShortestBufferMs, kLongestBufferMs, o.buffer_ms)},
           {0, "list-devices", "", "list the output devices and exit", flag(o.list_devices)},
       }},
      {"From the desktop",
       {
           {0, "one-instance", "",
            "when a quavix-play already runs in this desktop session, it plays the files at once "
            "and this one exits",
            flag(o.one_instance)},
           {0, "enqueue", "", "like --one-instance, but the files go to the end of its list",
            flag(o.enqueue)},
           {0, "wait-on-error", "", "after an error, wait for a key before exiting (for a window that "
            "closes with the player)",
            flag(o.wait_on_error)},
       }},
      {"",
       {
           {'q', "quiet", "", "show nothing but errors", flag(o.quiet)},
           {'h', "help", "", "show this help and exit", flag(o.help)},
           {'V', "version", "", "show the version and exit", flag(o.version)},
       }},
  };
}

ParsedCommandLine parse_command_line(std::span<const std::string> args) {
  ParsedCommandLine parsed;
  // Bound to the very options being returned, so the setters fill them in directly; the table is
  // not used after this function.
  const std::vector<cli::OptionGroup> table = option_table(parsed.options);
  cli::CommandLine line = cli::parse_command_line(table, args);
  parsed.error = std::move(line.error);
  parsed.options.files = std::move(line.operands);
  // Checked only when parsing went well, so an earlier complaint is not replaced. A single "-" is
  // fine; a second one is refused because the first would already have used up the input.
  if (parsed.error.empty() && std::count(parsed.options.files.begin(), parsed.options.files.end(), "-") > 1)
    parsed.error = "standard input (-) can be read only once";
  return parsed;
}

std::string help_text() {
  // The table needs something to refer to, but help calls no setter, so this object is never
  // filled in. Taking the option list from the same table keeps help and parsing in step; the text
  // about keys is written by hand.
  Options unused;
  return "Usage: quavix-play [OPTION]... [FILE]...\n"
         "Plays AHX and HVL modules through the sound card; without a file, the built-in demo tune.\n"
         "FILE may be - (a module on standard input) or an .m3u playlist.\n"
         "\n" +
         cli::options_help(option_table(unused)) +
         "\n"
         "Keys: space pause, q or Esc quit, n/p next/previous file, left/right seek 10 s,\n"
         "shift+left/right 1 s, PgDn/PgUp 60 s, s/S next/previous subsong, l loop forever\n"
         "on/off, +/- gain, [/] stereo separation (AHX), up/down choose a channel, m mute it.\n"
         "\n"
         "On a terminal the player shows a full-screen view; otherwise it prints one line per\n"
         "file. Errors are one line each on standard error; a file that cannot be played is\n"
         "skipped and the exit status is 1. Desktop media keys reach it through MPRIS on the\n"
         "session bus. The audio driver is SDL's: SDL_AUDIODRIVER chooses another (pipewire,\n"
         "pulseaudio, alsa, ...).\n";
}

}  // namespace quavix::play
