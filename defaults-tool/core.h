// SPDX-License-Identifier: MIT
//
// The portable core of quavix-defaults: command line, dispatch, result lines, exit statuses
// and the bounded wait for a change of default.
#pragma once

#include "platform.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quavix::defaults {

// The single character before the line feed is U+2026: 38 bytes in all.
inline constexpr std::string_view kShortUsage = "usage: quavix-defaults status|set \u2026\n";
inline constexpr std::string_view kSetUsage =
    "usage: quavix-defaults set <appPath|bundleId> <ext...>\n";
inline constexpr std::string_view kUnknownCommand = "unknown command: ";

inline constexpr std::chrono::milliseconds kAnswerDeadline{10'000};

enum ExitStatus : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

// One change request's result slot. Starts as "ERR timeout"; the first completion that
// arrives while the caller waits replaces it, and the caller's single read never overlaps
// that write. The caller's wake-up is the platform's, so that its wait runs on the clock the
// platform trusts.
class RequestSlot {
 public:
  // `patience`: how long the caller will wait, counted from when it starts waiting.
  RequestSlot(std::unique_ptr<Wakeup> wakeup, std::chrono::nanoseconds patience)
      : wakeup_(std::move(wakeup)), patience_(patience) {}

  // Runs `finish` and stores its outcome, unless the slot was already answered or read;
  // the caller's read waits until `finish` has returned. `finish` is told by when the
  // caller stops waiting (an estimate while it has not started yet), so that it can keep
  // within that. Returns whether it ran.
  bool complete(const std::function<std::optional<std::string>(SteadyTime deadline)>& finish);
  // Waits until answered or until the patience has run out, then reads the slot once.
  // Whatever arrives after this read is dropped.
  std::string wait_and_take();

 private:
  std::unique_ptr<Wakeup> wakeup_;
  std::chrono::nanoseconds patience_;
  std::mutex mutex_;
  std::optional<SteadyTime> waiting_until_;
  bool answered_ = false;
  bool taken_ = false;
  std::string text_{"ERR timeout"};
};

// Makes `app` the default for one extension and waits at most `deadline` (counted from the
// moment the request call returns) for the answer. Returns the result field.
std::string set_handler(Platform& platform, std::string_view ext, const AppUrl& app,
                        std::chrono::nanoseconds deadline);

// One run of the program over its arguments (the process arguments without the first).
class Tool {
 public:
  Tool(Platform& platform, std::FILE* out, std::chrono::nanoseconds deadline = kAnswerDeadline)
      : platform_(platform), out_(out), deadline_(deadline) {}

  // Dispatches on the command word and returns the exit status.
  int run(std::vector<std::string> args);

 private:
  int run_status();
  int run_set();
  int report_all(std::string_view field, int status);
  void write_result(std::string_view ext, std::string_view field);

  Platform& platform_;
  std::FILE* out_;
  std::chrono::nanoseconds deadline_;
  std::vector<std::string> args_;
};

}  // namespace quavix::defaults
