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

inline constexpr std::string_view kInvalidExtension = "ERR invalid-extension";

// How long `set` waits for the answer to one request.
inline constexpr std::chrono::milliseconds kAnswerDeadline{10'000};

enum ExitStatus : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

// One change request's result slot: a result field per change, each "ERR timeout" at first.
// The first completion that arrives while the caller waits replaces them all, and the
// caller's single read never overlaps that write. The caller's wake-up is the platform's, so that
// its wait runs on the clock the platform trusts.
class RequestSlot {
 public:
  // `patience`: how long the caller will wait, counted from when it starts waiting.
  // `changes`: how many changes the request carries.
  RequestSlot(std::unique_ptr<Wakeup> wakeup, std::chrono::nanoseconds patience,
              std::size_t changes = 1)
      : wakeup_(std::move(wakeup)), patience_(patience), fields_(changes, "ERR timeout") {}

  // Runs `finish` and stores its outcomes (one per change, in order), unless the slot was
  // already answered or read; the caller's read waits until `finish` has returned. `finish`
  // is told by when the caller stops waiting (an estimate while it has not started yet), so
  // that it can keep within that. Returns whether it ran.
  bool complete(const std::function<std::vector<Outcome>(SteadyTime deadline)>& finish);
  // Waits until answered or until the patience has run out, then reads the slot once: the
  // result field of each change. Whatever arrives after this read is dropped.
  std::vector<std::string> wait_and_take();
  std::size_t changes() const { return fields_.size(); }

 private:
  std::unique_ptr<Wakeup> wakeup_;
  std::chrono::nanoseconds patience_;
  std::mutex mutex_;
  std::optional<SteadyTime> waiting_until_;
  bool answered_ = false;
  bool taken_ = false;
  std::vector<std::string> fields_;
};

// Whether an extension can be looked up and reported on a line of its own: not empty, and
// without a solidus (no file name's extension holds one) or a control character (a TAB or a
// line feed would fake result lines).
bool is_usable_extension(std::string_view ext);

// An extension as its result line shows it: unchanged when it is usable; otherwise with
// control characters as \xNN, and the empty one as "", so that its line neither starts with
// the TAB nor breaks in two.
std::string shown_extension(std::string_view ext);

// Makes `app` the default for each extension (usable ones) in one request and waits at most
// `deadline` (counted from the moment the request call returns) for the answer. Returns the
// result field of each extension, in order.
std::vector<std::string> set_handlers(Platform& platform, const std::vector<std::string>& exts,
                                      const AppUrl& app, std::chrono::nanoseconds deadline);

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
  // The same field for every extension (kInvalidExtension for those not usable); exit 1.
  int report_all(std::string_view field);
  void write_result(std::string_view ext, std::string_view field);

  Platform& platform_;
  std::FILE* out_;
  std::chrono::nanoseconds deadline_;
  std::vector<std::string> args_;
};

}  // namespace quavix::defaults
