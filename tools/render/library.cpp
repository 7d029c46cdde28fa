// SPDX-License-Identifier: MIT
#include "tools/render/library.h"

namespace quavix::render {

namespace host = zumbel::host;

// Wraps the host's parser and length meter so that failures come back as a message or a flag.
ParseOutcome parse_module(std::span<const uint8_t> bytes, uint32_t rate, int separation) {
  host::ParseResult parsed = host::parse(bytes, rate, separation);
  ParseOutcome outcome{std::move(parsed.song), {}};
  if (!outcome.song) outcome.message = host::refusal_text(parsed);
  return outcome;
}

SongLength measure_plays(hvl_song* song, int subsong, int loops, int64_t cap, int64_t longest) {
  // One play comes first: if it does not end within `cap`, measuring more loops is pointless.
  const host::Length one = host::song_length(song, subsong, 1, cap);
  if (!one.ends) return {.frames = cap, .capped = true};
  if (loops == 1) return {.frames = one.frames};
  // Measures all the loops together, bounded by `longest` instead of `cap`.
  const host::Length all = host::song_length(song, subsong, loops, longest);
  return {.frames = all.frames, .too_long = !all.ends};
}

}  // namespace quavix::render
