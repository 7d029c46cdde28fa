// SPDX-License-Identifier: MIT
#include "tools/render/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/render/module_info.h"
#include "tools/render/render_jobs.h"
#include "tools/render/temp_file.h"

namespace quavix::render {
namespace {

// What makes the whole run impossible: a missing output directory, audio for a terminal.
// Returns a complaint and its status, or "".
std::pair<std::string, int> check_run(const Options& options) {
  if (options.output_dir) {
    struct stat st {};
    // stat follows symbolic links, so a link to a directory passes as one.
    if (stat(options.output_dir->c_str(), &st) != 0) return {*options.output_dir + ": " + std::strerror(errno), kExitFailure};
    if (!S_ISDIR(st.st_mode)) return {*options.output_dir + ": " + std::strerror(ENOTDIR), kExitFailure};
  }
  if (options.output) {
    // Only outputs that name an open descriptor are tested here; an ordinary path gives no `fd`.
    if (const auto fd = descriptor_named(*options.output); fd && isatty(*fd))
      return {"not writing audio to a terminal: redirect it, or use -o FILE.wav", kExitUsage};
    // Files named after a device would go into /dev.
    struct stat st {};
    if (options.stems && stat(options.output->c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
      return {"--stems writes its files beside the output, which must then be a file, not " + *options.output,
              kExitUsage};
    }
  }
  if (std::string refusal = stdin_refusal(options); !refusal.empty()) return {refusal, kExitUsage};
  return {};
}

}  // namespace

std::string stdin_refusal(const Options& options) {
  // Both must hold: "-" is among the modules and standard input is a terminal.
  if (std::count(options.modules.begin(), options.modules.end(), "-") == 0 || !isatty(STDIN_FILENO)) return {};
  return "standard input is a terminal: pipe a module into it, or name the module's file";
}

int render_run(const Options& options, const std::vector<Input>& inputs, const std::string& encoder) {
  const bool several = inputs.size() > 1 || options.all_subsongs || options.stems;
  Console console(!options.quiet && isatty(STDERR_FILENO));
  Failures failures(console, several);
  // Checked before planning, so a complaint here leaves nothing rendered. The status returned is
  // the check's own: failures.status() would turn kExitUsage into kExitFailure when there are
  // several outputs.
  if (const auto [complaint, status] = check_run(options); !complaint.empty()) {
    failures.add(complaint, status);
    return status;
  }

  Jobs jobs = plan_jobs(options, inputs, failures, encoder);
  install_interrupt_cleanup();
  // The smallest of three limits: 8 wanted workers and 3 jobs give at most 3. With no jobs the
  // result is at most 0, which is why render_all is then skipped.
  const int workers = std::min({options.jobs > 0 ? options.jobs : available_processors(), kMostJobs,
                                static_cast<int>(jobs.size())});
  if (!jobs.empty()) render_all(jobs, workers, options, console);

  int rendered = 0;
  int64_t frames = 0;
  // The results are read only after render_all has returned. A job that is not ok is counted
  // without a message, yet still raises the exit status.
  for (const auto& job : jobs) {
    if (job->ok) {
      ++rendered;
      frames += job->window.length;
    } else {
      failures.add_silently();
    }
  }
  if (several && !options.quiet) {
    // Frames divided by the rate give seconds: two jobs of 480000 frames at 48000 Hz make 20
    // seconds.
    console.say(std::to_string(rendered) + " rendered, " + std::to_string(failures.count()) + " failed, " +
                format_duration(static_cast<double>(frames) / options.rate) + " of audio");
  }
  return failures.status();
}

}  // namespace quavix::render
