// SPDX-License-Identifier: MIT
#include "tools/render/plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "tools/render/module_info.h"
#include "tools/render/temp_file.h"

namespace quavix::render {
namespace {

namespace host = zumbel::host;

// A complaint about one job and the exit status it calls for; empty when there is none.
struct Complaint {
  std::string message;
  int status = kExitUsage;
};

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// How much of the song the job writes. Whole plays are measured; a song whose first play does
// not end within the cap stops there. With --loops given, a song counts as ending when it ends
// within the cap every host uses (or the larger --max-seconds): its plays are never cut.
Complaint plan_window(Job& job, const Options& options) {
  hvl_song* song = job.song.get();
  RenderWindow& window = job.window;
  window.skip = seconds_to_frames(options.start, options.rate);
  if (options.seconds) {
    window.length = seconds_to_frames(*options.seconds, options.rate);
  } else {
    const int64_t cap = seconds_to_frames(options.max_seconds, host::kFramesPerSecond);
    const int64_t ends_within = options.loops_given ? std::max(cap, host::kSongCapFrames) : cap;
    const SongLength plays = measure_plays(song, job.subsong, options.loops, ends_within,
                                           seconds_to_frames(kLongestRender, host::kFramesPerSecond));
    if (plays.too_long) {
      return {job.name() + ": " + std::to_string(options.loops) + " plays last more than " +
              format_duration(kLongestRender) + ", the longest render"};
    }
    job.capped = plays.capped;
    const int64_t calls = plays.capped ? cap : plays.frames;
    const int64_t total = calls * hvl_quavix_frames_per_tick(song);
    if (window.skip >= total) {
      return {job.name() + ": --start " + format_duration(options.start) + " is not before the end of the song (" +
              format_duration(static_cast<double>(total) / options.rate) + ")"};
    }
    window.length = total - window.skip;
  }
  // The fade belongs to the render from the song's start: an output that begins inside it
  // begins faded, exactly as that render holds it there.
  window.fade = std::min(window.skip + window.length, seconds_to_frames(options.fade, options.rate));
  return {};
}

// Where the job goes and in which format.
Complaint plan_output(Job& job, const Options& options, const Input& input, int digits) {
  SinkFormat& format = job.format;
  if (options.output) {
    if (const auto fd = descriptor_named(*options.output)) {
      job.descriptor = *fd;
      job.output = *options.output == "-" ? std::string("standard output") : *options.output;
      format.kind = output_kind(*options.output).value_or(options.format.value_or(OutputKind::Raw));
    } else {
      job.output = *options.output;
      format.kind = output_kind(job.output).value_or(options.format.value_or(OutputKind::Wav));
    }
  } else {
    if (input.from_stdin) return {input.label + ": name the output with -o"};
    format.kind = options.format.value_or(OutputKind::Wav);
    job.output = default_output_path(input.path.empty() ? std::string("demo") : input.path, job.subsong,
                                     format.kind, digits);
    if (options.output_dir) job.output = *options.output_dir + "/" + file_name_of(job.output);
  }
  if (format.kind == OutputKind::Wav && job.window.length > largest_wav_frames(format.channels)) {
    return {job.name() + ": the render is " + format_duration(static_cast<double>(job.window.length) / options.rate) +
            " long, more than a WAV file can hold at this rate: use FLAC or raw"};
  }
  return {};
}

// A job for each channel of the song of `mix`, heard alone: the mix's window and format,
// beside its output. Each has a song of its own with the other channels muted.
void plan_stems(const Job& mix, std::span<const uint8_t> bytes, const Options& options, Failures& failures,
                Jobs& jobs) {
  const int channels = host::facts(mix.song.get()).channels;
  for (int channel = 1; channel <= channels; ++channel) {
    auto stem = std::make_unique<Job>();
    stem->module = mix.module;
    stem->subsong = mix.subsong;
    stem->channel = channel;
    stem->song = parse_module(bytes, options.rate, options.separation).song;
    if (!stem->song || !host::start_subsong(stem->song.get(), mix.subsong)) {
      failures.add(stem->name() + ": cannot start the subsong");
      continue;
    }
    host::set_muted_channels(stem->song.get(), ~(uint32_t{1} << (channel - 1)));
    stem->output = stem_output_path(mix.output, channel);
    stem->format = mix.format;
    stem->window = mix.window;
    stem->capped = mix.capped;
    stem->positions = mix.positions;
    stem->group = mix.group;
    jobs.push_back(std::move(stem));
  }
}

// The jobs of one module: its main song or chosen subsong, or all of them, and their stems.
void plan_input(const Input& input, const Options& options, const std::string& encoder, Failures& failures,
                Jobs& jobs) {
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
  const std::string title = module_text(host::facts(parsed.song.get()).title);
  const int first = options.all_subsongs ? 0 : options.subsong;
  const int last = options.all_subsongs ? count : options.subsong;
  for (int subsong = first; subsong <= last; ++subsong) {
    auto job = std::make_unique<Job>();
    job->module = input.label;
    job->subsong = subsong;
    // Each job gets a song of its own, so that jobs can render on different threads.
    job->song = subsong == first ? std::move(parsed.song)
                                 : parse_module(file.bytes, options.rate, options.separation).song;
    if (!job->song || !host::start_subsong(job->song.get(), subsong)) {
      failures.add(job->name() + ": cannot start the subsong");
      continue;
    }
    job->positions = host::facts(job->song.get()).positions;
    job->group = std::make_shared<SongGroup>();
    job->format.rate = options.rate;
    job->format.channels = options.mono ? 1 : 2;
    job->format.tags = {.title = title, .encoder = encoder, .track = subsong, .replaygain = {}};
    Complaint complaint = plan_window(*job, options);
    if (complaint.message.empty()) complaint = plan_output(*job, options, input, subsong_digits(count));
    if (!complaint.message.empty()) {
      failures.add(complaint.message, complaint.status);
      continue;
    }
    job->format.frames = job->window.length;
    const Job& mix = *jobs.emplace_back(std::move(job));
    if (options.stems) plan_stems(mix, file.bytes, options, failures, jobs);
  }
}

// Leaves out each job whose output is one of the modules, or the output of an earlier job: the
// others are rendered.
void drop_clashes(Jobs& jobs, const std::vector<Input>& inputs, Failures& failures) {
  std::map<std::string, const Job*> seen;
  std::erase_if(jobs, [&](const std::unique_ptr<Job>& job) {
    if (job->descriptor >= 0) return false;
    for (const Input& input : inputs) {
      if (!input.path.empty() && same_file(input.path, job->output)) {
        failures.add(job->output + ": the output would replace the module " +
                         (input.label == job->module ? std::string("itself") : input.label) +
                         "; choose another name with -o",
                     kExitUsage);
        return true;
      }
    }
    const auto [it, fresh] = seen.emplace(identity_of(job->output), job.get());
    if (fresh) return false;
    failures.add(job->name() + ": not rendered: its output " + job->output + " is also that of " +
                 it->second->name() + " (render one of them on its own with -o)");
    return true;
  });
}

// Checks every destination, and clears the directories written to of temporary files that
// renders killed without a chance to clean up left there.
void check_destinations(Jobs& jobs, const Options& options, Failures& failures) {
  std::set<std::string> directories;
  std::erase_if(jobs, [&](const std::unique_ptr<Job>& job) {
    if (job->descriptor >= 0) return false;
    CheckedDestination checked = check_destination(job->output, options.force);
    if (!checked.error.empty()) {
      failures.add(job->output + ": " + checked.error);
      return true;
    }
    job->destination = checked.destination;
    if (checked.destination.kind != Destination::Kind::Stream)
      directories.insert(directory_of(checked.destination.path));
    return false;
  });
  for (const std::string& directory : directories) remove_stale_temp_files(directory);
}

}  // namespace

std::vector<Input> inputs_of(const Options& options, std::span<const uint8_t> demo, const std::string& demo_name) {
  std::vector<Input> inputs;
  for (const std::string& module : options.modules) {
    Input& input = inputs.emplace_back();
    input.from_stdin = module == "-";
    input.label = input.from_stdin ? "(standard input)" : module;
    if (!input.from_stdin) input.path = module;
  }
  if (inputs.empty()) {
    Input& demo_input = inputs.emplace_back();
    demo_input.label = "(built-in demo " + demo_name + ")";
    demo_input.built_in = demo;
  }
  return inputs;
}

FileBytes read_input(const Input& input) {
  if (input.from_stdin) return zumbel::host::read_module_fd(0);
  if (input.path.empty()) return {{input.built_in.begin(), input.built_in.end()}, {}};
  return zumbel::host::read_module_file(input.path);
}

std::string Job::name() const {
  std::string parts;
  if (subsong > 0) parts = "subsong " + std::to_string(subsong);
  if (channel > 0) parts += (parts.empty() ? "" : ", ") + std::string("channel ") + std::to_string(channel);
  return parts.empty() ? module : module + " (" + parts + ")";
}

Jobs plan_jobs(const Options& options, const std::vector<Input>& inputs, Failures& failures,
               const std::string& encoder) {
  Jobs jobs;
  for (const Input& input : inputs) plan_input(input, options, encoder, failures, jobs);
  // FLAC's ReplayGain tags come before the audio: its samples are measured first.
  for (const auto& job : jobs) job->passes = job->format.kind == OutputKind::Flac ? 2 : 1;
  drop_clashes(jobs, inputs, failures);
  check_destinations(jobs, options, failures);
  return jobs;
}

}  // namespace quavix::render
