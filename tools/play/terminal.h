// SPDX-License-Identifier: MIT
//
// The terminal while the player runs: keys without echo or line editing, the full-screen
// view on the alternate screen, and signals turned into events for the main loop. Whatever
// happens (quit, Ctrl-C, SIGTERM, a hang-up, a crash, Ctrl-Z) the terminal is given back as
// it was found.
#pragma once

#include <string>
#include <vector>

namespace quavix::play {

class Terminal {
 public:
  Terminal() = default;
  ~Terminal() { leave(); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Reads keys from `input` (a terminal: standard input, or /dev/tty when standard input
  // carries a module) one by one, without echo (Ctrl-C still interrupts), and, with `screen`,
  // draws on the alternate screen of standard output with the cursor hidden. False when
  // `input` is no terminal.
  bool enter(int input, bool screen);
  // Gives the terminal back as it was; safe to call more than once.
  void leave();
  bool active() const { return active_; }

  // Columns and rows of standard output's terminal (80 x 24 when it cannot tell).
  static void size(int& width, int& height);

  // Replaces the screen with `lines` (each already fitted to the width).
  void draw(const std::vector<std::string>& lines);

 private:
  bool active_ = false;
  bool screen_ = false;
};

// Whether the terminal named by TERM can show the full-screen view: not "dumb", not unset.
bool terminal_has_screen(const char* term);

// Signals as events: the handlers only write the signal's number into a pipe that the main
// loop polls. SIGINT, SIGTERM and SIGHUP end the player, SIGWINCH redraws, SIGTSTP suspends.
// Crashes and SIGQUIT (Ctrl-\) restore the terminal before the process dies as it would have.
class SignalEvents {
 public:
  SignalEvents();
  ~SignalEvents();
  SignalEvents(const SignalEvents&) = delete;
  SignalEvents& operator=(const SignalEvents&) = delete;

  int fd() const { return read_fd_; }
  // Signals received since the last call, in order.
  std::vector<int> take();

  // Stops the process as Ctrl-Z asks (after the caller has left the terminal); returns
  // once it is continued.
  static void stop_process();

 private:
  int read_fd_ = -1;
};

// Writes all of `text` to a file descriptor, retrying short writes. False on failure.
bool write_all(int fd, const std::string& text);

}  // namespace quavix::play
