// SPDX-License-Identifier: MIT
#include "tools/play/song_loudness.h"

#include <span>

#include "tools/common/fade.h"
#include "tools/common/level.h"

namespace quavix::play {

namespace host = zumbel::host;

// Decodes a played span on a fresh parse and meters its loudness. measure_played works tick by
// tick, fading the end before the meter sees it, and normalizing_factor turns the result into a
// gain. LoudnessTask runs the same measurement on its own thread and hands the result over through
// a mutex-guarded Shared.
std::optional<host::Loudness> measure_played(const std::vector<uint8_t>& bytes, uint32_t rate, int separation,
                                             int subsong, PlayedSpan span, std::stop_token stop) {
  host::ParseResult parsed = host::parse(bytes, rate, separation);
  if (!parsed.song || !host::start_subsong(parsed.song.get(), subsong)) return std::nullopt;
  hvl_song* song = parsed.song.get();
  const int64_t fpt = hvl_quavix_frames_per_tick(song);
  const int64_t total = span.ticks * fpt;
  host::LoudnessMeter meter(rate, 2, total);
  std::vector<int16_t> block(2 * static_cast<size_t>(fpt));
  for (int64_t tick = 0; tick < span.ticks; ++tick) {
    if (stop.stop_requested()) return std::nullopt;
    hvl_quavix_decode_frame(song, block.data());
    const int64_t remaining = total - tick * fpt;  // frames to the end, from the block's first
    // True once the block's end is inside the fade, so a fade starting in mid-block is caught.
    // With 960 frames a tick and a 1000-frame fade the last two blocks enter, as 960 and 0 frames
    // follow them.
    if (remaining - fpt < span.fade_frames) {
      int16_t* frame = block.data();
      for (int64_t i = 0; i < fpt; ++i, frame += 2) {
        frame[0] = cli::fade_out(frame[0], remaining - i, span.fade_frames);
        frame[1] = cli::fade_out(frame[1], remaining - i, span.fade_frames);
      }
    }
    meter.add(block);
  }
  return meter.result();
}

double normalizing_factor(const host::Loudness& loudness) {
  return loudness.measurable ? cli::decibels_to_factor(loudness.replaygain_track_gain_db) : 1.0;
}

// The thread holds its own references to the bytes and to Shared, so neither depends on this
// object's members.
LoudnessTask::LoudnessTask(std::shared_ptr<const std::vector<uint8_t>> bytes, uint32_t rate, int separation,
                           int subsong, PlayedSpan span)
    : thread_([shared = shared_, bytes = std::move(bytes), rate, separation, subsong, span](std::stop_token stop) {
        std::optional<host::Loudness> measured = measure_played(*bytes, rate, separation, subsong, span, stop);
        // Locked only to store, so result() does not wait for the decoding.
        std::lock_guard lock(shared->mutex);
        shared->result = measured;
      }) {}

std::optional<host::Loudness> LoudnessTask::result() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->result;
}

}  // namespace quavix::play
