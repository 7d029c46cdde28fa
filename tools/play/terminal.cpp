// SPDX-License-Identifier: MIT
#include "tools/play/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quavix::play {
namespace {

// Switches the terminal to key-by-key input and the full-screen view and back, and turns signals
// into bytes in a pipe. Terminal and the signal handlers share saved: enter records the old modes
// there, and leave and on_crash put them back. SignalEvents installs the handlers, on_event writes
// the signal's number to the pipe, and take reads the numbers out.
constexpr char kEnterScreen[] = "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J";
constexpr char kLeaveScreen[] = "\x1b[?25h\x1b[?1049l";

// What a signal handler needs to give the terminal back. Signal handlers can reach nothing
// else, so this is the program's one piece of global state; it is written only while no
// handler that reads it can run on another thread's behalf (before the handlers are set).
struct Saved {
  termios modes{};
  int input = STDIN_FILENO;
  volatile sig_atomic_t raw = 0;
  volatile sig_atomic_t screen = 0;
  int pipe_write = -1;
};
Saved saved;

void restore_from_handler() {
  if (saved.screen) {
    [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, kLeaveScreen, sizeof kLeaveScreen - 1);
  }
  if (saved.raw) tcsetattr(saved.input, TCSANOW, &saved.modes);
}

void on_event(int signal_number) {
  // write can change errno, which the interrupted code may be about to read.
  const int saved_errno = errno;
  const auto byte = static_cast<unsigned char>(signal_number);
  if (saved.pipe_write >= 0) {
    [[maybe_unused]] ssize_t n = write(saved.pipe_write, &byte, 1);
  }
  errno = saved_errno;
}

void on_crash(int signal_number) {
  restore_from_handler();
  // With the default action back, the raised signal ends the process as usual; it stays blocked
  // until this handler returns.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

constexpr int kEventSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP, SIGCONT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};

}  // namespace

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool terminal_has_screen(const char* term) {
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

bool Terminal::enter(int input, bool screen) {
  if (active_) return true;
  termios modes{};
  if (!isatty(input) || tcgetattr(input, &modes) != 0) return false;
  saved.modes = modes;
  saved.input = input;
  // ISIG stays as it was, so Ctrl-C and Ctrl-Z still raise signals.
  modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  tcsetattr(input, TCSANOW, &modes);
  saved.raw = 1;
  active_ = true;
  screen_ = screen;
  if (screen) {
    write_all(STDOUT_FILENO, kEnterScreen);
    saved.screen = 1;
  }
  return true;
}

void Terminal::leave() {
  if (!active_) return;
  if (screen_) {
    saved.screen = 0;
    write_all(STDOUT_FILENO, kLeaveScreen);
  }
  saved.raw = 0;
  tcsetattr(saved.input, TCSANOW, &saved.modes);
  active_ = false;
}

void Terminal::size(int& width, int& height) {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    width = ws.ws_col;
    height = ws.ws_row;
  } else {
    width = 80;
    height = 24;
  }
}

void Terminal::draw(const std::vector<std::string>& lines) {
  // Homes the cursor without clearing first; each line erases its own remainder, which avoids a
  // flash of blank screen.
  std::string out = "\x1b[H";
  for (size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    out += "\x1b[K";
    // No line break after the last line: on the bottom row it would scroll the view up.
    if (i + 1 < lines.size()) out += "\r\n";
  }
  out += "\x1b[J";
  write_all(STDOUT_FILENO, out);
}

SignalEvents::SignalEvents() {
  int fds[2];
  if (pipe(fds) != 0) return;
  for (int fd : fds) {
    // Non-blocking at both ends: a full pipe can't stall a handler, and take stops when the pipe
    // is empty.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  read_fd_ = fds[0];
  saved.pipe_write = fds[1];
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = on_event;
  for (int s : kEventSignals) sigaction(s, &action, nullptr);
  action.sa_handler = on_crash;
  action.sa_flags = 0;
  for (int s : kCrashSignals) sigaction(s, &action, nullptr);
  // A closed output then shows as a failed write, and write_all returns false instead of the
  // process being killed.
  signal(SIGPIPE, SIG_IGN);
}

SignalEvents::~SignalEvents() {
  // The event handlers go before the pipe closes, so none writes to a descriptor that is closed or
  // reused.
  for (int s : kEventSignals) signal(s, SIG_DFL);
  if (saved.pipe_write >= 0) close(saved.pipe_write);
  saved.pipe_write = -1;
  if (read_fd_ >= 0) close(read_fd_);
}

std::vector<int> SignalEvents::take() {
  std::vector<int> signals;
  unsigned char buffer[64];
  ssize_t n;
  while ((n = read(read_fd_, buffer, sizeof buffer)) > 0) signals.insert(signals.end(), buffer, buffer + n);
  return signals;
}

void SignalEvents::stop_process() {
  // on_event would only queue SIGTSTP, so the default action is needed for raise to really stop
  // the process.
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = on_event;
  sigaction(SIGTSTP, &action, nullptr);
}

}  // namespace quavix::play
