// SPDX-License-Identifier: MIT
//
// The thin layer between the portable core of quavix-defaults and the system's type and
// application services. One implementation per platform; the tests bring a fake.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quavix::defaults {

class RequestSlot;

using SteadyTime = std::chrono::steady_clock::time_point;

// The waiting caller's side of one request: a one-shot signal and a wait for it that gives up
// after a timeout, measured on a clock that changes of the wall clock do not move.
class Wakeup {
 public:
  virtual ~Wakeup() = default;
  virtual void signal() = 0;
  // Returns once signalled, or once `timeout` has passed since the call.
  virtual void wait(std::chrono::nanoseconds timeout) = 0;
};

// A condition variable waited on with the steady clock.
std::unique_ptr<Wakeup> make_steady_wakeup();

// The outcome of one change: none for success, else the system's description of the error.
using Outcome = std::optional<std::string>;

// The completion side of one change request, which carries one or more changes. Copies share
// the request's result slot, which lives as long as the waiting caller or any copy still holds
// it. Only the first completion counts, and only while the caller still waits; later ones
// change nothing.
class Completion {
 public:
  explicit Completion(std::shared_ptr<RequestSlot> slot) : slot_(std::move(slot)) {}

  // Stores the same outcome for every change of the request ("OK", or "ERR " + the error)
  // and wakes the caller. Returns false when the answer came too late (or a second time)
  // and was dropped.
  bool operator()(Outcome outcome) const;
  // The same with one outcome per change, in the order of the request's types.
  bool operator()(std::vector<Outcome> outcomes) const;

  // Runs `finish` only while the caller still waits, and stores what it returns (one outcome
  // per change) as above, with the caller's read held off until then. For changes whose last
  // step must not happen once the caller has given up; `finish` is given the moment the
  // caller stops waiting and should be done by then. Returns false (and runs nothing) when
  // too late.
  bool finish_with(const std::function<std::vector<Outcome>(SteadyTime deadline)>& finish) const;

 private:
  std::shared_ptr<RequestSlot> slot_;
};

// An application as `set` found it: opaque to the core, meaningful only to the layer that
// made it. One value serves every extension of a run.
class AppUrl {
 public:
  virtual ~AppUrl() = default;
};

// A content type fit for a change of default (the uniform type of an extension).
class ContentType {
 public:
  virtual ~ContentType() = default;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The identifier of the application that currently opens files with this extension.
  virtual std::optional<std::string> current_handler(std::string_view ext) = 0;

  // The application named by the argument of `set` (a path when it starts with "/", an
  // identifier otherwise), or nothing when it names none.
  virtual std::unique_ptr<AppUrl> resolve_app_url(const std::string& app) = 0;

  // Whether the running system can change defaults at all.
  virtual bool can_set_defaults() = 0;

  // The type to change for this extension, or nothing when the system has none.
  virtual std::unique_ptr<ContentType> data_type_for(std::string_view ext) = 0;

  // Whether one request carries the changes of a whole run, made and answered together (one
  // lock, one write of each file). Otherwise a request carries one change, and each is
  // answered before the next starts.
  virtual bool changes_together() { return false; }

  // Starts the changes of `types` (one per extension, in order; exactly one unless
  // changes_together()) and returns. `done` is to be completed once, on any thread, at any
  // time (or never); copies of it keep the request's result slot alive.
  virtual void request_defaults(const AppUrl& app, const std::vector<const ContentType*>& types,
                                Completion done) = 0;

  // Writes the bytes to standard error in one piece.
  virtual void write_standard_error(std::string_view bytes) = 0;

  // The wake-up that a caller waiting for one request blocks on.
  virtual std::unique_ptr<Wakeup> make_wakeup() { return make_steady_wakeup(); }
};

// The layer of the platform this program was built for.
std::unique_ptr<Platform> make_system_platform();

}  // namespace quavix::defaults
