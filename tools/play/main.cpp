// SPDX-License-Identifier: MIT
//
// quavix-play: plays AHX and HVL modules through the sound card.
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "player/interface.h"
#include "tools/play/audio_device.h"
#include "tools/demo-tune/demo_module.h"
#include "tools/play/engine.h"
#include "tools/play/key_script.h"
#include "tools/play/keys.h"
#include "tools/play/options.h"
#include "tools/play/terminal.h"
#include "tools/play/text.h"
#include "tools/play/view.h"

#ifndef QUAVIX_VERSION
#define QUAVIX_VERSION "unknown"
#endif

namespace quavix::play {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kRingSlots = 32;  // 640 ms of decoded audio ahead of the device
constexpr unsigned kFallbackRate = 48000;

// Keys scripted for tests (see key_script.h): the file named by this variable.
constexpr char kKeyScriptVariable[] = "QUAVIX_PLAY_TEST_KEYS";

int fail(const std::string& message, int status = kExitFailure) {
  std::fprintf(stderr, "quavix-play: %s\n", message.c_str());
  return status;
}

bool locale_is_utf8() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

std::vector<Source> playlist_for(const Options& options) {
  std::vector<Source> playlist;
  for (const std::string& file : options.files) playlist.push_back({file, file});
  if (playlist.empty()) playlist.push_back({"", std::string("(built-in demo ") + demo::kDemoModuleName + ")"});
  if (options.shuffle) std::shuffle(playlist.begin(), playlist.end(), std::mt19937(std::random_device{}()));
  return playlist;
}

// The test key script, when one is named; `error` is set when it cannot be used.
std::vector<ScriptedKey> key_script(std::string& error) {
  const char* path = std::getenv(kKeyScriptVariable);
  if (path == nullptr || *path == '\0') return {};
  zumbel::host::ModuleFile file = zumbel::host::read_module_file(path);
  if (!file.error.empty()) {
    error = std::string(path) + ": " + file.error;
    return {};
  }
  ParsedScript script = parse_key_script(std::string(file.bytes.begin(), file.bytes.end()));
  if (!script.error.empty()) error = std::string(path) + ": " + script.error;
  return script.keys;
}

class Player {
 public:
  Player(const Options& options, Engine& engine, Transport& transport)
      : options_(options), engine_(engine), transport_(transport) {}

  // Runs until the playlist is over, a quit key or a signal; returns the signal that ended
  // it, or 0.
  int run();
  const std::vector<std::string>& kept_errors() const { return kept_errors_; }

 private:
  bool handle_signals();
  void read_keys();
  void show();

  const Options& options_;
  Engine& engine_;
  Transport& transport_;
  Terminal terminal_;
  SignalEvents signals_;
  KeyDecoder decoder_;
  bool view_ = false;
  bool keys_ = false;
  bool utf8_ = false;
  bool quitting_ = false;
  int ended_by_signal_ = 0;
  std::optional<std::chrono::steady_clock::time_point> drained_since_;
  std::string status_;
  std::vector<std::string> kept_errors_;  // shown in the view; printed once it is gone
};

bool Player::handle_signals() {
  for (int s : signals_.take()) {
    switch (s) {
      case SIGINT:
      case SIGTERM:
      case SIGHUP:
        ended_by_signal_ = s;
        return false;
      case SIGTSTP:
        terminal_.leave();
        SignalEvents::stop_process();
        if (keys_) terminal_.enter(view_);  // continued
        break;
      case SIGCONT:
        // Also after a stop the player did not ask for: the screen may hold anything.
        if (keys_) {
          terminal_.leave();
          terminal_.enter(view_);
        }
        break;
      default:  // SIGWINCH: the next show() draws at the new size
        break;
    }
  }
  return true;
}

void Player::read_keys() {
  std::vector<Key> keys;
  char buffer[256];
  const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
  if (n > 0) {
    decoder_.feed(std::string_view(buffer, static_cast<size_t>(n)), keys);
  } else if (n == 0) {
    keys_ = false;  // the terminal went away
  }
  for (Key key : keys) {
    if (key == Key::quit) quitting_ = true;
    engine_.press(key);
  }
}

void Player::show() {
  for (std::string& error : engine_.take_errors()) {
    if (view_) {
      status_ = error;
      kept_errors_.push_back(std::move(error));
    } else {
      fail(error);
    }
  }
  if (!view_) {
    for (const std::string& line : engine_.take_announcements()) {
      if (!options_.quiet) std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
    return;
  }
  engine_.take_announcements();
  if (!terminal_.active()) return;
  int width = 0, height = 0;
  Terminal::size(width, height);
  terminal_.draw(compose_view(engine_.now_playing(), status_, width, height, ViewStyle{utf8_}));
}

int Player::run() {
  keys_ = isatty(STDIN_FILENO) != 0;
  view_ = keys_ && isatty(STDOUT_FILENO) && !options_.quiet;
  utf8_ = locale_is_utf8();
  if (keys_ && !terminal_.enter(view_)) keys_ = view_ = false;

  auto since_escape = std::chrono::steady_clock::now();
  while (true) {
    pollfd fds[2] = {{signals_.fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    // Redraws at 25 per second; an Esc waits a moment for the rest of a key's sequence;
    // after a quit the end is watched closely.
    int timeout = view_ ? 40 : 50;
    if (decoder_.pending()) timeout = 25;
    if (quitting_) timeout = 5;
    const int ready = poll(fds, keys_ ? 2 : 1, timeout);
    if (ready > 0 && (fds[0].revents & POLLIN) && !handle_signals()) break;
    if (keys_ && ready > 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
      read_keys();
      since_escape = std::chrono::steady_clock::now();
    } else if (decoder_.pending() && std::chrono::steady_clock::now() - since_escape > std::chrono::milliseconds(25)) {
      std::vector<Key> keys;
      decoder_.flush(keys);
      for (Key key : keys) {
        if (key == Key::quit) quitting_ = true;
        engine_.press(key);
      }
    }
    show();
    if (engine_.finished()) {
      // The last sound is still in the device's buffers: let it play out.
      if (!drained_since_) drained_since_ = std::chrono::steady_clock::now();
      if (transport_.callbacks_after_end.load() >= 3 ||
          std::chrono::steady_clock::now() - *drained_since_ > std::chrono::milliseconds(500))
        break;
    }
  }
  terminal_.leave();
  return ended_by_signal_;
}

int run(const Options& options) {
  if (options.help) {
    std::fputs(help_text().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("quavix-play %s (libzumbel interface %d)\n", QUAVIX_VERSION, hvl_quavix_abi_version());
    return 0;
  }
  std::string script_error;
  std::vector<ScriptedKey> script = key_script(script_error);
  if (!script_error.empty()) return fail(script_error, kExitUsage);

  AudioSystem audio;
  if (!audio.error().empty()) return fail("cannot use the sound system: " + audio.error());
  if (options.list_devices) {
    for (const std::string& name : audio.output_devices()) std::printf("%s\n", name.c_str());
    return std::fflush(stdout) == 0 ? 0 : fail("cannot write to standard output");
  }

  // Room for a decode call at any rate the device may choose.
  Transport transport(kRingSlots, static_cast<int>(kHighestRate / zumbel::host::kFramesPerSecond));
  AudioDevice device;
  unsigned rate = options.rate.value_or(audio.native_rate(options.device).value_or(kFallbackRate));
  rate = std::clamp(rate, kLowestRate, kHighestRate);
  std::string error = device.open(options.device, rate, options.rate.has_value(), transport);
  if (error.empty() && (device.rate() < kLowestRate || device.rate() > kHighestRate))
    error = device.open(options.device, rate, true, transport);
  if (!error.empty()) {
    return fail("cannot open " + (options.device ? "the device '" + *options.device + "'" : std::string("the sound device")) +
                " (" + audio.driver() + "): " + error);
  }

  EngineSettings settings;
  settings.rate = device.rate();
  settings.separation = options.separation;
  settings.loops = options.loops;
  settings.subsong = options.subsong;
  settings.gain_db = options.gain_db;
  Engine engine(playlist_for(options), settings, transport, std::move(script));
  engine.start();
  while (!engine.ready()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  device.start();

  Player player(options, engine, transport);
  const int signal_number = player.run();
  device.close();
  engine.stop();
  for (const std::string& e : player.kept_errors()) fail(e);
  for (const std::string& e : engine.take_errors()) fail(e);
  if (std::getenv(kKeyScriptVariable) != nullptr) {
    const int64_t underruns = transport.underrun_frames.load();
    if (underruns > 0) fail("test: " + std::to_string(underruns) + " frames of underrun");
  }
  if (signal_number != 0) {
    // Ends as the signal would have ended it, for the shell's sake.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
  }
  return engine.had_errors() ? kExitFailure : 0;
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
  return run(parsed.options);
}
