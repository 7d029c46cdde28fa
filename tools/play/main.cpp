// SPDX-License-Identifier: MIT
//
// quavix-play: plays AHX and HVL modules through the sound card.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "player/interface.h"
#include "tools/play/audio_device.h"
#include "tools/play/desktop_bus.h"
#include "tools/play/engine.h"
#include "tools/play/key_script.h"
#include "tools/play/module_file.h"
#include "tools/play/mpris.h"
#include "tools/play/options.h"
#include "tools/play/player_loop.h"
#include "tools/play/playlist.h"

#ifndef QUAVIX_VERSION
#define QUAVIX_VERSION "unknown"
#endif

namespace quavix::play {
namespace {

namespace host = zumbel::host;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Keys scripted for tests (see key_script.h): the file named by this variable.
constexpr char kKeyScriptVariable[] = "QUAVIX_PLAY_TEST_KEYS";

int fail(const std::string& message, int status = kExitFailure) {
  std::fprintf(stderr, "quavix-play: %s\n", message.c_str());
  return status;
}

// Decoded audio ahead of the device, in slots of one decode call (20 ms): at least 640 ms, and
// room for three device buffers, so that the decoder refills what one callback takes while the
// next is still far.
int ring_slots(int buffer_ms) { return std::max(32, 3 * buffer_ms / 20 + 8); }

// Queued before the device starts: its first callbacks take a buffer at once.
int start_slots(int buffer_frames, unsigned rate) {
  return static_cast<int>(int64_t{buffer_frames} * host::kFramesPerSecond / rate) + 4;
}

// The test key script, when one is named; `error` is set when it cannot be used.
std::vector<ScriptedKey> key_script(std::string& error) {
  const char* path = std::getenv(kKeyScriptVariable);
  if (path == nullptr || *path == '\0') return {};
  host::ModuleFile file = read_regular_file(path);
  if (!file.error.empty()) {
    error = std::string(path) + ": " + file.error;
    return {};
  }
  ParsedScript script = parse_key_script(std::string(file.bytes.begin(), file.bytes.end()));
  if (!script.error.empty()) error = std::string(path) + ": " + script.error;
  return script.keys;
}

// Where keys come from: standard input when it is a terminal; when it carries a module, the
// controlling terminal, as long as standard output shows on one. -1: no keys.
int key_input(bool stdin_used) {
  if (!stdin_used) return isatty(STDIN_FILENO) ? STDIN_FILENO : -1;
  if (!isatty(STDOUT_FILENO)) return -1;
  return open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
}

// After an error, with --wait-on-error: waits for a key, so that a window that closes with
// the player can be read first.
void wait_for_a_key(int input) {
  if (input < 0 || !isatty(input)) return;
  std::fputs("quavix-play: press a key to close\n", stderr);
  termios saved{};
  tcgetattr(input, &saved);
  termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(input, TCSANOW, &raw);
  char byte = 0;
  [[maybe_unused]] const ssize_t n = read(input, &byte, 1);
  tcsetattr(input, TCSANOW, &saved);
}

// The files as absolute paths, for a player that runs elsewhere.
std::vector<std::string> absolute_paths(const std::vector<std::string>& files) {
  std::vector<std::string> paths;
  char* cwd = getcwd(nullptr, 0);
  for (const std::string& f : files) {
    paths.push_back(f.starts_with('/') || cwd == nullptr ? f : std::string(cwd) + "/" + f);
  }
  std::free(cwd);
  return paths;
}

std::string no_sound(const std::string& driver, const std::string& error) {
  if (AudioSystem::driver_chosen()) return "cannot use the sound driver " + driver + ": " + error;
  if (driver.empty() || driver == "alsa")
    return "no sound server or sound device found (" + error + "; SDL_AUDIODRIVER chooses a driver)";
  return "cannot open the sound device (" + driver + "): " + error;
}

struct Run {
  Options options;
  std::vector<Source> playlist;
  std::vector<std::string> early_errors;
  bool stdin_used = false;
  std::unique_ptr<SessionBus> bus;
};

int play(Run& run) {
  const Options& options = run.options;
  std::string script_error;
  std::vector<ScriptedKey> script = key_script(script_error);
  if (!script_error.empty()) return fail(script_error, kExitUsage);

  AudioSystem audio;
  if (!audio.error().empty()) return fail(no_sound(audio.driver(), audio.error()));
  if (options.list_devices) {
    const std::vector<std::string> names = audio.output_devices();
    if (names.empty()) return fail(no_sound(audio.driver(), "it lists no output device"));
    for (const std::string& name : names) std::printf("%s\n", name.c_str());
    return std::fflush(stdout) == 0 ? 0 : fail("cannot write to standard output");
  }

  // Room for a decode call at any rate the device may choose.
  Transport transport(ring_slots(options.buffer_ms), static_cast<int>(host::kHighestRate / host::kFramesPerSecond));
  AudioDevice device;
  unsigned rate = options.rate.value_or(audio.native_rate(options.device).value_or(host::kDefaultRate));
  rate = std::clamp(rate, host::kLowestRate, host::kHighestRate);
  std::string error = device.open(options.device, rate, options.rate.has_value(), options.buffer_ms, transport);
  if (error.empty() && (device.rate() < host::kLowestRate || device.rate() > host::kHighestRate))
    error = device.open(options.device, rate, true, options.buffer_ms, transport);
  if (!error.empty()) {
    if (options.device) return fail("cannot open the device '" + *options.device + "' (" + audio.driver() + "): " + error);
    return fail(no_sound(audio.driver(), error));
  }

  EngineSettings settings;
  settings.rate = device.rate();
  settings.separation = options.separation;
  settings.subsong = options.subsong;
  settings.gain_db = options.gain_db;
  settings.normalize = options.normalize;
  settings.plan.loops = options.loops;
  settings.plan.cap_ticks = static_cast<int64_t>(std::llround(options.max_seconds * host::kFramesPerSecond));
  // As quavix-render: plays asked for are never cut when the song ends within the usual cap.
  if (options.loops_given) settings.plan.ends_within = std::max(settings.plan.cap_ticks, host::kSongCapFrames);
  if (options.fade) settings.plan.fade_frames = static_cast<int64_t>(std::llround(*options.fade * settings.rate));
  settings.plan.cap_fade_frames = static_cast<int64_t>(std::llround(kDefaultCapFade * settings.rate));
  settings.idle_wait = std::chrono::milliseconds(std::clamp(options.buffer_ms / 4, 5, 50));
  WakePipe wake;
  Engine engine(std::move(run.playlist), settings, transport, std::move(script));
  engine.set_notify([&wake] { wake.wake(); });
  engine.start();
  Mpris mpris(std::move(run.bus), engine, settings.rate);

  const int keys = key_input(run.stdin_used);
  Player player({options, engine, transport, audio, device, &mpris, wake, keys,
                 start_slots(device.buffer_frames(), device.rate())});
  const PlayerEnd end = player.run(std::move(run.early_errors));
  device.close();
  engine.stop();
  for (const std::string& e : player.kept_errors()) fail(e);
  for (const std::string& e : engine.take_errors()) fail(e);
  if (std::getenv(kKeyScriptVariable) != nullptr) {
    const int64_t underruns = transport.underrun_frames.load();
    if (underruns > 0) fail("test: " + std::to_string(underruns) + " frames of underrun");
  }
  if (end.signal != 0) {
    // Ends as the signal would have ended it, for the shell's sake.
    signal(end.signal, SIG_DFL);
    raise(end.signal);
  }
  return end.device_gone || engine.had_errors() || player.had_errors() ? kExitFailure : 0;
}

int run_command_line(const Options& options) {
  if (options.help) {
    std::fputs(help_text().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("quavix-play %s (libzumbel interface %d)\n", QUAVIX_VERSION, hvl_quavix_abi_version());
    return 0;
  }
  Run run;
  run.options = options;
  // A second player started from the desktop hands its files to the first.
  if ((options.one_instance || options.enqueue) && !options.list_devices) {
    if ((run.bus = SessionBus::connect()) && run.bus->take_name(true).empty()) {
      const bool has_stdin = std::count(options.files.begin(), options.files.end(), "-") > 0;
      std::string why;
      const HandOff handed = has_stdin ? HandOff::failed
                                       : hand_off(*run.bus, absolute_paths(options.files), options.enqueue, why);
      if (handed == HandOff::handed) return 0;
    }
  }
  std::shared_ptr<const std::vector<uint8_t>> stdin_bytes;
  if (std::count(options.files.begin(), options.files.end(), "-") > 0) {
    if (isatty(STDIN_FILENO)) return fail("standard input (-) is a terminal, not a module", kExitUsage);
    host::ModuleFile module = host::read_module_fd(STDIN_FILENO);
    if (!module.error.empty()) return fail("(standard input): " + module.error);
    stdin_bytes = std::make_shared<const std::vector<uint8_t>>(std::move(module.bytes));
    run.stdin_used = true;
  }
  Playlist playlist = expand_playlist(options.files, stdin_bytes);
  run.playlist = std::move(playlist.sources);
  run.early_errors = std::move(playlist.errors);
  if (options.files.empty()) run.playlist.push_back(Source::demo());
  if (run.playlist.empty() && !options.list_devices) {
    for (const std::string& e : run.early_errors) fail(e);
    if (options.wait_on_error) wait_for_a_key(STDIN_FILENO);
    return kExitFailure;
  }
  if (options.shuffle) std::shuffle(run.playlist.begin(), run.playlist.end(), std::mt19937(std::random_device{}()));
  const int status = play(run);
  if (status != 0 && options.wait_on_error) {
    const int input = run.stdin_used ? open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC) : STDIN_FILENO;
    wait_for_a_key(input);
  }
  return status;
}

}  // namespace
}  // namespace quavix::play

int main(int argc, char** argv) {
  using namespace quavix::play;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParsedCommandLine parsed = parse_command_line(args);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "quavix-play: %s (see --help)\n", parsed.error.c_str());
    return 2;
  }
  return run_command_line(parsed.options);
}
