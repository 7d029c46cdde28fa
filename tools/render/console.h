// SPDX-License-Identifier: MIT
//
// What quavix-render says on standard error: one-line messages, the progress line rewritten in
// place between them, and the failures of a run that decide the exit status. Everything said
// passes through cli::printable, so a file name can neither break a line nor reach the
// terminal as an escape sequence.
#pragma once

#include <mutex>
#include <string>

namespace quavix::render {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

class Console {
 public:
  explicit Console(bool progress) : progress_(progress) {}

  // "quavix-render: MESSAGE" on a line of its own.
  void say(const std::string& message);
  // Replaces the progress line (already fitted to the terminal and made printable).
  void progress(const std::string& line);
  void clear();
  bool shows_progress() const { return progress_; }

 private:
  void clear_locked();

  std::mutex mutex_;
  const bool progress_;
  bool shown_ = false;
};

// The failures of a run. With one output the status says what failed (2: the command line
// asked for something the module does not have); with several any failure gives 1.
class Failures {
 public:
  Failures(Console& console, bool several) : console_(console), several_(several) {}
  void add(const std::string& message, int status = kExitFailure);
  // A failure already reported.
  void add_silently(int status = kExitFailure);
  int count() const;
  int status() const;

 private:
  Console& console_;
  const bool several_;
  mutable std::mutex mutex_;
  int count_ = 0;
  int worst_ = 0;
};

// Writes `text` to standard output and flushes it: "" or why it could not be written.
std::string write_stdout(const std::string& text);

}  // namespace quavix::render
