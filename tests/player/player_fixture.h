// SPDX-License-Identifier: MIT
// Helpers shared by the player's tests: tables built once, songs loaded from builder modules
// with their standard output captured, and owned handles.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "player/formats/formats.h"
#include "player/replay/replay.h"
#include "player/song.h"
#include "player/tables.h"
#include "tests/player/stdout_capture.h"
#include "tests/support/module_builder.h"

struct SongDeleter {
  void operator()(hvl_song* song) const { hvl_free(song); }
};
using SongPtr = std::unique_ptr<hvl_song, SongDeleter>;

// Builds the tables once for the whole test program.
class PlayerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const bool built = (hvl_build_tables(), true);
    (void)built;
  }
};

struct Loaded {
  SongPtr song;
  std::string output;  // what the parse printed on standard output
};

inline Loaded load(const std::vector<uint8_t>& bytes, uint32_t rate = 44100, int32_t separation = 2,
                   hvl_block_allocator allocate = hvl_default_block_allocator) {
  StdoutCapture capture;
  hvl_song* song = hvl_parse(bytes.data(), static_cast<uint32_t>(bytes.size()), rate, separation, {.allocate = allocate});
  return {SongPtr(song), capture.finish()};
}

inline Loaded load(const quavix::build::Module& module, uint32_t rate = 44100, int32_t separation = 2) {
  return load(quavix::build::build(module), rate, separation);
}

// Runs n player ticks.
inline void ticks(hvl_song* song, int n) {
  for (int i = 0; i < n; ++i) hvl_play_tick(song);
}
