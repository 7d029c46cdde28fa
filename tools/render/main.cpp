// SPDX-License-Identifier: MIT
//
// quavix-render: renders AHX and HVL modules to WAV, FLAC or raw PCM through libzumbel.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "player/host.h"
#include "player/interface.h"
#include "tools/render/audio_sink.h"
#include "tools/render/demo_module.h"
#include "tools/render/library.h"
#include "tools/render/module_info.h"
#include "tools/render/options.h"
#include "tools/render/render_window.h"

#ifndef QUAVIX_VERSION
#define QUAVIX_VERSION "unknown"
#endif

namespace quavix::render {
namespace {

namespace host = zumbel::host;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int fail(const std::string& message, int status = kExitFailure) {
  std::fprintf(stderr, "quavix-render: %s\n", message.c_str());
  return status;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

struct Source {
  std::string label;  // how messages and --info name it
  std::vector<uint8_t> bytes;
};

// One line on the terminal, rewritten in place at most a few times a second.
class Progress {
 public:
  explicit Progress(bool enabled) : enabled_(enabled) {}

  void update(const hvl_song* song, int positions, int64_t done, int64_t total, unsigned rate) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    shown_ = true;
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    std::fprintf(stderr, "\rposition %3d/%-3d  %s / %s  %3d%% ", host::position(song).position, positions,
                 format_duration(static_cast<double>(done) / rate).c_str(),
                 format_duration(static_cast<double>(total) / rate).c_str(), percent);
    std::fflush(stderr);
  }
  // Clears the line so that what follows starts on a clean one.
  void clear() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_;
};

// Decodes `song` from its start and writes the window's frames to `sink`. Whole decode calls
// before the window are skipped without mixing.
std::string render(hvl_song* song, const RenderWindow& window, AudioSink& sink, Progress& progress,
                   unsigned rate) {
  const uint32_t per_call = hvl_quavix_frames_per_tick(song);
  const int positions = host::facts(song).positions;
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
    for (int64_t i = 0; i < slice.count; ++i) {
      part[2 * i] = faded(part[2 * i], written + i, window);
      part[2 * i + 1] = faded(part[2 * i + 1], written + i, window);
    }
    if (std::string error = sink.write(part, static_cast<size_t>(slice.count)); !error.empty()) return error;
    written += slice.count;
    progress.update(song, positions, written, window.length, rate);
  }
  return {};
}

PlayLength measure_one_play(hvl_song* song, const Options& options, int subsong) {
  const SongLength measured = measure_plays(song, subsong, 1, seconds_to_frames(options.max_seconds, 50));
  return {.frames = measured.frames,
          .seconds = static_cast<double>(measured.frames) * hvl_quavix_frames_per_tick(song) / options.rate,
          .ends = !measured.capped};
}

int print_info(const Source& source, const Options& options, hvl_song* song) {
  const ModuleInfo info = describe_module(host::facts(song), source.label, [&](int subsong) {
    return measure_one_play(song, options, subsong);
  });
  const std::string text = options.json ? info_as_json(info) : info_as_text(info);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : fail("cannot write to standard output");
}

int render_to_output(const Source& source, const Options& options, SongPtr song) {
  const auto kind = options.output ? *output_kind(*options.output) : OutputKind::Wav;
  const std::string path = options.output
                               ? *options.output
                               : (options.module ? default_output_path(*options.module) : std::string("demo.wav"));
  if (kind == OutputKind::Stdout && isatty(STDOUT_FILENO))
    return fail("not writing raw audio to a terminal: redirect it, or use -o FILE.wav", kExitUsage);
  if (options.module && kind != OutputKind::Stdout && same_file(*options.module, path))
    return fail(path + ": the output would replace the module itself; choose another name with -o", kExitUsage);

  const uint32_t per_call = hvl_quavix_frames_per_tick(song.get());
  RenderWindow window;
  window.skip = seconds_to_frames(options.start, options.rate);
  bool capped = false;
  if (options.seconds) {
    window.length = seconds_to_frames(*options.seconds, options.rate);
  } else {
    // Measured first, so the end is known for the fade and the progress line before the
    // first frame is written.
    const SongLength plays = measure_plays(song.get(), options.subsong, options.loops,
                                           seconds_to_frames(options.max_seconds, 50));
    capped = plays.capped;
    const int64_t total = plays.frames * per_call;
    if (window.skip >= total) {
      return fail("--start " + format_duration(options.start) + " is not before the end of the song (" +
                      format_duration(static_cast<double>(total) / options.rate) + ")",
                  kExitUsage);
    }
    window.length = total - window.skip;
  }
  window.fade = std::min(window.length, seconds_to_frames(options.fade, options.rate));
  // A WAV file describes at most 4 GiB of data (over 6 hours at 48000 Hz).
  constexpr int64_t kLargestWavData = 0xFFFFFFFFLL - 4096;
  if (kind == OutputKind::Wav && window.length * 4 > kLargestWavData) {
    return fail("the render is " + format_duration(static_cast<double>(window.length) / options.rate) +
                    " long, more than a WAV file can hold at this rate: use .flac or .raw",
                kExitUsage);
  }

  install_interrupt_cleanup();
  OpenedSink opened = open_sink(kind, path, options.rate, text_to_utf8(host::facts(song.get()).title));
  if (!opened.sink) return fail(path + ": " + opened.error);
  Progress progress(!options.quiet && isatty(STDERR_FILENO));
  std::string error = render(song.get(), window, *opened.sink, progress, options.rate);
  progress.clear();
  if (error.empty()) error = opened.sink->finish();
  if (!error.empty()) return fail(path + ": " + error);
  if (capped) {
    std::fprintf(stderr, "quavix-render: %s: stopped at the safety cap of %s before the song ended (see --max-seconds)\n",
                 source.label.c_str(), format_duration(options.max_seconds).c_str());
  }
  return 0;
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
  Source source;
  if (options.module) {
    source.label = *options.module;
    FileBytes file = read_module_file(*options.module);
    if (!file.error.empty()) return fail(source.label + ": " + file.error);
    source.bytes = std::move(file.bytes);
  } else {
    source.label = std::string("(built-in demo ") + kDemoModuleName + ")";
    source.bytes.assign(kDemoModule, kDemoModule + kDemoModuleSize);
  }

  ParseOutcome parsed = parse_module(source.bytes, options.rate, options.separation);
  if (!parsed.song) return fail(source.label + ": " + parsed.message);
  if (!host::start_subsong(parsed.song.get(), options.subsong)) {
    const int count = hvl_quavix_subsongs(parsed.song.get());
    return fail(source.label + ": there is no subsong " + std::to_string(options.subsong) + " (" +
                    (count == 0 ? std::string("it has only the main song, 0")
                                : "subsongs are 0.." + std::to_string(count)) +
                    ")",
                kExitUsage);
  }
  if (options.info) return print_info(source, options, parsed.song.get());
  return render_to_output(source, options, std::move(parsed.song));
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
