// SPDX-License-Identifier: MIT
//
// quavix-render: renders AHX and HVL modules to WAV, FLAC or raw PCM through libzumbel.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "player/host.h"
#include "player/interface.h"
#include "tools/render/audio_sink.h"
#include "tools/demo-tune/demo_module.h"
#include "tools/render/destination.h"
#include "tools/render/level.h"
#include "tools/render/library.h"
#include "tools/render/module_info.h"
#include "tools/render/options.h"
#include "tools/render/progress.h"
#include "tools/render/render_window.h"

#ifndef QUAVIX_VERSION
#define QUAVIX_VERSION "unknown"
#endif

namespace quavix::render {
namespace {

namespace host = zumbel::host;
using demo::kDemoModule, demo::kDemoModuleSize, demo::kDemoModuleName;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Standard error: one-line messages, and the progress line rewritten in place between them.
class Console {
 public:
  explicit Console(bool progress) : progress_(progress) {}

  void say(const std::string& message) {
    std::lock_guard lock(mutex_);
    clear_locked();
    std::fprintf(stderr, "quavix-render: %s\n", message.c_str());
  }
  void progress(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    shown_ = true;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    clear_locked();
  }
  bool shows_progress() const { return progress_; }

 private:
  void clear_locked() {
    if (shown_) std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
  }

  std::mutex mutex_;
  const bool progress_;
  bool shown_ = false;
};

// The failures of a run. With one module the status says what failed (2: the command line
// asked for something the module does not have); with several any failure gives 1.
class Failures {
 public:
  Failures(Console& console, bool several) : console_(console), several_(several) {}
  void add(const std::string& message, int status = kExitFailure) {
    console_.say(message);
    ++count_;
    worst_ = std::max(worst_, status);
  }
  // A failure already reported.
  void add_silently(int status = kExitFailure) {
    ++count_;
    worst_ = std::max(worst_, status);
  }
  int count() const { return count_; }
  int status() const { return several_ && worst_ ? kExitFailure : worst_; }

 private:
  Console& console_;
  bool several_;
  int count_ = 0;
  int worst_ = 0;
};

struct Input {
  std::string label;     // how messages and --info name it
  std::string path;      // the file; empty for the demo and standard input
  bool from_stdin = false;
};

std::vector<Input> inputs_of(const Options& options) {
  std::vector<Input> inputs;
  for (const std::string& module : options.modules) {
    if (module == "-") {
      inputs.push_back({"(standard input)", {}, true});
    } else {
      inputs.push_back({module, module, false});
    }
  }
  if (inputs.empty()) inputs.push_back({std::string("(built-in demo ") + kDemoModuleName + ")", {}, false});
  return inputs;
}

FileBytes read_input(const Input& input) {
  if (input.from_stdin) return read_module_fd(STDIN_FILENO);
  if (input.path.empty()) return {{kDemoModule, kDemoModule + kDemoModuleSize}, {}};
  return read_module_file(input.path);
}

// One output: a subsong of a module, rendered to a file or to standard output.
struct Job {
  std::string label;   // the module, for messages
  int subsong = 0;
  std::string output;  // the output as the user names it
  bool to_stdout = false;
  Destination destination;
  SinkFormat format;
  SongPtr song;  // at the start of its subsong
  RenderWindow window;
  bool capped = false;
  int positions = 0;
  // Progress, written by the thread that renders the job.
  std::atomic<int64_t> written{0};
  std::atomic<int> position{1};
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  bool ok = false;
};

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

PlayLength measure_one_play(hvl_song* song, const Options& options, int subsong) {
  const int64_t cap = seconds_to_frames(options.max_seconds, host::kFramesPerSecond);
  const SongLength measured = measure_plays(song, subsong, 1, cap, cap);
  return {.frames = measured.frames,
          .seconds = static_cast<double>(measured.frames) * hvl_quavix_frames_per_tick(song) / options.rate,
          .ends = !measured.capped};
}

int print_info(const Options& options, const std::vector<Input>& inputs) {
  Console console(false);
  Failures failures(console, inputs.size() > 1);
  bool first = true;
  for (const Input& input : inputs) {
    FileBytes file = read_input(input);
    if (!file.error.empty()) {
      failures.add(input.label + ": " + file.error);
      continue;
    }
    ParseOutcome parsed = parse_module(file.bytes, options.rate, options.separation);
    if (!parsed.song) {
      failures.add(input.label + ": " + parsed.message);
      continue;
    }
    hvl_song* song = parsed.song.get();
    const ModuleInfo info = describe_module(host::facts(song), input.label, [&](int subsong) {
      return measure_one_play(song, options, subsong);
    });
    // Text descriptions are separated by a blank line; JSON is one object per line.
    const std::string text = options.json ? info_as_json(info) : (first ? "" : "\n") + info_as_text(info);
    first = false;
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  if (std::fflush(stdout) != 0) failures.add("cannot write to standard output");
  return failures.status();
}

// Sets the window, the output and the format of a job whose song is at its subsong's start.
// Returns a complaint and its exit status, or "".
std::pair<std::string, int> plan_job(Job& job, const Options& options, const Input& input, int subsong) {
  hvl_song* song = job.song.get();
  const uint32_t per_call = hvl_quavix_frames_per_tick(song);
  const host::Facts facts = host::facts(song);
  job.positions = facts.positions;
  RenderWindow& window = job.window;
  window.skip = seconds_to_frames(options.start, options.rate);
  if (options.seconds) {
    window.length = seconds_to_frames(*options.seconds, options.rate);
  } else {
    const SongLength plays = measure_plays(song, subsong, options.loops,
                                           seconds_to_frames(options.max_seconds, host::kFramesPerSecond),
                                           seconds_to_frames(kLongestRender, host::kFramesPerSecond));
    if (plays.too_long) {
      return {input.label + ": " + std::to_string(options.loops) + " plays last more than " +
                  format_duration(kLongestRender) + ", the longest render",
              kExitUsage};
    }
    job.capped = plays.capped;
    const int64_t total = plays.frames * per_call;
    if (window.skip >= total) {
      return {"--start " + format_duration(options.start) + " is not before the end of the song (" +
                  format_duration(static_cast<double>(total) / options.rate) + ")",
              kExitUsage};
    }
    window.length = total - window.skip;
  }
  // The fade belongs to the render from the song's start: an output that begins inside it
  // begins faded, exactly as that render holds it there.
  window.fade = std::min(window.skip + window.length, seconds_to_frames(options.fade, options.rate));

  SinkFormat& format = job.format;
  format.rate = options.rate;
  format.channels = options.mono ? 1 : 2;
  format.frames = window.length;
  format.title = zumbel::host::text_utf8(facts.title);
  if (options.output && *options.output == "-") {
    job.to_stdout = true;
    job.output = "standard output";
    format.kind = options.format.value_or(OutputKind::Raw);
  } else if (options.output) {
    job.output = *options.output;
    format.kind = output_kind(job.output).value_or(options.format.value_or(OutputKind::Wav));
  } else {
    if (input.from_stdin) return {input.label + ": name the output with -o", kExitUsage};
    format.kind = options.format.value_or(OutputKind::Wav);
    job.output = default_output_path(input.path.empty() ? std::string("demo") : input.path, subsong, format.kind);
    if (options.output_dir) job.output = *options.output_dir + "/" + file_name_of(job.output);
  }
  if (format.kind == OutputKind::Wav && window.length > largest_wav_frames(format.channels)) {
    return {"the render is " + format_duration(static_cast<double>(window.length) / options.rate) +
                " long, more than a WAV file can hold at this rate: use FLAC or raw",
            kExitUsage};
  }
  return {};
}

// The jobs of one module: its main song or chosen subsong, or all of them.
void plan_input(const Input& input, const Options& options, Failures& failures,
                std::vector<std::unique_ptr<Job>>& jobs) {
  FileBytes file = read_input(input);
  if (!file.error.empty()) return failures.add(input.label + ": " + file.error);
  ParseOutcome parsed = parse_module(file.bytes, options.rate, options.separation);
  if (!parsed.song) return failures.add(input.label + ": " + parsed.message);
  const int count = hvl_quavix_subsongs(parsed.song.get());
  if (options.subsong > count) {
    return failures.add(input.label + ": there is no subsong " + std::to_string(options.subsong) + " (" +
                            (count == 0 ? std::string("it has only the main song, 0")
                                        : "subsongs are 0.." + std::to_string(count)) +
                            ")",
                        kExitUsage);
  }
  const int first = options.all_subsongs ? 0 : options.subsong;
  const int last = options.all_subsongs ? count : options.subsong;
  for (int subsong = first; subsong <= last; ++subsong) {
    auto job = std::make_unique<Job>();
    job->label = input.label;
    job->subsong = subsong;
    // Each job gets a song of its own, so that jobs can render on different threads.
    job->song = subsong == first ? std::move(parsed.song)
                                 : parse_module(file.bytes, options.rate, options.separation).song;
    if (!job->song || !host::start_subsong(job->song.get(), subsong)) {
      failures.add(input.label + ": cannot start subsong " + std::to_string(subsong));
      continue;
    }
    if (auto [complaint, status] = plan_job(*job, options, input, subsong); !complaint.empty()) {
      failures.add(complaint, status);
      continue;
    }
    jobs.push_back(std::move(job));
  }
}

// Refuses a run in which two outputs are one file, or an output is one of the modules.
std::string find_clash(const std::vector<std::unique_ptr<Job>>& jobs, const std::vector<Input>& inputs) {
  std::map<std::string, const Job*> seen;
  for (const auto& job : jobs) {
    if (job->to_stdout) continue;
    for (const Input& input : inputs) {
      if (!input.path.empty() && same_file(input.path, job->output))
        return job->output + ": the output would replace the module itself; choose another name with -o";
    }
    const auto [it, fresh] = seen.emplace(identity_of(job->output), job.get());
    if (!fresh) {
      return it->second->label + " and " + job->label + " would both be written to " + job->output +
             (it->second->label == job->label ? "" : "; use --output-dir or rename one");
    }
  }
  return {};
}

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
  OpenedSink opened =
      job.to_stdout ? open_stream_sink(STDOUT_FILENO, job.format) : open_file_sink(job.destination, job.format);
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
    console.say(job.label + ": stopped at the safety cap of " + format_duration(options.max_seconds) +
                " before the song ended (see --max-seconds)");
  }
  if (clipped > 0) {
    char gain[32];
    std::snprintf(gain, sizeof gain, "%+.1f dB", options.gain_db);
    console.say(job.output + ": " + std::to_string(clipped) + " samples clipped at " + gain);
  }
  return true;
}

ProgressState progress_of(const std::vector<std::unique_ptr<Job>>& jobs, unsigned rate) {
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
    state.name = shown->label + (shown->subsong > 0 ? " #" + std::to_string(shown->subsong) : "");
    state.position = shown->position.load(std::memory_order_relaxed);
    state.positions = shown->positions;
    state.done = static_cast<double>(shown->written.load(std::memory_order_relaxed)) / rate;
    state.total = static_cast<double>(shown->window.length) / rate;
  }
  state.batch_done = static_cast<double>(batch_done) / rate;
  state.batch_total = static_cast<double>(batch_total) / rate;
  return state;
}

// Renders the jobs on `workers` threads, each job by one thread from start to end; the
// calling thread shows the progress.
void render_all(std::vector<std::unique_ptr<Job>>& jobs, int workers, const Options& options, Console& console) {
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

int render_run(const Options& options, const std::vector<Input>& inputs) {
  const bool several = inputs.size() > 1 || options.all_subsongs;
  Console console(!options.quiet && isatty(STDERR_FILENO));
  Failures failures(console, several);
  if (options.output_dir) {
    struct stat st {};
    if (stat(options.output_dir->c_str(), &st) != 0) {
      failures.add(*options.output_dir + ": " + std::strerror(errno));
      return failures.status();
    }
    if (!S_ISDIR(st.st_mode)) {
      failures.add(*options.output_dir + ": " + std::strerror(ENOTDIR));
      return failures.status();
    }
  }
  if (options.output && *options.output == "-" && isatty(STDOUT_FILENO)) {
    console.say("not writing audio to a terminal: redirect it, or use -o FILE.wav");
    return kExitUsage;
  }

  std::vector<std::unique_ptr<Job>> jobs;
  for (const Input& input : inputs) plan_input(input, options, failures, jobs);
  if (std::string clash = find_clash(jobs, inputs); !clash.empty()) {
    console.say(clash);
    return kExitUsage;
  }
  // Every destination is checked before anything is rendered.
  std::erase_if(jobs, [&](const std::unique_ptr<Job>& job) {
    if (job->to_stdout) return false;
    CheckedDestination checked = check_destination(job->output, options.force);
    if (!checked.error.empty()) {
      failures.add(job->output + ": " + checked.error);
      return true;
    }
    job->destination = checked.destination;
    return false;
  });

  install_interrupt_cleanup();
  const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int workers = std::min({options.jobs > 0 ? options.jobs : processors, kMostJobs, static_cast<int>(jobs.size())});
  if (!jobs.empty()) render_all(jobs, workers, options, console);

  int rendered = 0;
  int64_t frames = 0;
  for (const auto& job : jobs) {
    if (job->ok) {
      ++rendered;
      frames += job->window.length;
    } else {
      failures.add_silently();
    }
  }
  if (several && !options.quiet) {
    console.say(std::to_string(rendered) + " rendered, " + std::to_string(failures.count()) + " failed, " +
                format_duration(static_cast<double>(frames) / options.rate) + " of audio");
  }
  return failures.status();
}

int run(const Options& options) {
  if (options.help) {
    std::fputs(help_text().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("quavix-render %s (libzumbel interface %d)\n", QUAVIX_VERSION, hvl_quavix_abi_version());
    return 0;
  }
  host::ensure_initialised();
  const std::vector<Input> inputs = inputs_of(options);
  if (options.info) return print_info(options, inputs);
  return render_run(options, inputs);
}

}  // namespace
}  // namespace quavix::render

int main(int argc, char** argv) {
  using namespace quavix::render;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParsedCommandLine parsed = parse_command_line(args);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "quavix-render: %s (see --help)\n", parsed.error.c_str());
    return 2;
  }
  return run(parsed.options);
}
