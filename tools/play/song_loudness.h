// SPDX-License-Identifier: MIT
//
// The loudness of a song as the player plays it: its plays up to where it stops, faded as it
// fades, measured with the host interface's meter on a parse of its own (the song being
// played is never touched). Without --normalize the view shows it once it is known, so it is
// measured on a thread of its own and a file starts at once; --normalize needs it first.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "player/loudness.h"

namespace quavix::play {

// Where the player stops a song: after decode call `ticks`, faded over its last `fade_frames`.
struct PlayedSpan {
  int64_t ticks = 0;
  int64_t fade_frames = 0;
};

// What the player plays of subsong `subsong` of `bytes` over `span`, measured; none when the
// module or subsong is not there or `stop` was asked for on the way.
std::optional<zumbel::host::Loudness> measure_played(const std::vector<uint8_t>& bytes, uint32_t rate,
                                                     int separation, int subsong, PlayedSpan span,
                                                     std::stop_token stop = {});

// The linear factor --normalize gives a song of this loudness: the ReplayGain track gain, or
// 1 when it is too quiet to measure.
double normalizing_factor(const zumbel::host::Loudness& loudness);

// A measurement running on a thread of its own. Stopped and joined when it goes.
class LoudnessTask {
 public:
  LoudnessTask(std::shared_ptr<const std::vector<uint8_t>> bytes, uint32_t rate, int separation, int subsong,
               PlayedSpan span);
  std::optional<zumbel::host::Loudness> result() const;

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::optional<zumbel::host::Loudness> result;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::jthread thread_;
};

}  // namespace quavix::play
