// SPDX-License-Identifier: MIT
// The straightforward frame-major mixer, kept as the reference that the fast one must match
// sample for sample: same arguments and effects as hvl_mixchunk / hvl_DecodeFrame.
#pragma once

#include <cstdint>

#include "player/song.h"

void reference_mixchunk(hvl_song* song, uint32_t frames, int16_t* left, int16_t* right, int32_t stride);
// hvl_DecodeFrame with the reference mixer: the same ticks, then reference_mixchunk.
void reference_DecodeFrame(hvl_song* song, int16_t* left, int16_t* right, int32_t stride);
