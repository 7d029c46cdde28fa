// SPDX-License-Identifier: MIT
//
// One pass of a job's song through its window: played from its subsong's start, the window's
// frames faded and levelled as the output has them. Written passes go to the output; measuring
// passes go to a loudness meter and give exactly the figures of what a written pass writes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "player/loudness.h"
#include "tools/render/audio_sink.h"
#include "tools/render/level.h"
#include "tools/render/plan.h"

namespace quavix::render {

// Hands the frames to `sink`, keeping `done` at the frames handed over so far and adding the
// samples saturated by the level to `clipped`. Returns "" or the sink's error.
std::string render_pass(Job& job, AudioSink& sink, const Level& level, std::atomic<int64_t>& done, size_t& clipped);

// The loudness of what render_pass with `level` gives.
zumbel::host::Loudness measure_pass(Job& job, const Level& level, std::atomic<int64_t>& done);

}  // namespace quavix::render
