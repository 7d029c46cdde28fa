// SPDX-License-Identifier: MIT
#include "tools/play/player_loop.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/play/mpris.h"
#include "tools/play/view.h"

namespace quavix::play {
namespace {

using Clock = std::chrono::steady_clock;

// A sound server that went away is looked for again once a second, for this long.
constexpr auto kReopenFor = std::chrono::seconds(10);
constexpr auto kReopenEvery = std::chrono::seconds(1);

bool locale_is_utf8() {
  // Takes the character set from the environment; until this call a program runs in the "C"
  // locale, and nl_langinfo would describe that instead.
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

}  // namespace

WakePipe::WakePipe() {
  int fds[2];
  // Non-blocking at both ends: wake() must not wait when the pipe is full, and drain() relies on
  // read failing once it is empty.
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
  read_fd_ = fds[0];
  write_fd_ = fds[1];
}

WakePipe::~WakePipe() {
  if (read_fd_ >= 0) close(read_fd_);
  if (write_fd_ >= 0) close(write_fd_);
}

void WakePipe::wake() const {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(write_fd_, &byte, 1);  // a full pipe wakes all the same
}

// Empties the pipe, so any number of wakes since the last turn cost only one pass of the loop.
void WakePipe::drain() const {
  char buffer[64];
  while (read(read_fd_, buffer, sizeof buffer) > 0) {
  }
}

// Each turn starts the device once the engine is ready, waits in poll, then deals with signals,
// keys, the device and the display. It ends on a terminating signal, on a device lost for good, or
// when the engine has finished and its last sound has had time to play.
PlayerEnd Player::run(std::vector<std::string> early_errors) {
  keys_ = p_.key_input >= 0;
  view_ = keys_ && isatty(STDOUT_FILENO) && !p_.options.quiet && terminal_has_screen(std::getenv("TERM"));
  utf8_ = locale_is_utf8();
  // Done before the early errors are reported, because error() chooses between the view and
  // standard error by view_.
  if (keys_ && !terminal_.enter(p_.key_input, view_)) keys_ = view_ = false;
  for (std::string& e : early_errors) error(std::move(e));

  since_escape_ = Clock::now();
  while (true) {
    if (!started_ && p_.engine.ready(p_.start_slots)) {
      p_.device.start();
      started_ = true;
    }
    pollfd fds[3] = {{signals_.fd(), POLLIN, 0}, {p_.wake.fd(), POLLIN, 0}, {p_.key_input, POLLIN, 0}};
    // Without keys the third entry is left out, as there is no input to watch.
    const int ready = poll(fds, keys_ ? 3 : 2, timeout_ms());
    if (ready > 0 && (fds[0].revents & POLLIN) && !handle_signals()) break;
    if (ready > 0 && (fds[1].revents & POLLIN)) p_.wake.drain();
    if (keys_ && ready > 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
      read_keys();
      since_escape_ = Clock::now();
    } else if (decoder_.pending() && Clock::now() - since_escape_ > std::chrono::milliseconds(25)) {
      // A lone Esc looks like the start of an arrow key's sequence. When nothing has followed for
      // 25 ms, what the decoder holds is taken as it stands.
      std::vector<Key> keys;
      decoder_.flush(keys);
      press(keys);
    }
    if (started_ && !watch_device()) {
      end_.device_gone = true;
      break;
    }
    show();
    if (p_.engine.finished()) {
      // The last sound is still in the device's buffers: let it play out.
      if (!drained_since_) drained_since_ = Clock::now();
      // Whichever comes first: the time limit ends the wait even if the device makes no more
      // callbacks.
      if (p_.transport.callbacks_after_end.load() >= 3 || Clock::now() - *drained_since_ > std::chrono::milliseconds(500))
        break;
    }
  }
  // Passing true shows the desktop "Stopped" however the loop ended.
  if (p_.mpris != nullptr) p_.mpris->update(p_.engine.now_playing(), true);
  terminal_.leave();
  return end_;
}

// Sleeps as long as nothing can change on its own: at a pause only the device is watched.
int Player::timeout_ms() const {
  // The order matters: quitting during a pause must give 5 ms, not 500. Signals, wakes and keys
  // end the wait early in any case.
  if (quitting_) return 5;
  if (!started_) return 10;
  if (decoder_.pending()) return 25;
  if (lost_since_) return 100;
  if (paused_) return 500;
  return view_ ? 40 : 100;  // the view moves at 25 frames a second
}

bool Player::handle_signals() {
  for (int s : signals_.take()) {
    switch (s) {
      case SIGINT:
      case SIGTERM:
      case SIGHUP:
        end_.signal = s;
        return false;
      case SIGTSTP:
        // The terminal is restored before stopping so the shell gets it in its usual state.
        // Execution resumes after stop_process(), and clearing last_drawn_ then forces a full
        // redraw.
        terminal_.leave();
        SignalEvents::stop_process();
        if (keys_) terminal_.enter(p_.key_input, view_);  // continued
        last_drawn_.clear();
        break;
      case SIGCONT:
        // Also after a stop the player did not ask for: the screen may hold anything.
        if (keys_) {
          terminal_.leave();
          terminal_.enter(p_.key_input, view_);
        }
        last_drawn_.clear();
        break;
      default:  // SIGWINCH: drawn again at the new size
        last_drawn_.clear();
        break;
    }
  }
  return true;
}

void Player::read_keys() {
  std::vector<Key> keys;
  char buffer[256];
  const ssize_t n = read(p_.key_input, buffer, sizeof buffer);
  if (n > 0) {
    decoder_.feed(std::string_view(buffer, static_cast<size_t>(n)), keys);
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    // Left in the poll set, a closed input would be reported ready every time and the loop would
    // spin.
    keys_ = false;  // the terminal went away
  }
  press(keys);
}

void Player::press(const std::vector<Key>& keys) {
  for (Key key : keys) {
    // This only shortens the waits; the engine gets the key too, and the loop goes on until it has
    // finished.
    if (key == Key::quit) quitting_ = true;
    p_.engine.press(key);
  }
}

void Player::error(std::string line) {
  had_errors_ = true;
  if (view_) {
    // While the view is up, printing to standard error would disturb the screen, so the line
    // becomes the status and is also kept.
    status_ = line;
    kept_errors_.push_back(std::move(line));
  } else {
    std::fprintf(stderr, "quavix-play: %s\n", line.c_str());
  }
}

void Player::note(std::string line) {
  if (view_) {
    status_ = std::move(line);
  } else {
    std::fprintf(stderr, "quavix-play: %s\n", line.c_str());
  }
}

// False when the device went away and could not be opened again for a while.
bool Player::watch_device() {
  const auto now = Clock::now();
  if (!lost_since_) {
    if (!p_.device.lost()) return true;
    lost_since_ = now;
    // Makes the first attempt to reopen happen in this same call.
    next_attempt_ = now;
    note("the sound device went away (" + p_.audio.driver() + "); trying to open it again");
    p_.device.close();
  }
  if (now < next_attempt_) return true;
  std::string problem = p_.audio.error();
  if (p_.audio.restart()) {
    problem = p_.device.open(p_.options.device, p_.device.rate(), true, p_.options.buffer_ms, p_.transport);
    if (problem.empty()) {
      p_.device.start();
      lost_since_.reset();
      note("the sound device is back (" + p_.audio.driver() + ")");
      return true;
    }
  } else {
    problem = p_.audio.error();
  }
  // Measured from the loss and checked only after a failed attempt, so a try that succeeds late
  // still counts.
  if (now - *lost_since_ >= kReopenFor) {
    error("the sound device went away and did not come back (" + problem + ")");
    return false;
  }
  next_attempt_ = now + kReopenEvery;
  return true;
}

void Player::show() {
  // Errors come first so that a new one is already in the status when the view is composed below.
  for (std::string& e : p_.engine.take_errors()) error(std::move(e));
  paused_ = p_.engine.paused_here();
  const NowPlaying now = p_.engine.now_playing();
  if (p_.mpris != nullptr) p_.mpris->update(now, p_.engine.finished());
  if (!view_) {
    // Taken even when quiet, so they do not pile up in the engine; the view discards them for the
    // same reason.
    for (const std::string& line : p_.engine.take_announcements()) {
      if (!p_.options.quiet) std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
    return;
  }
  p_.engine.take_announcements();
  if (!terminal_.active()) return;
  int width = 0, height = 0;
  Terminal::size(width, height);
  std::vector<std::string> lines = compose_view(now, status_, width, height, ViewStyle{utf8_});
  // Nothing is written when the picture is unchanged; an emptied last_drawn_ makes the next one
  // count as new.
  if (lines == last_drawn_) return;
  terminal_.draw(lines);
  last_drawn_ = std::move(lines);
}

}  // namespace quavix::play
