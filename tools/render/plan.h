// SPDX-License-Identifier: MIT
//
// Planning a render run: which outputs the modules give (a song or subsong each), how much of
// each song they hold, where each goes and in which form. Everything that can be refused is
// refused here, before any audio is rendered: a bad module, a subsong it lacks, a start past
// the end, two outputs that would be one file, a destination that may not be written.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/render/audio_sink.h"
#include "tools/render/console.h"
#include "tools/render/destination.h"
#include "tools/render/library.h"
#include "tools/render/options.h"
#include "tools/render/render_window.h"

namespace quavix::render {

struct Input {
  std::string label;  // how messages and --info name it
  std::string path;   // the file; empty for the built-in demo and standard input
  bool from_stdin = false;
  std::span<const uint8_t> built_in;  // the demo's bytes
};

// The modules of the command line, or the built-in demo (`demo`, called `demo_name`).
std::vector<Input> inputs_of(const Options& options, std::span<const uint8_t> demo, const std::string& demo_name);
FileBytes read_input(const Input& input);

// What the mix of a song and its stems share: the gain --normalize finds for the mix, measured
// once by whichever of them comes first, and the song's warnings, given once for them all.
struct SongGroup {
  std::once_flag normalized;
  std::optional<double> normalizing_db;  // the mix's ReplayGain track gain; none: not measurable
  std::atomic<int64_t> measured{0};      // frames of the mix measured for it so far
  std::atomic<bool> capped_said{false};
  std::atomic<bool> not_normalized_said{false};
};

// One output: a subsong of a module, or one channel of it (a stem), rendered to a file or to an
// open descriptor.
struct Job {
  std::string module;  // the module's label
  int subsong = 0;
  int channel = 0;  // a stem: the one channel heard, from 1; 0: the mix
  std::string output;   // the output as the user names it ("standard output" for -o -)
  int descriptor = -1;  // >= 0: written to this descriptor of ours, neither opened nor renamed
  Destination destination;
  SinkFormat format;
  SongPtr song;  // at the start of its subsong
  RenderWindow window;
  bool capped = false;  // stopped by the safety cap
  int positions = 0;
  std::shared_ptr<SongGroup> group;
  // Progress, written by the thread that renders the job. The window is gone through `passes`
  // times: measured for the ReplayGain tags first where the format has them, then written.
  // Before them the job may measure the mix for its group (--normalize).
  enum class Stage { normalizing, measuring, writing };
  int passes = 1;
  std::atomic<int> passes_done{0};
  std::atomic<Stage> stage{Stage::writing};
  std::atomic<int64_t> written{0};  // frames of the window done in this pass
  std::atomic<int> position{1};
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  bool ok = false;

  // The module, and the subsong when it is not the main song, and the channel of a stem:
  // "song.hvl (subsong 2)", "song.hvl (subsong 2, channel 3)".
  std::string name() const;
};
using Jobs = std::vector<std::unique_ptr<Job>>;

// The jobs of a run, in the order of the command line, each with its destination checked.
// Whatever cannot be rendered is reported to `failures` and left out; the rest goes on.
// `encoder` names the program in the outputs' tags.
Jobs plan_jobs(const Options& options, const std::vector<Input>& inputs, Failures& failures,
               const std::string& encoder);

}  // namespace quavix::render
