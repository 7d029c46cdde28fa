// SPDX-License-Identifier: MIT
//
// The engine's own records, shared by its source files (engine*.cpp, song_loading.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tools/play/engine.h"

namespace quavix::play {

struct Engine::SlotInfo {
  int64_t start = 0;  // stream frame of the slot's first frame
  int count = 0;
  uint64_t file_id = 0;
  int subsong = 0;
  int64_t tick = 0;  // decode call the slot's frames come from, counted from the subsong's start
  int offset = 0;    // first frame within that call
  zumbel::host::Position position;
  std::array<uint8_t, kMaxChannels> levels{};
  uint32_t muted = 0;
};

// A point of the stream: which song, and how far into it.
struct Engine::Place {
  uint64_t file_id = 0;
  int subsong = 0;
  int64_t sample = 0;  // frames since the subsong's start
  int64_t frame = 0;   // stream frame
};

// The file name without directories.
inline std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace quavix::play
