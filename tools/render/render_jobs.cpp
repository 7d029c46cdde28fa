// SPDX-License-Identifier: MIT
#include "tools/render/render_jobs.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/common/text.h"
#include "tools/render/module_info.h"
#include "tools/render/progress.h"

namespace quavix::render {
namespace {

namespace host = zumbel::host;

// Decodes a job's song from its subsong's start and writes the window's frames to `sink`.
// Whole decode calls before the window are skipped without mixing.
std::string render_frames(Job& job, AudioSink& sink, const Level& level, size_t& clipped) {
  hvl_song* song = job.song.get();
  const RenderWindow& window = job.window;
  const uint32_t per_call = hvl_quavix_frames_per_tick(song);
  const int64_t skipped_calls = window.skip / per_call;
  host::skip(song, skipped_calls);
  std::vector<int16_t> block(2 * per_call);
  int64_t first = skipped_calls * per_call;  // song frame at the start of `block`
  int64_t written = 0;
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
    job.written.store(written, std::memory_order_relaxed);
    job.position.store(host::position(song).position + 1, std::memory_order_relaxed);
  }
  return {};
}

bool render_job(Job& job, const Level& level, const Options& options, Console& console) {
  OpenedSink opened = job.descriptor >= 0 ? open_stream_sink(job.descriptor, job.format)
                                          : open_file_sink(job.destination, job.format);
  if (!opened.sink) {
    console.say(job.output + ": " + opened.error);
    return false;
  }
  size_t clipped = 0;
  std::string error = render_frames(job, *opened.sink, level, clipped);
  if (error.empty()) error = opened.sink->finish();
  opened.sink.reset();  // an unfinished file goes now
  if (!error.empty()) {
    console.say(job.output + ": " + error);
    return false;
  }
  if (job.capped) {
    console.say(job.name() + ": stopped at the safety cap of " + format_duration(options.max_seconds) +
                " before the song ended (see --max-seconds)");
  }
  if (clipped > 0) {
    char gain[32];
    std::snprintf(gain, sizeof gain, "%+.1f dB", options.gain_db);
    console.say(job.output + ": " + std::to_string(clipped) + " samples clipped at " + gain);
  }
  return true;
}

ProgressState progress_of(const Jobs& jobs, unsigned rate) {
  ProgressState state;
  state.count = static_cast<int>(jobs.size());
  const Job* shown = nullptr;
  int64_t batch_done = 0, batch_total = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = *jobs[i];
    batch_done += job.written.load(std::memory_order_relaxed);
    batch_total += job.window.length;
    if (job.started.load() && !job.done.load()) {
      shown = &job;
      state.index = static_cast<int>(i) + 1;
    }
  }
  if (shown) {
    state.name = cli::printable(shown->module) + (shown->subsong > 0 ? " #" + std::to_string(shown->subsong) : "");
    state.position = shown->position.load(std::memory_order_relaxed);
    state.positions = shown->positions;
    state.done = static_cast<double>(shown->written.load(std::memory_order_relaxed)) / rate;
    state.total = static_cast<double>(shown->window.length) / rate;
  }
  state.batch_done = static_cast<double>(batch_done) / rate;
  state.batch_total = static_cast<double>(batch_total) / rate;
  return state;
}

}  // namespace

void render_all(Jobs& jobs, int workers, const Options& options, Console& console) {
  Level level;
  level.factor = decibels_to_factor(options.gain_db);
  level.mono = options.mono;
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::condition_variable all_done;
  int finished = 0;
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
        Job& job = *jobs[i];
        job.started.store(true);
        job.ok = render_job(job, level, options, console);
        job.done.store(true);
      }
      std::lock_guard lock(mutex);
      ++finished;
      all_done.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  while (finished < workers) {
    all_done.wait_for(lock, std::chrono::milliseconds(100));
    if (console.shows_progress() && finished < workers) {
      console.progress(progress_line(progress_of(jobs, options.rate), terminal_width(STDERR_FILENO)));
    }
  }
  lock.unlock();
  for (std::thread& t : threads) t.join();
  console.clear();
}

int available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace quavix::render
