// SPDX-License-Identifier: MIT
#include "core.h"

#include "text.h"

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <span>
#include <utility>

namespace quavix::defaults {

namespace {

// Turns the status and set commands into one tab-separated result line per extension. For a
// change, Tool::run_set groups the extensions, set_handlers makes one platform request of a group,
// and a RequestSlot links the waiting caller to the Completion handed to the platform. The slot's
// mutex settles the race between answer and timeout: the first completion to lock it before the
// caller's read supplies the fields, and later ones are dropped. The wakeup only ends the wait
// early; the results travel through the slot.
class SteadyWakeup : public Wakeup {
 public:
  void signal() override {
    {
      // The flag changes under the mutex, so a waiter cannot test it, miss the notification and
      // then sleep through the whole timeout.
      std::lock_guard lock(mutex_);
      signalled_ = true;
    }
    cv_.notify_all();
  }
  void wait(std::chrono::nanoseconds timeout) override {
    std::unique_lock lock(mutex_);
    // The predicate ignores spurious wake-ups and returns at once if signal() came before the
    // wait.
    cv_.wait_for(lock, timeout, [this] { return signalled_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  // Stays true once set, so an object serves a single wait.
  bool signalled_ = false;
};

}  // namespace

std::unique_ptr<Wakeup> make_steady_wakeup() { return std::make_unique<SteadyWakeup>(); }

bool RequestSlot::complete(const std::function<std::vector<Outcome>(SteadyTime)>& finish) {
  {
    std::lock_guard lock(mutex_);
    if (answered_ || taken_) return false;
    SteadyTime deadline = waiting_until_.value_or(std::chrono::steady_clock::now() + patience_);
    // Runs with mutex_ held, so finish must not call complete() or wait_and_take() on this slot:
    // the mutex is not recursive. changes() takes no lock and may be called.
    std::vector<Outcome> outcomes = finish(deadline);
    // With fewer outcomes than changes, the remaining fields keep "ERR timeout"; surplus outcomes
    // are ignored.
    for (std::size_t i = 0; i < fields_.size() && i < outcomes.size(); ++i)
      fields_[i] = outcomes[i] ? "ERR " + *outcomes[i] : std::string("OK");
    answered_ = true;
  }
  wakeup_->signal();
  return true;
}

std::vector<std::string> RequestSlot::wait_and_take() {
  {
    std::lock_guard lock(mutex_);
    waiting_until_ = std::chrono::steady_clock::now() + patience_;
  }
  // Waits without holding mutex_, which complete() needs to store its answer. If the patience runs
  // out while finish is running, the lock below blocks until it returns, and its answer is still
  // used.
  wakeup_->wait(patience_);
  std::lock_guard lock(mutex_);
  taken_ = true;
  return fields_;
}

bool Completion::operator()(Outcome outcome) const {
  // One outcome stands for the whole request and is repeated for each change.
  return slot_->complete(
      [this, &outcome](SteadyTime) { return std::vector<Outcome>(slot_->changes(), outcome); });
}

bool Completion::operator()(std::vector<Outcome> outcomes) const {
  return slot_->complete([&outcomes](SteadyTime) { return std::move(outcomes); });
}

bool Completion::finish_with(
    const std::function<std::vector<Outcome>(SteadyTime deadline)>& finish) const {
  return slot_->complete(finish);
}

bool is_usable_extension(std::string_view ext) {
  if (ext.empty()) return false;
  // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and count as control
  // characters where char is signed.
  for (unsigned char c : ext)
    if (c == '/' || c < 0x20 || c == 0x7f) return false;
  return true;
}

std::string shown_extension(std::string_view ext) {
  if (is_usable_extension(ext)) return std::string(ext);
  return ext.empty() ? std::string("\"\"") : printable(ext);
}

std::vector<std::string> set_handlers(Platform& platform, const std::vector<std::string>& exts,
                                      const AppUrl& app, std::chrono::nanoseconds deadline) {
  std::vector<std::string> fields(exts.size());
  std::vector<std::unique_ptr<ContentType>> types;
  std::vector<std::size_t> typed;  // the extensions that have a type, in order
  for (std::size_t i = 0; i < exts.size(); ++i) {
    std::unique_ptr<ContentType> type = platform.data_type_for(exts[i]);
    if (!type) {
      fields[i] = "ERR no-uti";
      continue;
    }
    types.push_back(std::move(type));
    typed.push_back(i);
  }
  // Without a type there is nothing to request, and no answer to wait for.
  if (types.empty()) return fields;
  std::vector<const ContentType*> request;
  for (const auto& type : types) request.push_back(type.get());
  auto slot = std::make_shared<RequestSlot>(platform.make_wakeup(), deadline, types.size());
  platform.request_defaults(app, request, Completion(slot));
  // The wait starts here, so a slow request call does not eat into it.
  std::vector<std::string> answers = slot->wait_and_take();
  // Maps answers back past the extensions without a type: if the second of three has none, typed
  // is {0, 2} and answers[1] goes to fields[2].
  for (std::size_t k = 0; k < typed.size(); ++k) fields[typed[k]] = std::move(answers[k]);
  return fields;
}

int Tool::run(std::vector<std::string> args) {
  args_ = std::move(args);
  if (args_.empty()) {
    platform_.write_standard_error(kShortUsage);
    return kExitUsage;
  }
  if (args_[0] == "status") return run_status();
  if (args_[0] == "set") return run_set();
  std::string message(kUnknownCommand);
  message += args_[0];
  message += '\n';
  platform_.write_standard_error(message);
  return kExitUsage;
}

int Tool::run_status() {
  for (std::size_t i = 1; i < args_.size(); ++i) {
    const std::string& ext = args_[i];
    if (!is_usable_extension(ext)) {
      write_result(ext, kInvalidExtension);
      continue;
    }
    std::optional<std::string> handler = platform_.current_handler(ext);
    write_result(ext, handler ? *handler : std::string("none"));
  }
  return kExitOk;
}

int Tool::run_set() {
  if (args_.size() < 3) {
    platform_.write_standard_error(kSetUsage);
    return kExitUsage;
  }
  // The application argument is not looked at on a system that cannot change defaults.
  if (!platform_.can_set_defaults()) return report_all("ERR macos-too-old");
  std::unique_ptr<AppUrl> app = platform_.resolve_app_url(args_[1]);
  if (!app) return report_all("ERR app-not-found");

  const std::vector<std::string> exts(args_.begin() + 2, args_.end());
  // At least 1, since the argument check guarantees an extension; a step of 0 would never end the
  // loop. Five extensions make one group of five or five groups of one, each with its own
  // deadline.
  const std::size_t per_request = platform_.changes_together() ? exts.size() : 1;
  bool failed = false;
  for (std::size_t start = 0; start < exts.size(); start += per_request) {
    std::span<const std::string> group(exts.begin() + start,
                                       std::min(exts.size(), start + per_request) - start);
    std::vector<std::string> usable;
    std::copy_if(group.begin(), group.end(), std::back_inserter(usable), is_usable_extension);
    std::vector<std::string> answers = set_handlers(platform_, usable, *app, deadline_);
    // Advances only for usable extensions, so this loop must apply the same test as the copy
    // above. For mp3, a/b, ogg there are two answers, and ogg takes the second.
    auto answer = answers.begin();
    for (const std::string& ext : group) {
      std::string field =
          is_usable_extension(ext) ? std::move(*answer++) : std::string(kInvalidExtension);
      // One failure sets the exit status, but the remaining groups are still tried.
      if (field != "OK") failed = true;
      write_result(ext, field);
    }
  }
  return failed ? kExitFailed : kExitOk;
}

int Tool::report_all(std::string_view field) {
  for (std::size_t i = 2; i < args_.size(); ++i)
    write_result(args_[i], is_usable_extension(args_[i]) ? field : kInvalidExtension);
  return kExitFailed;
}

void Tool::write_result(std::string_view ext, std::string_view field) {
  std::string line = shown_extension(ext);
  line.reserve(line.size() + field.size() + 2);
  line.append(1, '\t').append(field).append(1, '\n');
  std::fwrite(line.data(), 1, line.size(), out_);
}

}  // namespace quavix::defaults
