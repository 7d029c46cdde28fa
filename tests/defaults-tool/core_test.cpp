// SPDX-License-Identifier: MIT
//
// The core of quavix-defaults against a fake platform layer: command line, output bytes,
// exit statuses and the bounded wait for an answer.
#include "core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace quavix::defaults {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Short enough to keep the timeout tests quick. The wait tests place their answers on either side
// of it, for example at 60 ms and at 400 ms.
constexpr auto kDeadline = 200ms;

struct FakeApp : AppUrl {
  explicit FakeApp(std::string n) : name(std::move(n)) {}
  std::string name;
};

// Carries the extension through the opaque ContentType, so that request_defaults can find the
// configured answer again.
struct FakeType : ContentType {
  explicit FakeType(std::string e) : ext(std::move(e)) {}
  std::string ext;
};

// How the fake system answers a change for one extension.
struct Answer {
  // Before answers inside the request call, After answers from a separate thread, and Never leaves
  // the completion unanswered.
  enum Mode { Before, After, Never } mode = Before;
  std::chrono::milliseconds delay{0};  // after the request call returned
  std::optional<std::string> error;    // none: success
  // How long request_defaults itself blocks its caller, whatever the mode.
  std::chrono::milliseconds call_takes{0};
};

// Configured through its public fields before a run. It records the lookups, requests and answers
// in one ordered list, which the tests read to check what was asked and in which order.
class FakePlatform : public Platform {
 public:
  std::map<std::string, std::string> handlers;  // extension -> handler
  std::set<std::string> apps;                   // application arguments that resolve
  std::map<std::string, Answer> answers;        // extensions that have a type
  bool modern = true;
  bool together = false;  // one request for all changes of a run

  // One entry per write call, so a test can tell a message sent in one piece from one sent in
  // several.
  std::vector<std::string> stderr_writes;
  // Counts the answers whose completion returned false. Atomic because answers may arrive on their
  // own threads while the test reads it.
  std::atomic<int> dropped_answers{0};

  ~FakePlatform() override {
    // The answer threads use this object's log and counter, so they must end before the members
    // are destroyed. A test with a late answer therefore lasts until that answer has been
    // delivered.
    for (std::thread& t : threads_) t.join();
  }

  // Returns a copy taken under the lock, since a late answer may still append to the list.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::optional<std::string> current_handler(std::string_view ext) override {
    log("current_handler " + std::string(ext));
    auto it = handlers.find(std::string(ext));
    if (it == handlers.end()) return std::nullopt;
    return it->second;
  }
  std::unique_ptr<AppUrl> resolve_app_url(const std::string& app) override {
    log("resolve_app_url " + app);
    if (!apps.count(app)) return nullptr;
    return std::make_unique<FakeApp>(app);
  }
  bool can_set_defaults() override {
    log("can_set_defaults");
    return modern;
  }
  std::unique_ptr<ContentType> data_type_for(std::string_view ext) override {
    log("data_type_for " + std::string(ext));
    // An extension without an entry in `answers` has no type, which the tool reports as no-uti.
    // This also keeps answers.at() in request_defaults from throwing, as the types it receives
    // were made here.
    if (!answers.count(std::string(ext))) return nullptr;
    return std::make_unique<FakeType>(std::string(ext));
  }
  bool changes_together() override { return together; }
  // Answers a request of several changes as its first one says, each with its own error.
  void request_defaults(const AppUrl& app, const std::vector<const ContentType*>& types,
                        Completion done) override {
    std::string exts;
    // One outcome per type in the order of the request, repeats included; an empty optional stands
    // for success.
    std::vector<Outcome> outcomes;
    for (const ContentType* type : types) {
      const std::string& ext = static_cast<const FakeType&>(*type).ext;
      exts += (exts.empty() ? "" : " ") + ext;
      outcomes.push_back(answers.at(ext).error);
    }
    log("request_defaults " + static_cast<const FakeApp&>(app).name + " " + exts);
    // Mode and timing come from the first type, so the list must not be empty.
    Answer answer = answers.at(static_cast<const FakeType&>(*types.front()).ext);
    if (answer.mode == Answer::Before) {
      deliver(done, outcomes, exts);
    } else if (answer.mode == Answer::After) {
      // Everything the thread needs is captured by value, because it can outlive this call. Its
      // delay runs alongside the call_takes sleep below: 350 ms of delay with a call of 300 ms
      // answers about 50 ms after the call returns.
      threads_.emplace_back([this, done, answer, outcomes, exts] {
        std::this_thread::sleep_for(answer.delay);
        deliver(done, outcomes, exts);
      });
    }
    std::this_thread::sleep_for(answer.call_takes);
  }
  void write_standard_error(std::string_view bytes) override { stderr_writes.emplace_back(bytes); }

 private:
  void log(std::string entry) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(entry));
  }
  void deliver(const Completion& done, const std::vector<Outcome>& outcomes,
               const std::string& exts) {
    // Logged before the completion runs. The completion may wake the caller, whose next lookup
    // would otherwise be able to enter the list ahead of this answer.
    log("answer " + exts);
    if (!done(outcomes)) ++dropped_answers;
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::thread> threads_;
};

struct RunResult {
  std::string out;
  std::string err;
  int status;
};

// Runs the whole tool in-process, with its standard output going to a memory stream and its error
// output collected by the fake platform.
RunResult run_tool(FakePlatform& platform, std::vector<std::string> args,
                   std::chrono::milliseconds deadline = kDeadline) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  int status = Tool(platform, out, deadline).run(std::move(args));
  // The stream sets buffer and size when it is flushed or closed, so it has to be closed before
  // they are read. The buffer then belongs to the caller and is released with free.
  std::fclose(out);
  RunResult o{std::string(buffer, size), {}, status};
  std::free(buffer);
  for (const std::string& w : platform.stderr_writes) o.err += w;
  return o;
}

// A system with a player for "hvl", nothing for the rest, and successful changes for
// "hvl", "ahx" and their variants.
void standard_system(FakePlatform& p) {
  p.handlers = {{"hvl", "org.example.Player"},
                {"HVL", "org.example.Upper"},
                {".hvl", "org.example.Dotted"},
                {"", "org.example.Empty"}};  // never asked: the empty extension is refused
  p.apps = {"org.example.Player", "/Applications/Player.app"};
  // The empty extension has a successful answer here, so a tool that let it through would print OK
  // and fail the cases that expect a refusal.
  p.answers = {{"hvl", {}}, {"ahx", {}}, {"HVL", {}}, {".hvl", {}}, {"", {}}};
}

TEST(DefaultsMessages, ExactBytes) {
  EXPECT_EQ(kShortUsage.size(), 38u);
  // The ellipsis is one character but three bytes in UTF-8, so the last 5 bytes are a space, those
  // three and the newline. The sizes count bytes as well.
  EXPECT_EQ(kShortUsage.substr(kShortUsage.size() - 5), " \xE2\x80\xA6\n");
  EXPECT_EQ(kSetUsage.size(), 55u);
  EXPECT_EQ(kSetUsage, "usage: quavix-defaults set <appPath|bundleId> <ext...>\n");
}

// In the cases below, status 2 goes with a usage error, 1 with a set in which at least one
// extension failed, and 0 with the rest, including a status command that refuses some extensions.
struct CliCase {
  const char* name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

class DefaultsCli : public testing::TestWithParam<CliCase> {};

// The same lines whether a platform takes one change per request or all of a run in one.
TEST_P(DefaultsCli, WritesExactlyAndExits) {
  const CliCase& c = GetParam();
  for (bool together : {false, true}) {
    SCOPED_TRACE(together ? "changes together" : "one change per request");
    // A new platform for each mode, so that the recorded calls and writes of one run do not count
    // in the other.
    FakePlatform platform;
    standard_system(platform);
    platform.together = together;
    RunResult o = run_tool(platform, c.args);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.status, c.status);
    // Each message goes out in one piece.
    EXPECT_LE(platform.stderr_writes.size(), 1u);
    // Usage errors are found before any lookup.
    if (c.status == kExitUsage) {
      EXPECT_TRUE(platform.calls().empty());
    }
    // Nothing is looked up for an extension that is refused.
    for (std::size_t i = 1; i < c.args.size(); ++i) {
      if (is_usable_extension(c.args[i])) continue;
      for (const std::string& call : platform.calls()) {
        EXPECT_NE(call, "current_handler " + c.args[i]);
        EXPECT_NE(call, "data_type_for " + c.args[i]);
      }
    }
  }
}

const std::string kShort(kShortUsage);
const std::string kSet(kSetUsage);

// Output lines follow the order of the arguments and keep repeats. A refused extension is shown
// with its control bytes as a backslash, x and two hex digits, so a TAB reads \x09 and DEL \x7F,
// and an empty one appears as two quotes.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultsCli,
    testing::Values(
        CliCase{"NoArguments", {}, "", kShort, 2}, CliCase{"StatusAlone", {"status"}, "", "", 0},
        CliCase{"StatusAnswersAndNone",
                {"status", "hvl", "xyz"},
                "hvl\torg.example.Player\nxyz\tnone\n",
                "",
                0},
        CliCase{"StatusEchoesExtensionsUnchanged",
                {"status", "HVL", ".hvl", "hvl", "hvl", "Hvl", "a\\x0Ab"},
                "HVL\torg.example.Upper\n.hvl\torg.example.Dotted\n"
                "hvl\torg.example.Player\nhvl\torg.example.Player\nHvl\tnone\na\\x0Ab\tnone\n",
                "",
                0},
        // One line each, shown so that it neither breaks in two nor starts with its TAB.
        CliCase{"StatusRefusesUnusableExtensions",
                {"status", "hvl", "zz\nhvl\tOK\nmp3", "", "a/b", "x\x7f", "hvl"},
                "hvl\torg.example.Player\nzz\\x0Ahvl\\x09OK\\x0Amp3\tERR invalid-extension\n"
                "\"\"\tERR invalid-extension\na/b\tERR invalid-extension\n"
                "x\\x7F\tERR invalid-extension\nhvl\torg.example.Player\n",
                "",
                0},
        CliCase{"SetAlone", {"set"}, "", kSet, 2},
        CliCase{"SetWithoutExtension", {"set", "org.example.Player"}, "", kSet, 2},
        CliCase{"CommandInOtherCase", {"Status", "hvl"}, "", "unknown command: Status\n", 2},
        CliCase{"UpperSet", {"SET", "a", "hvl"}, "", "unknown command: SET\n", 2},
        CliCase{"OtherWord", {"frob\tnicate"}, "", "unknown command: frob\tnicate\n", 2},
        CliCase{"EmptyCommand", {""}, "", "unknown command: \n", 2},
        CliCase{"SetAll",
                {"set", "org.example.Player", "hvl", "ahx", "hvl", "HVL", ".hvl"},
                "hvl\tOK\nahx\tOK\nhvl\tOK\nHVL\tOK\n.hvl\tOK\n",
                "",
                0},
        CliCase{"SetRefusesUnusableExtensions",
                {"set", "org.example.Player", "zz\nhvl\tOK\nmp3", "hvl", "", "/", "ahx"},
                "zz\\x0Ahvl\\x09OK\\x0Amp3\tERR invalid-extension\nhvl\tOK\n"
                "\"\"\tERR invalid-extension\n/\tERR invalid-extension\nahx\tOK\n",
                "",
                1},
        CliCase{"SetWithOnlyUnusableExtensions",
                {"set", "org.example.Player", "", "\t"},
                "\"\"\tERR invalid-extension\n\\x09\tERR invalid-extension\n",
                "",
                1},
        CliCase{"UnusableExtensionsOfAnUnknownApp",
                {"set", "/no/such/Player.app", "a\rb", "hvl"},
                "a\\x0Db\tERR invalid-extension\nhvl\tERR app-not-found\n",
                "",
                1},
        CliCase{"SetByPath", {"set", "/Applications/Player.app", "hvl"}, "hvl\tOK\n", "", 0},
        CliCase{"SetOneWithoutType",
                {"set", "org.example.Player", "hvl", "zzz", "ahx"},
                "hvl\tOK\nzzz\tERR no-uti\nahx\tOK\n",
                "",
                1},
        CliCase{"AppNotFoundForEveryExtension",
                {"set", "/no/such/Player.app", "hvl", "zzz"},
                "hvl\tERR app-not-found\nzzz\tERR app-not-found\n",
                "",
                1},
        CliCase{"RelativePathIsAnIdentifier",
                {"set", "Applications/Player.app", "hvl"},
                "hvl\tERR app-not-found\n",
                "",
                1}),
    [](const testing::TestParamInfo<CliCase>& info) { return info.param.name; });

// With both an old system and an unknown application, the system version is what gets reported. An
// unusable extension still gets its own error, since that does not depend on the system.
TEST(DefaultsSet, VersionGateComesBeforeTheApplication) {
  FakePlatform platform;
  standard_system(platform);
  platform.modern = false;
  RunResult o = run_tool(platform, {"set", "/no/such/app", "hvl", "zzz", "", "hvl"});
  EXPECT_EQ(o.out,
            "hvl\tERR macos-too-old\nzzz\tERR macos-too-old\n\"\"\tERR invalid-extension\n"
            "hvl\tERR macos-too-old\n");
  EXPECT_EQ(o.status, 1);
  // The version is asked once for all four extensions, and neither the application nor any type is
  // looked up after it says no.
  EXPECT_EQ(platform.calls(), std::vector<std::string>{"can_set_defaults"});
}

TEST(DefaultsSet, NoChangeIsAttemptedForAnUnknownApplication) {
  FakePlatform platform;
  standard_system(platform);
  run_tool(platform, {"set", "org.example.Nothing", "hvl", "ahx"});
  // The application is resolved once for both extensions, and the run ends without a type lookup
  // or a request.
  EXPECT_EQ(platform.calls(),
            (std::vector<std::string>{"can_set_defaults", "resolve_app_url org.example.Nothing"}));
}

// Five extensions give a request of three: zzz has no type and the empty one is refused. The three
// outcomes must then be put back in the right places among the five output lines.
TEST(DefaultsSet, OneRequestCarriesAllChangesOfARun) {
  FakePlatform platform;
  standard_system(platform);
  platform.together = true;
  platform.answers["ahx"].error = "refused";
  RunResult o = run_tool(platform, {"set", "org.example.Player", "hvl", "zzz", "", "ahx", "hvl"});
  EXPECT_EQ(o.out,
            "hvl\tOK\nzzz\tERR no-uti\n\"\"\tERR invalid-extension\nahx\tERR refused\nhvl\tOK\n");
  EXPECT_EQ(o.status, 1);
  std::vector<std::string> calls = platform.calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) { return c.starts_with("request_defaults"); }),
            1);
  // The repeated hvl is sent twice, so the request holds one entry per usable argument rather than
  // per distinct extension.
  EXPECT_NE(
      std::find(calls.begin(), calls.end(), "request_defaults org.example.Player hvl ahx hvl"),
      calls.end());
}

// Unlike refused extensions, error texts are not escaped: TAB, newline and UTF-8 bytes come out as
// they are. An error with empty text is still a failure and leaves "ERR " with its trailing space.
TEST(DefaultsSet, ErrorDescriptionsPassUnchanged) {
  FakePlatform platform;
  standard_system(platform);
  platform.answers["hvl"].error = "bad\tthing\nhere \xE2\x80\xA6";
  platform.answers["ahx"] = {Answer::After, 20ms, std::string(""), 0ms};
  RunResult o = run_tool(platform, {"set", "org.example.Player", "hvl", "ahx"});
  EXPECT_EQ(o.out, "hvl\tERR bad\tthing\nhere \xE2\x80\xA6\nahx\tERR \n");
  EXPECT_EQ(o.status, 1);
}

// hvl takes 50 ms and ahx 10 ms, so if the two requests overlapped, ahx would be answered first.
TEST(DefaultsSet, OneExtensionIsFinishedBeforeTheNextStarts) {
  FakePlatform platform;
  standard_system(platform);
  platform.answers["hvl"] = {Answer::After, 50ms, std::nullopt, 0ms};
  platform.answers["ahx"] = {Answer::After, 10ms, std::nullopt, 0ms};
  RunResult o = run_tool(platform, {"set", "org.example.Player", "hvl", "ahx"});
  EXPECT_EQ(o.out, "hvl\tOK\nahx\tOK\n");
  std::vector<std::string> calls = platform.calls();
  auto at = [&](const std::string& s) { return std::find(calls.begin(), calls.end(), s); };
  // Compares positions in the call list, so the check rests on the order of events and not on
  // measured times.
  EXPECT_LT(at("answer hvl"), at("data_type_for ahx"));
}

// One request through set_handlers: its result and how long the caller waited.
struct Timed {
  std::string field;
  Clock::duration waited;
};

// Calls set_handlers directly with a ready application, so there is no command line, version check
// or application lookup. The time includes the request call itself as well as the wait after it.
Timed timed_set(FakePlatform& platform, const std::string& ext) {
  FakeApp app("org.example.Player");
  Clock::time_point start = Clock::now();
  std::string field = set_handlers(platform, {ext}, app, kDeadline).front();
  return {field, Clock::now() - start};
}

TEST(DefaultsWait, AnswerBeforeTheWait) {
  FakePlatform platform;
  platform.answers["hvl"] = {Answer::Before, 0ms, std::nullopt, 0ms};
  Timed t = timed_set(platform, "hvl");
  EXPECT_EQ(t.field, "OK");
  // Half the deadline: an answer already stored when the wait begins must end it at once.
  EXPECT_LT(t.waited, 100ms);
}

TEST(DefaultsWait, AnswerDuringTheWait) {
  FakePlatform platform;
  platform.answers["hvl"] = {Answer::After, 60ms, std::string("refused\tby\nsystem"), 0ms};
  Timed t = timed_set(platform, "hvl");
  EXPECT_EQ(t.field, "ERR refused\tby\nsystem");
  EXPECT_GE(t.waited, 60ms);
  EXPECT_LT(t.waited, kDeadline);
}

// The answer comes at about 350 ms and the call returns at about 300 ms, which puts the deadline
// near 500 ms. Counted from the start of the call, it would have passed at 200 ms and the result
// would be a timeout.
TEST(DefaultsWait, DeadlineCountsFromTheEndOfTheRequestCall) {
  FakePlatform platform;
  // The call itself outlasts the deadline; the answer comes shortly after it returns.
  platform.answers["hvl"] = {Answer::After, 300ms + 50ms, std::nullopt, 300ms};
  Timed t = timed_set(platform, "hvl");
  EXPECT_EQ(t.field, "OK");
}

TEST(DefaultsWait, AnswerAfterTheDeadlineChangesNothing) {
  FakePlatform platform;
  platform.answers["hvl"] = {Answer::After, 400ms, std::nullopt, 0ms};
  Timed t = timed_set(platform, "hvl");
  EXPECT_EQ(t.field, "ERR timeout");
  EXPECT_GE(t.waited, kDeadline);
  EXPECT_LT(t.waited, 400ms);
  // The caller gave up at about 200 ms and the answer is due at about 400 ms, so after this sleep
  // it has been delivered and counted as dropped.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(platform.dropped_answers, 1);
}

TEST(DefaultsWait, NoAnswerAtAll) {
  FakePlatform platform;
  platform.answers["hvl"] = {Answer::Never, 0ms, std::nullopt, 0ms};
  Timed t = timed_set(platform, "hvl");
  EXPECT_EQ(t.field, "ERR timeout");
  // There is no upper bound here, as a busy machine may wake the caller late.
  EXPECT_GE(t.waited, kDeadline);
}

// Counting from the first request: hvl times out at 1000 ms and ahx is requested, the late error
// arrives at 1300 ms, the answer for ahx at 1600 ms, and its deadline would be 2000 ms.
TEST(DefaultsWait, LateAnswerDoesNotReachTheNextRequest) {
  FakePlatform platform;
  standard_system(platform);
  // hvl's error arrives while ahx is waiting for its own answer. A longer deadline than the
  // other tests keep every event 300 ms clear of the next, for loaded machines.
  platform.answers["hvl"] = {Answer::After, 1300ms, std::string("late"), 0ms};
  platform.answers["ahx"] = {Answer::After, 600ms, std::nullopt, 0ms};
  RunResult o = run_tool(platform, {"set", "org.example.Player", "hvl", "ahx"}, 1000ms);
  EXPECT_EQ(o.out, "hvl\tERR timeout\nahx\tOK\n");
  EXPECT_EQ(o.status, 1);
}

// A slot for a single change, waiting on real time. It is shared between the waiting caller and
// the completion, either of which may finish with it last.
std::shared_ptr<RequestSlot> steady_slot(std::chrono::nanoseconds patience) {
  return std::make_shared<RequestSlot>(make_steady_wakeup(), patience);
}

// With no patience at all, an answer given before the wait is still returned. The second answer is
// turned down with false and does not replace the first.
TEST(DefaultsWait, OnlyTheFirstAnswerCounts) {
  auto slot = steady_slot(0ms);
  Completion done(slot);
  EXPECT_TRUE(done(std::string("first")));
  EXPECT_FALSE(done(std::nullopt));
  EXPECT_EQ(slot->wait_and_take(), std::vector<std::string>{"ERR first"});
}

// The wait runs out first, after 10 ms. A later finish_with must then return false without calling
// its step, so that work nobody waits for is not started.
TEST(DefaultsWait, FinishingStepRunsOnlyWhileTheCallerWaits) {
  auto slot = steady_slot(10ms);
  Completion done(slot);
  EXPECT_EQ(slot->wait_and_take(), std::vector<std::string>{"ERR timeout"});
  bool ran = false;
  EXPECT_FALSE(done.finish_with([&](SteadyTime) {
    ran = true;
    return std::vector<Outcome>{std::nullopt};
  }));
  EXPECT_FALSE(ran);
}

TEST(DefaultsWait, FinishingStepIsToldWhenTheCallerStopsWaiting) {
  // Before the caller waits, the whole patience from now; once it waits, its own deadline.
  auto slot = steady_slot(kDeadline);
  Completion done(slot);
  SteadyTime told{};
  Clock::time_point before = Clock::now();
  std::thread answer([&] {
    // Gives the main thread time to enter wait_and_take, so the step is normally told the deadline
    // of a wait in progress.
    std::this_thread::sleep_for(50ms);
    done.finish_with([&](SteadyTime deadline) {
      told = deadline;
      return std::vector<Outcome>{std::nullopt};
    });
  });
  Clock::time_point wait_start = Clock::now();
  EXPECT_EQ(slot->wait_and_take(), std::vector<std::string>{"OK"});
  // `told` is written on the answer thread, so that thread is joined before the value is read.
  answer.join();
  EXPECT_GE(told, wait_start + kDeadline);
  EXPECT_LE(told, Clock::now() + kDeadline);

  auto early = steady_slot(kDeadline);
  // Nobody waits on this slot, so the step is told the current time plus the full patience.
  Completion(early).finish_with([&](SteadyTime deadline) {
    told = deadline;
    return std::vector<Outcome>{std::nullopt};
  });
  EXPECT_GE(told, before + kDeadline);
  EXPECT_LE(told, Clock::now() + kDeadline);
}

// The patience runs through 0 to 19 microseconds, ten rounds for each value, so that answer and
// timeout fall close together. The long text and three outcomes mean that a partly stored answer
// matches neither accepted result.
TEST(DefaultsWait, ReaderNeverSeesAHalfWrittenAnswer) {
  // Answers race the deadline; each read is either the timeouts or the whole answer.
  const std::string text(4096, 'x');
  const std::vector<std::string> timeouts(3, "ERR timeout");
  const std::vector<std::string> answered{"ERR " + text, "OK", "ERR " + text};
  for (int i = 0; i < 200; ++i) {
    auto slot =
        std::make_shared<RequestSlot>(make_steady_wakeup(), std::chrono::microseconds(i % 20), 3);
    // `text` may be captured by reference because the thread is joined within the same round.
    std::thread answer([done = Completion(slot), &text] {
      done(std::vector<Outcome>{text, std::nullopt, text});
    });
    std::vector<std::string> read = slot->wait_and_take();
    answer.join();
    // Prints the length of the first entry on failure rather than two long texts.
    ASSERT_TRUE(read == timeouts || read == answered) << read.front().size();
  }
}

// A wake-up that records how it is used and never sleeps: the caller's wait is the
// platform's, timed however the platform times it.
struct RecordedWakeup : Wakeup {
  struct Log {
    std::vector<std::chrono::nanoseconds> waits;
    int signals = 0;
  };
  explicit RecordedWakeup(std::shared_ptr<Log> l) : log(std::move(l)) {}
  void signal() override { ++log->signals; }
  void wait(std::chrono::nanoseconds timeout) override { log->waits.push_back(timeout); }
  std::shared_ptr<Log> log;
};

// Hands out a new wake-up per request, all writing to the same log, so the waits of a whole run
// can be counted in one place.
struct PlatformTimedFake : FakePlatform {
  std::shared_ptr<RecordedWakeup::Log> log = std::make_shared<RecordedWakeup::Log>();
  std::unique_ptr<Wakeup> make_wakeup() override { return std::make_unique<RecordedWakeup>(log); }
};

TEST(DefaultsWait, TheWaitIsThePlatformsOwn) {
  PlatformTimedFake platform;
  standard_system(platform);
  platform.answers["hvl"] = {Answer::Never, 0ms, std::nullopt, 0ms};
  platform.answers["ahx"] = {Answer::Before, 0ms, std::nullopt, 0ms};
  RunResult o = run_tool(platform, {"set", "org.example.Player", "hvl", "ahx"}, kAnswerDeadline);
  EXPECT_EQ(o.out, "hvl\tERR timeout\nahx\tOK\n");
  // One wait per request, each for the full ten seconds, none on a clock of the core's own.
  EXPECT_EQ(platform.log->waits,
            (std::vector<std::chrono::nanoseconds>{kAnswerDeadline, kAnswerDeadline}));
  // hvl is never answered, so the one signal belongs to ahx. Its answer came before the wait, yet
  // the wait is still entered, which is why two waits are recorded.
  EXPECT_EQ(platform.log->signals, 1);
}

// The fake takes its mode from the first extension, hvl, so ahx goes unanswered too although its
// own entry says success. zzz never enters the request and keeps its no-uti error instead of a
// timeout.
TEST(DefaultsWait, ChangesMadeTogetherWaitOnceForAll) {
  PlatformTimedFake platform;
  standard_system(platform);
  platform.together = true;
  platform.answers["hvl"] = {Answer::Never, 0ms, std::nullopt, 0ms};
  RunResult o = run_tool(platform, {"set", "org.example.Player", "hvl", "zzz", "ahx", "hvl"},
                         kAnswerDeadline);
  // Ten seconds for the whole run, and every change not answered by then is a timeout.
  EXPECT_EQ(o.out, "hvl\tERR timeout\nzzz\tERR no-uti\nahx\tERR timeout\nhvl\tERR timeout\n");
  EXPECT_EQ(o.status, 1);
  // A single entry shows that the three changes share one deadline rather than waiting ten seconds
  // each.
  EXPECT_EQ(platform.log->waits, std::vector<std::chrono::nanoseconds>{kAnswerDeadline});
}

}  // namespace
}  // namespace quavix::defaults
