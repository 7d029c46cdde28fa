// SPDX-License-Identifier: MIT
#include "tools/render/render_pass.h"

#include <span>
#include <vector>

namespace quavix::render {
namespace {

namespace host = zumbel::host;

class MeterSink : public AudioSink {
 public:
  MeterSink(unsigned rate, int channels, int64_t frames) : meter_(rate, channels, frames), channels_(channels) {}
  std::string write(const int16_t* samples, size_t frames) override {
    meter_.add(std::span(samples, frames * static_cast<size_t>(channels_)));
    return {};
  }
  std::string finish() override { return {}; }
  host::Loudness result() const { return meter_.result(); }

 private:
  host::LoudnessMeter meter_;
  int channels_;
};

}  // namespace

std::string render_pass(Job& job, AudioSink& sink, const Level& level, std::atomic<int64_t>& done, size_t& clipped) {
  hvl_song* song = job.song.get();
  host::start_subsong(song, job.subsong);  // a pass after another starts afresh
  const RenderWindow& window = job.window;
  const uint32_t per_call = hvl_quavix_frames_per_tick(song);
  // Whole decode calls before the window are skipped without mixing.
  const int64_t skipped_calls = window.skip / per_call;
  host::skip(song, skipped_calls);
  std::vector<int16_t> block(2 * per_call);
  int64_t first = skipped_calls * per_call;  // song frame at the start of `block`
  int64_t written = 0;
  done.store(0, std::memory_order_relaxed);
  while (written < window.length) {
    // Past the window's end nothing more can be written: a fault, not a reason to go on.
    if (first >= window.skip + window.length) return "internal error: the render passed its end unfinished";
    hvl_quavix_decode_frame(song, block.data());
    const BlockSlice slice = slice_block(window, first, per_call);
    first += per_call;
    if (slice.count == 0) continue;  // still skipping: rendered, not written
    int16_t* part = block.data() + 2 * slice.offset;
    const bool fading = window.fade > 0 && written + slice.count > window.length - window.fade;
    for (int64_t i = 0; fading && i < slice.count; ++i) {
      part[2 * i] = faded(part[2 * i], written + i, window);
      part[2 * i + 1] = faded(part[2 * i + 1], written + i, window);
    }
    const auto count = static_cast<size_t>(slice.count);
    if (level.changes_samples()) clipped += apply_level(level, part, count, part);
    if (std::string error = sink.write(part, count); !error.empty()) return error;
    written += slice.count;
    done.store(written, std::memory_order_relaxed);
    job.position.store(host::position(song).position + 1, std::memory_order_relaxed);
  }
  return {};
}

host::Loudness measure_pass(Job& job, const Level& level, std::atomic<int64_t>& done) {
  MeterSink meter(job.format.rate, level.channels(), job.window.length);
  size_t clipped = 0;
  render_pass(job, meter, level, done, clipped);  // a meter never fails
  return meter.result();
}

}  // namespace quavix::render
