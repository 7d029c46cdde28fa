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
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "tools/common/level.h"
#include "tools/common/text.h"
#include "tools/render/module_info.h"
#include "tools/render/progress.h"
#include "tools/render/render_pass.h"

namespace quavix::render {
namespace {

namespace host = zumbel::host;

// The gain --normalize gives the song: the ReplayGain track gain of the mix as it would be
// written without it (window, fade, mono), measured once for the mix and its stems by whichever
// comes first. A stem measures on its own song, every channel heard for the time.
std::optional<double> normalizing_gain(Job& job, const Options& options) {
  SongGroup& group = *job.group;
  // Jobs of the same song that arrive during the measurement wait here until it is over, so the
  // result can be read below without a lock.
  std::call_once(group.normalized, [&] {
    job.stage.store(Job::Stage::normalizing);
    hvl_song* song = job.song.get();
    // The mask is put back after measuring; otherwise a stem would go on to be written with every
    // channel audible.
    const uint32_t muted = host::muted_channels(song);
    host::set_muted_channels(song, 0);
    const host::Loudness mix = measure_pass(job, Level{.mono = options.mono}, group.measured);
    host::set_muted_channels(song, muted);
    // When the mix cannot be measured the value stays empty for the whole group, so its mix and
    // stems all go without normalizing.
    if (mix.measurable) group.normalizing_db = mix.replaygain_track_gain_db;
  });
  return group.normalizing_db;
}

// The sign is always printed: 3 gives "+3.0 dB".
std::string decibels_text(double db) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.1f dB", db);
  return text;
}

// Settles the gain first, then measures a FLAC output for its tags, then writes. The sink receives
// the format when it is opened, so the tags must be filled in before that. Returns false once an
// error has been reported; clipping or a stop at the cap still counts as success.
bool render_job(Job& job, const Options& options, Console& console) {
  double gain_db = options.gain_db;
  std::optional<double> normalizing;
  if (options.normalize) {
    normalizing = normalizing_gain(job, options);
    // The two gains add up in decibels: a measured +5.2 with --gain -3 gives +2.2.
    if (normalizing) gain_db += *normalizing;
    else if (!job.group->not_normalized_said.exchange(true))
      console.say(job.name() + ": not normalized: too quiet to measure (nothing louder than -70 LUFS for 0.4 s)");
  }
  const Level level{.factor = cli::decibels_to_factor(gain_db), .mono = options.mono};
  if (job.format.kind == OutputKind::Flac) {
    // The tags describe the file as written: after the level, the fade and the window.
    job.stage.store(Job::Stage::measuring);
    const host::Loudness written = measure_pass(job, level, job.written);
    if (written.measurable) job.format.tags.replaygain = {written.replaygain_track_gain_db, written.replaygain_track_peak};
    // Cleared before the pass is counted: in the other order, a progress update between the two
    // stores would count this window twice.
    job.written.store(0);
    job.passes_done.store(1);
  }
  job.stage.store(Job::Stage::writing);
  OpenedSink opened = job.descriptor >= 0 ? open_stream_sink(job.descriptor, job.format)
                                          : open_file_sink(job.destination, job.format);
  if (!opened.sink) {
    console.say(job.output + ": " + opened.error);
    return false;
  }
  size_t clipped = 0;
  std::string error = render_pass(job, *opened.sink, level, job.written, clipped);
  // The sink is finished only after a pass without error, and a failure to finish fails the job as
  // well.
  if (error.empty()) error = opened.sink->finish();
  opened.sink.reset();  // an unfinished file goes now
  if (!error.empty()) {
    console.say(job.output + ": " + error);
    return false;
  }
  // `exchange` returns the old value, so of all the jobs sharing the group only the first to get
  // here gives the warning.
  if (job.capped && !job.group->capped_said.exchange(true)) {
    console.say(job.name() + ": stopped at the safety cap of " + format_duration(options.max_seconds) +
                " before the song ended (see --max-seconds)");
  }
  if (clipped > 0) {
    console.say(job.output + ": " + std::to_string(clipped) + " samples clipped at " + decibels_text(gain_db) +
                (normalizing ? " (normalized)" : ""));
  }
  return true;
}

// Every pass counts: the mix measured for --normalize (once per song), the FLAC outputs
// measured for their tags, and the outputs written.
ProgressState progress_of(const Jobs& jobs, unsigned rate, bool normalize) {
  ProgressState state;
  state.count = static_cast<int>(jobs.size());
  const Job* shown = nullptr;
  int64_t batch_done = 0, batch_total = 0;
  std::set<const SongGroup*> groups;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = *jobs[i];
    const bool normalizing = job.stage.load() == Job::Stage::normalizing;
    // Finished passes count as whole windows, plus the frames of the current pass. Work done while
    // normalizing is added through the group below instead.
    batch_done += job.passes_done.load() * job.window.length + (normalizing ? 0 : job.written.load());
    batch_total += job.passes * job.window.length;
    // Adds the shared measurement once per song. A FLAC mix with two stems and a window of 1000
    // frames totals 3 * 2 * 1000 + 1000 = 7000.
    if (normalize && groups.insert(job.group.get()).second) {
      batch_done += job.group->measured.load();
      batch_total += job.window.length;
    }
    // With several workers more than one job can be under way; the last of them in run order is
    // the one shown.
    if (job.started.load() && !job.done.load()) {
      shown = &job;
      state.index = static_cast<int>(i) + 1;
    }
  }
  if (shown) {
    const Job::Stage stage = shown->stage.load();
    state.name = cli::printable(shown->module) + (shown->subsong > 0 ? " #" + std::to_string(shown->subsong) : "") +
                 (shown->channel > 0 ? " ch" + std::to_string(shown->channel) : "") +
                 (stage == Job::Stage::writing ? "" : " (measuring)");
    state.position = shown->position.load(std::memory_order_relaxed);
    state.positions = shown->positions;
    const int64_t done = stage == Job::Stage::normalizing ? shown->group->measured.load() : shown->written.load();
    state.done = static_cast<double>(done) / rate;
    state.total = static_cast<double>(shown->window.length) / rate;
  }
  state.batch_done = static_cast<double>(batch_done) / rate;
  state.batch_total = static_cast<double>(batch_total) / rate;
  return state;
}

}  // namespace

// The calling thread only waits and draws progress while the workers render. Each worker takes the
// next index from a shared counter, so every job is rendered exactly once and a long one does not
// hold up the others' queue.
void render_all(Jobs& jobs, int workers, const Options& options, Console& console) {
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
        job.ok = render_job(job, options, console);
        job.done.store(true);
      }
      // `finished` counts workers, not jobs. It changes under the mutex so that the waiting thread
      // cannot miss the notification between its test and its wait.
      std::lock_guard lock(mutex);
      ++finished;
      all_done.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  while (finished < workers) {
    // The timeout sets the pace of progress updates, and the notification ends the wait early. A
    // spurious wakeup does no harm, as the loop tests the count again.
    all_done.wait_for(lock, std::chrono::milliseconds(100));
    if (console.shows_progress() && finished < workers) {
      console.progress(progress_line(progress_of(jobs, options.rate, options.normalize), terminal_width(STDERR_FILENO)));
    }
  }
  lock.unlock();
  // `ok` is not atomic: joining makes each job's result visible to the caller. The threads also
  // use this function's locals by reference, so they must end before it returns.
  for (std::thread& t : threads) t.join();
  console.clear();
}

int available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the processors this process is allowed to run on: limited to 2 of 16, it gives 2.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  // `hardware_concurrency` may return 0 when the number is unknown, hence the minimum of one.
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace quavix::render
