// SPDX-License-Identifier: MIT
#include "tools/render/library.h"

#include <cstdio>

namespace quavix::render {
namespace {

namespace host = zumbel::host;

// "1991 positions (at most 1000)": the limit only for a count beyond it.
std::string count_text(long count, const char* what, int most) {
  std::string text = std::to_string(count) + " " + what;
  if (count > most) text += " (at most " + std::to_string(most) + ")";
  return text;
}

}  // namespace

std::string explain_refusal(const std::string& library_message) {
  long positions = 0, rows = 0, instruments = 0;
  int used = 0;
  if (std::sscanf(library_message.c_str(), "%ld,%ld,%ld\n%n", &positions, &rows, &instruments, &used) == 3 &&
      used > 0) {
    std::string text = "header out of range: " + count_text(positions, "positions", host::kMostPositions) + ", " +
                       count_text(rows, "rows per track", host::kMostRowsPerTrack) + ", " +
                       count_text(instruments, "instruments", host::kMostInstruments);
    // What follows is the library's "Invalid file.", which the counts already explain.
    const std::string rest = library_message.substr(static_cast<size_t>(used));
    if (!rest.empty() && rest != "Invalid file.") text += "; " + host::one_line(rest);
    return text;
  }
  if (library_message.empty()) return "the library refused the file";
  return host::one_line(library_message);
}

ParseOutcome parse_module(std::span<const uint8_t> bytes, uint32_t rate, int separation) {
  host::ParseResult parsed = host::parse(bytes, rate, separation);
  ParseOutcome outcome{std::move(parsed.song), {}};
  if (!outcome.song) outcome.message = explain_refusal(parsed.message);
  return outcome;
}

SongLength measure_plays(hvl_song* song, int subsong, int loops, int64_t cap, int64_t longest) {
  const host::Length one = host::song_length(song, subsong, 1, cap);
  if (!one.ends) return {.frames = cap, .capped = true};
  if (loops == 1) return {.frames = one.frames};
  const host::Length all = host::song_length(song, subsong, loops, longest);
  return {.frames = all.frames, .too_long = !all.ends};
}

}  // namespace quavix::render
