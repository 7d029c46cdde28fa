// Module recognition and the two loaders. Each returns a song started at subsong 0, or null
// after printing its message on standard output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "player/song.h"

// Allocates a zero-filled song block; returns null on failure. Loaders take it as a parameter
// so tests can make the allocation fail.
using hvl_block_allocator = void* (*)(size_t bytes);
void* hvl_default_block_allocator(size_t bytes);

hvl_song* hvl_ParseTune(const uint8_t* image, uint32_t length, uint32_t sample_rate, int32_t stereo_separation,
                        hvl_block_allocator allocate = hvl_default_block_allocator);
void hvl_FreeTune(hvl_song* song);

hvl_song* hvl_load_ahx(const uint8_t* image, uint32_t length, int32_t stereo_separation, uint32_t sample_rate,
                       hvl_block_allocator allocate = hvl_default_block_allocator);
hvl_song* hvl_load_hvl(const uint8_t* image, uint32_t length, uint32_t sample_rate,
                       hvl_block_allocator allocate = hvl_default_block_allocator);
