// SPDX-License-Identifier: MIT
// The straightforward frame-major mixer, kept as the reference that the fast one must match
// sample for sample: same arguments and effects as hvl_mix / hvl_decode_frame.
#pragma once

#include <cstdint>

#include "player/song.h"

void reference_mix(hvl_song* song, uint32_t frames, int16_t* left, int16_t* right, int32_t stride);
// hvl_decode_frame with the reference mixer: the same ticks, then reference_mix.
void reference_decode_frame(hvl_song* song, int16_t* left, int16_t* right, int32_t stride);
