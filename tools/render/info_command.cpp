// SPDX-License-Identifier: MIT
//
// --info and --json. With loudness, describing a module renders each of its songs once, so
// modules are described on several threads (as renders are) and printed in the order of the
// command line as each one's turn comes. A progress line names the module awaited when the
// descriptions go somewhere else than the terminal.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "player/loudness.h"
#include "tools/common/text.h"
#include "tools/render/commands.h"
#include "tools/render/module_info.h"
#include "tools/render/progress.h"
#include "tools/render/render_jobs.h"

namespace quavix::render {
namespace {

namespace host = zumbel::host;

// A module's description, or why there is none.
struct Described {
  std::string text;
  std::string error;
};

PlayLength measure_one_play(hvl_song* song, const Options& options, int subsong) {
  const int64_t cap = seconds_to_frames(options.max_seconds, host::kFramesPerSecond);
  const SongLength measured = measure_plays(song, subsong, 1, cap, cap);
  return {.frames = measured.frames,
          .seconds = static_cast<double>(measured.frames) * hvl_quavix_frames_per_tick(song) / options.rate,
          .ends = !measured.capped};
}

// One play as hosts play it by default, cut where the length is.
LoudnessReport measure_song_loudness(hvl_song* song, const Options& options, int subsong) {
  const int64_t cap = seconds_to_frames(options.max_seconds, host::kFramesPerSecond);
  const std::optional<host::SongLoudness> measured = host::measure_loudness(song, subsong, 1, cap);
  if (!measured) return {};  // subsongs come from the song itself: not reached
  return {.figures = measured->loudness,
          .subsong = subsong,
          .separation = measured->separation,
          .whole = measured->length.ends};
}

Described describe(const Input& input, const Options& options) {
  FileBytes file = read_input(input);
  if (!file.error.empty()) return {{}, input.label + ": " + file.error};
  ParseOutcome parsed = parse_module(file.bytes, options.rate, options.separation);
  if (!parsed.song) return {{}, input.label + ": " + parsed.message};
  hvl_song* song = parsed.song.get();
  LoudnessProbe loudness;
  if (options.loudness) loudness = [&](int subsong) { return measure_song_loudness(song, options, subsong); };
  ModuleInfo info = describe_module(
      host::facts(song), input.label, [&](int subsong) { return measure_one_play(song, options, subsong); }, loudness);
  info.rate = options.rate;
  return {options.json ? info_as_json(info) : info_as_text(info), {}};
}

// Describes the inputs on worker threads; the caller takes the descriptions in order.
class Describer {
 public:
  Describer(const std::vector<Input>& inputs, const Options& options, int workers)
      : inputs_(inputs), options_(options), results_(inputs.size()), ready_(inputs.size(), false) {
    for (int w = 0; w < workers; ++w) threads_.emplace_back([this] { work(); });
  }
  ~Describer() {
    stop_.store(true);
    for (std::thread& t : threads_) t.join();
  }

  // The description of input `i`, waiting for it; `waiting` is called every 100 ms meanwhile.
  template <typename Waiting>
  Described take(size_t i, Waiting waiting) {
    std::unique_lock lock(mutex_);
    while (!ready_[i]) {
      if (!done_.wait_for(lock, std::chrono::milliseconds(100), [&] { return ready_[i]; })) {
        lock.unlock();
        waiting();
        lock.lock();
      }
    }
    return std::move(results_[i]);
  }

 private:
  void work() {
    for (size_t i; !stop_.load() && (i = next_.fetch_add(1)) < inputs_.size();) {
      Described described = describe(inputs_[i], options_);
      std::lock_guard lock(mutex_);
      results_[i] = std::move(described);
      ready_[i] = true;
      done_.notify_all();
    }
  }

  const std::vector<Input>& inputs_;
  const Options& options_;
  std::vector<Described> results_;
  std::vector<bool> ready_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace

int print_info(const Options& options, const std::vector<Input>& inputs) {
  // Descriptions on the terminal show the progress themselves.
  Console console(!options.quiet && isatty(STDERR_FILENO) && !isatty(STDOUT_FILENO) && inputs.size() > 1);
  Failures failures(console, inputs.size() > 1);
  if (std::string refusal = stdin_refusal(options); !refusal.empty()) {
    console.say(refusal);
    return kExitUsage;
  }
  const int workers = std::min({options.jobs > 0 ? options.jobs : available_processors(), kMostJobs,
                                static_cast<int>(inputs.size())});
  Describer describer(inputs, options, workers);
  bool first = true;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const Described described = describer.take(i, [&] {
      if (!console.shows_progress()) return;
      console.progress(counted_line(static_cast<int>(i) + 1, static_cast<int>(inputs.size()),
                                    cli::printable(inputs[i].label), options.loudness ? "measuring loudness" : "",
                                    terminal_width(STDERR_FILENO)));
    });
    if (!described.error.empty()) {
      failures.add(described.error);
      continue;
    }
    console.clear();
    // Text descriptions are separated by a blank line; JSON is one object per line.
    const std::string text = options.json || first ? described.text : "\n" + described.text;
    first = false;
    if (std::string error = write_stdout(text); !error.empty()) {
      failures.add(error);
      return kExitFailure;
    }
  }
  console.clear();
  return failures.status();
}

}  // namespace quavix::render
