// SPDX-License-Identifier: MIT
//
// Loading modules for quavix-render: reading a file with a bound, parsing through the host
// interface with the library's message turned into one line, and measuring plays.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "player/host.h"

namespace quavix::render {

using zumbel::host::SongPtr;

// The bytes of a file, or the reason it cannot be read.
using FileBytes = zumbel::host::ModuleFile;
using zumbel::host::read_module_fd;
using zumbel::host::read_module_file;

// A parsed song, or null with why it was refused, in words (host::refusal_text).
struct ParseOutcome {
  SongPtr song;
  std::string message;
};
ParseOutcome parse_module(std::span<const uint8_t> bytes, uint32_t rate, int separation);

// The length of `loops` plays of `subsong`, in decode calls, measured without mixing and
// leaving the song as it was. A song whose first play does not end within `cap` frames never
// ends: the length is then `cap` and `capped` is set. The plays of a song that ends are all
// measured, up to `longest` frames; `too_long` tells they go on beyond it.
struct SongLength {
  int64_t frames = 0;
  bool capped = false;
  bool too_long = false;
};
SongLength measure_plays(hvl_song* song, int subsong, int loops, int64_t cap, int64_t longest);

}  // namespace quavix::render
