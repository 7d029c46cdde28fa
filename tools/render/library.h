// Loading modules through the library: reading the file, parsing with the library's messages
// caught, and the song measurements that need the player's internals.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "player/interface.h"
#include "player/song.h"

namespace quavix::render {

struct SongDeleter {
  void operator()(hvl_song* song) const { hvl_quavix_free(song); }
};
using SongPtr = std::unique_ptr<hvl_song, SongDeleter>;

// The bytes of a file, or the reason it cannot be read (an errno text, or "too large...").
struct FileBytes {
  std::vector<uint8_t> bytes;
  std::string error;
};
FileBytes read_module_file(const std::string& path);

// A parsed song, or null with what the library printed on standard output (its lines joined
// by "; "). Standard output is redirected during the parse, so the messages never reach a
// pipe that carries audio. Call hvl_quavix_init() first.
struct ParseOutcome {
  SongPtr song;
  std::string message;
};
ParseOutcome parse_module(std::span<const uint8_t> bytes, uint32_t rate, int separation);

// Puts `song` at the start of subsong `subsong`; false when the song has no such subsong.
bool start_subsong(hvl_song* song, int subsong);

// The length of `loops` plays of a song, in decode calls, measured on the song (which it
// advances) without mixing. A song that has stopped (speed 0) is not played again. `capped`
// tells that the plays did not end within `max_frames`, which is then the length.
struct SongLength {
  int64_t frames = 0;
  bool capped = false;
};
SongLength measure_plays(hvl_song* song, int loops, int64_t max_frames);

}  // namespace quavix::render
