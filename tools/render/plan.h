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

// One output: a subsong of a module, rendered to a file or to an open descriptor.
struct Job {
  std::string module;  // the module's label
  int subsong = 0;
  std::string output;   // the output as the user names it ("standard output" for -o -)
  int descriptor = -1;  // >= 0: written to this descriptor of ours, neither opened nor renamed
  Destination destination;
  SinkFormat format;
  SongPtr song;  // at the start of its subsong
  RenderWindow window;
  bool capped = false;  // stopped by the safety cap
  int positions = 0;
  // Progress, written by the thread that renders the job.
  std::atomic<int64_t> written{0};
  std::atomic<int> position{1};
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  bool ok = false;

  // The module, and the subsong when it is not the main song: "song.hvl (subsong 2)".
  std::string name() const;
};
using Jobs = std::vector<std::unique_ptr<Job>>;

// The jobs of a run, in the order of the command line, each with its destination checked.
// Whatever cannot be rendered is reported to `failures` and left out; the rest goes on.
// `encoder` names the program in the outputs' tags.
Jobs plan_jobs(const Options& options, const std::vector<Input>& inputs, Failures& failures,
               const std::string& encoder);

}  // namespace quavix::render
