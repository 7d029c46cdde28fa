// SPDX-License-Identifier: MIT
//
// What the listener hears at this moment, as the view and the desktop show it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "player/host.h"
#include "player/loudness.h"

namespace quavix::play {

inline constexpr int kMaxChannels = 32;

struct NowPlaying {
  bool valid = false;  // false before anything is loaded
  uint64_t file_id = 0;    // changes with every file begun (the same file played again too)
  size_t file_number = 0;  // 1-based
  size_t file_count = 0;
  std::string file_name;  // the file's name without directories, safe to print, or the demo's
  std::string path;       // the file's path as given; empty for the demo and standard input
  std::string title;      // raw bytes of the module's title
  zumbel::host::Format format = zumbel::host::Format::ahx;
  int version = 0;
  int channels = 0;
  int subsongs = 0;  // besides the main song
  int subsong = 0;
  int positions = 0;
  int rows_per_track = 0;
  int separation = 0;  // AHX: the stereo separation it plays with
  zumbel::host::Position position;
  double elapsed = 0;  // seconds
  double total = 0;    // seconds: all plays, or one play when looping forever; 0: no end
  bool forever = false;
  int play = 1;   // which play of the song is heard, from 1
  int plays = 1;  // plays before the next file (unused when forever)
  bool never_ends = false;  // the song does not end on its own; it fades out at the cap
  std::array<uint8_t, kMaxChannels> levels{};  // 0..64
  uint32_t muted = 0;
  int selected = 0;  // channel under the cursor
  bool paused = false;
  double gain_db = 0;
  // The loudness of what is played of the file, once measured, and whether --normalize
  // scales it to the reference.
  std::optional<zumbel::host::Loudness> loudness;
  bool normalized = false;
  uint64_t seeks = 0;  // seeks so far
};

}  // namespace quavix::play
