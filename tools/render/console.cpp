// SPDX-License-Identifier: MIT
#include "tools/render/console.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/common/text.h"

namespace quavix::render {

void Console::say(const std::string& message) {
  // The line is built before locking, so the mutex covers just the clearing and the output, which
  // other threads then cannot split.
  const std::string line = "quavix-render: " + cli::printable(message) + "\n";
  std::lock_guard lock(mutex_);
  clear_locked();
  std::fputs(line.c_str(), stderr);
}

void Console::progress(const std::string& line) {
  std::lock_guard lock(mutex_);
  // The carriage return goes back to the first column and the escape sequence erases the rest, so
  // a shorter line leaves no tail of a longer one.
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void Console::clear() {
  std::lock_guard lock(mutex_);
  clear_locked();
}

// The caller must hold `mutex_`. It is not recursive, so say() has to call this and not clear().
void Console::clear_locked() {
  if (shown_) std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

void Failures::add(const std::string& message, int status) {
  console_.say(message);
  add_silently(status);
}

void Failures::add_silently(int status) {
  std::lock_guard lock(mutex_);
  ++count_;
  worst_ = std::max(worst_, status);
}

int Failures::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

int Failures::status() const {
  std::lock_guard lock(mutex_);
  // With several outputs a worst status of 2 becomes 1, while 0 stays 0.
  return several_ && worst_ ? kExitFailure : worst_;
}

std::string write_stdout(const std::string& text) {
  // Cleared so that an old errno is not reported; a failure that sets none reads as EIO.
  errno = 0;
  const size_t written = std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) != 0 || written != text.size() || std::ferror(stdout)) {
    return std::string("cannot write to standard output: ") + std::strerror(errno ? errno : EIO);
  }
  return {};
}

}  // namespace quavix::render
