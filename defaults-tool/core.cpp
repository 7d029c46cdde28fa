// SPDX-License-Identifier: MIT
#include "core.h"

#include <condition_variable>
#include <utility>

namespace quavix::defaults {

namespace {

class SteadyWakeup : public Wakeup {
 public:
  void signal() override {
    {
      std::lock_guard lock(mutex_);
      signalled_ = true;
    }
    cv_.notify_all();
  }
  void wait(std::chrono::nanoseconds timeout) override {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [this] { return signalled_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

}  // namespace

std::unique_ptr<Wakeup> make_steady_wakeup() { return std::make_unique<SteadyWakeup>(); }

bool RequestSlot::complete(const std::function<std::optional<std::string>(SteadyTime)>& finish) {
  {
    std::lock_guard lock(mutex_);
    if (answered_ || taken_) return false;
    SteadyTime deadline = waiting_until_.value_or(std::chrono::steady_clock::now() + patience_);
    std::optional<std::string> error = finish(deadline);
    text_ = error ? "ERR " + *error : std::string("OK");
    answered_ = true;
  }
  wakeup_->signal();
  return true;
}

std::string RequestSlot::wait_and_take() {
  {
    std::lock_guard lock(mutex_);
    waiting_until_ = std::chrono::steady_clock::now() + patience_;
  }
  wakeup_->wait(patience_);
  std::lock_guard lock(mutex_);
  taken_ = true;
  return text_;
}

bool Completion::operator()(std::optional<std::string> error) const {
  return slot_->complete([&error](SteadyTime) { return std::move(error); });
}

bool Completion::finish_with(
    const std::function<std::optional<std::string>(SteadyTime deadline)>& finish) const {
  return slot_->complete(finish);
}

std::string set_handler(Platform& platform, std::string_view ext, const AppUrl& app,
                        std::chrono::nanoseconds deadline) {
  std::unique_ptr<ContentType> type = platform.data_type_for(ext);
  if (!type) return "ERR no-uti";
  auto slot = std::make_shared<RequestSlot>(platform.make_wakeup(), deadline);
  platform.request_default(app, *type, Completion(slot));
  // The wait starts here, so a slow request call does not eat into it.
  return slot->wait_and_take();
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
    std::optional<std::string> handler = platform_.current_handler(args_[i]);
    write_result(args_[i], handler ? *handler : std::string("none"));
  }
  return kExitOk;
}

int Tool::run_set() {
  if (args_.size() < 3) {
    platform_.write_standard_error(kSetUsage);
    return kExitUsage;
  }
  // The application argument is not looked at on a system that cannot change defaults.
  if (!platform_.can_set_defaults()) return report_all("ERR macos-too-old", kExitFailed);
  std::unique_ptr<AppUrl> app = platform_.resolve_app_url(args_[1]);
  if (!app) return report_all("ERR app-not-found", kExitFailed);
  bool failed = false;
  for (std::size_t i = 2; i < args_.size(); ++i) {
    std::string field = set_handler(platform_, args_[i], *app, deadline_);
    if (field != "OK") failed = true;
    write_result(args_[i], field);
  }
  return failed ? kExitFailed : kExitOk;
}

int Tool::report_all(std::string_view field, int status) {
  for (std::size_t i = 2; i < args_.size(); ++i) write_result(args_[i], field);
  return status;
}

void Tool::write_result(std::string_view ext, std::string_view field) {
  std::string line;
  line.reserve(ext.size() + field.size() + 2);
  line.append(ext).append(1, '\t').append(field).append(1, '\n');
  std::fwrite(line.data(), 1, line.size(), out_);
}

}  // namespace quavix::defaults
