// SPDX-License-Identifier: MIT
#include "tools/render/module_info.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/common/text.h"

namespace quavix::render {
namespace {

// `text` must be valid UTF-8: control characters are escaped, the rest is kept.
std::string json_string(std::string_view text) {
  // Only quotes, backslashes and bytes below 0x20 are changed. Bytes from 0x80 up pass through,
  // which keeps multi-byte characters whole.
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
        // there, pass as below 0x20 and be escaped as a control character.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string fixed3(double value) {
  char text[32];
  // The decimal sign follows the C locale of the program, which must stay one that uses a point,
  // or the JSON built from this breaks.
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// At a rate that 50 does not divide, the seconds differ from the frames at 50 Hz: said so.
std::string length_text(const PlayLength& length, unsigned rate) {
  if (!length.ends) return "does not end within " + format_duration(length.seconds);
  // At 11025 Hz a frame has 220 samples, not 220.5, so 3000 frames last 59.86 s instead of 60 and
  // the rate is named. The tolerance absorbs floating-point error; a very short play can fall
  // within it at such a rate too.
  const bool exact = std::abs(length.seconds - static_cast<double>(length.frames) / 50) < 0.0005;
  return format_duration(length.seconds) + (exact ? "" : " at " + std::to_string(rate) + " Hz") + " (" +
         std::to_string(length.frames) + " frames at 50 Hz)";
}

// Gives bare members without braces, for the caller to place inside its own object. When the song
// does not end, `seconds` is only where measuring stopped, so both durations are null.
std::string length_json(const PlayLength& length) {
  return "\"duration_seconds\": " + (length.ends ? fixed3(length.seconds) : std::string("null")) +
         ", \"duration_frames\": " + (length.ends ? std::to_string(length.frames) : std::string("null")) +
         ", \"ends\": " + (length.ends ? "true" : "false");
}

}  // namespace

// Copies the facts, then calls `measure` and, when there is one, `loudness` for the main song and
// for each subsong in order. `rate` keeps its default here, so a caller that measures at another
// rate must set it afterwards, or the text form names the wrong one.
ModuleInfo describe_module(const zumbel::host::Facts& facts, const std::string& file, const LengthMeter& measure,
                           const LoudnessProbe& loudness) {
  ModuleInfo info;
  info.file = file;
  info.title = module_text(facts.title);
  info.format = zumbel::host::format_name(facts.format);
  info.version = facts.version;
  info.channels = facts.channels;
  info.positions = facts.positions;
  info.restart_position = facts.restart_position;
  info.rows_per_track = facts.rows_per_track;
  info.tracks = facts.tracks;
  info.speed_multiplier = facts.speed_multiplier;
  for (const std::string& name : facts.instruments) info.instruments.push_back(module_text(name));
  info.length = measure(0);
  if (loudness) info.loudness = loudness(0);
  for (size_t i = 0; i < facts.subsong_starts.size(); ++i) {
    // Number 0 means the main song, so the first entry of `subsong_starts` is subsong 1.
    const int number = static_cast<int>(i) + 1;
    info.subsongs.push_back({number, facts.subsong_starts[i], measure(number),
                             loudness ? std::optional(loudness(number)) : std::nullopt});
  }
  return info;
}

std::string module_text(std::string_view raw) {
  // Converting first lets the loop below rely on UTF-8 and look for control characters by their
  // bytes.
  std::string text = zumbel::host::text_utf8(raw);
  // U+0080..U+009F are C2 80..C2 9F: both bytes become one space.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    // Steps over the second byte. `byte` still holds C2, so it is `c1` alone that makes the space.
    if (c1) ++i;
    const bool c0 = byte < 0x20 || byte == 0x7F;
    out += c1 || c0 ? ' ' : text[i];
  }
  return out;
}

std::string format_duration(double seconds) {
  // Rounding to hundredths before splitting lets the carry reach the minutes: 59.996 s is 6000
  // hundredths and prints as 1:00.00, not 0:60.00.
  const auto hundredths = static_cast<long long>(std::llround(seconds * 100));
  const long long whole = hundredths / 100;
  char text[48];
  if (whole >= 3600) {
    // For 3725.5 s `whole` is 3725, which gives 1 hour, 62 % 60 = 2 minutes and 5 seconds:
    // 1:02:05.50.
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60, hundredths % 100);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", whole / 60, whole % 60, hundredths % 100);
  }
  return text;
}

std::string info_as_text(const ModuleInfo& info) {
  std::string out;
  const auto line = [&](const char* label, const std::string& value) {
    char padded[24];
    // The longest fixed labels, such as "Restart position:", have 17 characters, so a width of 18
    // leaves at least one space before the value.
    std::snprintf(padded, sizeof padded, "%-18s", label);
    out += padded + value + "\n";
  };
  line("File:", cli::printable(info.file));
  line("Title:", info.title.empty() ? "(none)" : info.title);
  line("Format:", info.format + " version " + std::to_string(info.version));
  line("Channels:", std::to_string(info.channels));
  line("Positions:", std::to_string(info.positions));
  line("Restart position:", std::to_string(info.restart_position));
  line("Rows per track:", std::to_string(info.rows_per_track));
  line("Tracks:", std::to_string(info.tracks));
  line("Speed multiplier:", std::to_string(info.speed_multiplier) + " (" +
                                std::to_string(50 * info.speed_multiplier) + " Hz player)");
  line("Duration:", length_text(info.length, info.rate));
  // This width must match the one in `line`, or the loudness values fall out of the column.
  if (info.loudness) out += loudness_text(*info.loudness, 18);
  line("Subsongs:", std::to_string(info.subsongs.size()));
  for (const SubsongInfo& s : info.subsongs) {
    char label[24];
    std::snprintf(label, sizeof label, "  %d:", s.number);
    line(label, "from position " + std::to_string(s.start_position) + ", " + length_text(s.length, info.rate) +
                    (s.loudness ? ", " + loudness_brief(*s.loudness) : ""));
  }
  line("Instruments:", std::to_string(info.instruments.size()));
  for (size_t i = 0; i < info.instruments.size(); ++i) {
    char number[32];
    // `instruments[0]` is instrument 1. Two places for the number keep the names aligned up to
    // instrument 99.
    std::snprintf(number, sizeof number, "  %2zu ", i + 1);
    out += number + info.instruments[i] + "\n";
  }
  return out;
}

std::string info_as_json(const ModuleInfo& info) {
  std::string out = "{";
  // Tested once and kept, so that the form of the name and the "file_escaped" mark cannot
  // disagree.
  const bool escaped = !cli::is_utf8(info.file);
  out += "\"file\": " + json_string(escaped ? cli::printable(info.file) : info.file);
  if (escaped) out += ", \"file_escaped\": true";
  out += ", \"title\": " + json_string(info.title);
  out += ", \"format\": " + json_string(info.format);
  out += ", \"version\": " + std::to_string(info.version);
  out += ", \"channels\": " + std::to_string(info.channels);
  out += ", \"positions\": " + std::to_string(info.positions);
  out += ", \"restart_position\": " + std::to_string(info.restart_position);
  out += ", \"rows_per_track\": " + std::to_string(info.rows_per_track);
  out += ", \"tracks\": " + std::to_string(info.tracks);
  out += ", \"speed_multiplier\": " + std::to_string(info.speed_multiplier);
  out += ", " + length_json(info.length);
  if (info.loudness) out += ", \"loudness\": " + loudness_json(*info.loudness);
  out += ", \"subsong_count\": " + std::to_string(info.subsongs.size());
  out += ", \"subsongs\": [";
  for (size_t i = 0; i < info.subsongs.size(); ++i) {
    const SubsongInfo& s = info.subsongs[i];
    // The separator goes before each entry but the first, so no comma trails and a module without
    // subsongs gives an empty array.
    out += (i ? ", " : "") + std::string("{\"number\": ") + std::to_string(s.number) +
           ", \"start_position\": " + std::to_string(s.start_position) + ", " + length_json(s.length) +
           (s.loudness ? ", \"loudness\": " + loudness_json(*s.loudness) : "") + "}";
  }
  out += "], \"instruments\": [";
  for (size_t i = 0; i < info.instruments.size(); ++i) {
    out += (i ? ", " : "") + json_string(info.instruments[i]);
  }
  // The only line break in the object: json_string escapes those inside names, which keeps each
  // module on one line.
  out += "]}\n";
  return out;
}

}  // namespace quavix::render
