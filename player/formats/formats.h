// SPDX-License-Identifier: MIT
// Module recognition and the two loaders. Each returns a song started at subsong 0, or null
// after printing its message on standard output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "player/song.h"

// Allocates a zero-filled song block; returns null on failure.
using hvl_block_allocator = void* (*)(size_t bytes);
void* hvl_default_block_allocator(size_t bytes);

// Takes one message line of the loading path, without its line feed.
struct hvl_reporter {
  void (*line)(void* context, const char* text);
  void* context;
};
// Writes each line to standard output and flushes it, so that it lands in order with whatever
// the host prints itself: what the exported parse does.
hvl_reporter hvl_stdout_reporter();

// What a loader needs from outside: tests make the allocation fail, hosts catch the messages.
struct hvl_load_io {
  hvl_block_allocator allocate = hvl_default_block_allocator;
  hvl_reporter report = hvl_stdout_reporter();
};

// The format an image's first bytes announce: "THX" with a version byte 0..2 is AHX, "HVL"
// with 0 or 1 is HVL; kFileAhx or kFileHvl, or -1 for anything else (refused unread).
int hvl_signature(const uint8_t* image, uint32_t length);

hvl_song* hvl_parse(const uint8_t* image, uint32_t length, uint32_t sample_rate, int32_t stereo_separation,
                    const hvl_load_io& io = {});
void hvl_free(hvl_song* song);

hvl_song* hvl_load_ahx(const uint8_t* image, uint32_t length, int32_t stereo_separation, uint32_t sample_rate,
                       const hvl_load_io& io = {});
hvl_song* hvl_load_hvl(const uint8_t* image, uint32_t length, uint32_t sample_rate, const hvl_load_io& io = {});
